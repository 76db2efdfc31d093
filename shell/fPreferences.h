// The Preferences window: nine pages of settings chosen by the toolbar's buttons, written back
// on OK with a change mask, and the actions that take effect at once (another vault, the move
// into Dropbox, the backup folder, the ignore list, domain matching, the browser extensions,
// the browser programs and the update check).
#pragma once

#include "shell/uIntegrationApi.h"
#include "shell/uPreferences.h"
#include "ui/uForm.h"

#include <QList>

#include <functional>

class QAction;
class QActionGroup;
class QIcon;
class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace lm {

class TJSONObject;
class TKeychain;

// The questions and pickers the window puts to the user; a test sets its own.
struct TPreferencesPrompts
{
    // A folder, starting from `path`; false when cancelled.
    std::function<bool(const QString& title, QString& path)> PickFolder;
    // A program file, starting from `path`; false when cancelled.
    std::function<bool(const QString& title, QString& path)> PickProgram;
    // A text, starting from `text`; false when cancelled.
    std::function<bool(const QString& title, const QString& prompt, QString& text)> InputText;
    std::function<void(const QString& text)> ShowError;
    // Retry (true) or Cancel.
    std::function<bool(const QString& text)> AskRetry;
    // OK (true) or Cancel.
    std::function<bool(const QString& title, const QString& text)> AskOkCancel;
    // The move-to-Dropbox choice: 0 nothing, 1 copy and rename, 2 open the existing one.
    std::function<int(const QString& vaultPath, const QString& newNamePath)> AskMoveToDropbox;
    // The chosen profile's index; -1 after Cancel.
    std::function<int(const QList<TProfileLine>& profiles, bool isFirefox)> AskProfile;
    // Runs the domain editor over the groups; false after Cancel.
    std::function<bool(QList<QStringList>& groups, const TJSONObject* json)> EditDomains;
};

class TFrmPreferences : public TLmForm
{
    Q_OBJECT
  public:
    TFrmPreferences(QWidget* owner, TKeychain& vault);
    ~TFrmPreferences() override;

    void LoadSettings();
    // Writes what changed; the change mask.
    int SaveSettings();
    void UpdateControls(int group);
    void SelectPage(int index);
    int PageIndex() const;
    // The controls' values as they would be saved.
    TPreferenceValues Values() const;

    TPreferencesPrompts Prompts;
    // The master-password change; true when the password was changed, which closes the
    // window as if cancelled. Unset, the button is disabled.
    std::function<bool(QWidget* owner)> OnChangeMasterPassword;

    // The toolbar and pages.
    QToolBar* TB;
    QList<QAction*> PageButtons;
    QStackedWidget* NB;
    QLabel* imgHelp;
    QLabel* lblHelp;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QToolButton* btnView;
    // General
    QLabel* lblLocation;
    QLineEdit* edtLocation;
    QPushButton* btnChooseAnother;
    QPushButton* btnMoveToDropbox;
    QCheckBox* chkAskForDropbox;
    QCheckBox* chkSounds;
    QCheckBox* chkTrayIcon;
    QComboBox* cboDblClick;
    QWidget* pnlBrowsers;
    QList<QRadioButton*> BrowserButtons;
    // Security
    QCheckBox* chkAutoLock;
    QLabel* lblLockAfter;
    QSpinBox* edtAutoLock;
    QCheckBox* chkAutoLockSessionLock;
    QCheckBox* chkAutoLockScreenSaver;
    QCheckBox* chkLockOnClose;
    QCheckBox* chkLockOnDisconnect;
    QPushButton* btnChangeMasterPassword;
    QLabel* lblForVaultName;
    QCheckBox* chkClipboard;
    QLabel* lblClearAfter;
    QSpinBox* edtClipboard;
    QCheckBox* chkClearClipbrdOnExit;
    QCheckBox* chkClearClipbrdIconize;
    QCheckBox* chkMinimizeOnCopy;
    // Backup
    QCheckBox* chkAutoBackup;
    QComboBox* cboBackupInterval;
    QLineEdit* edtBackupPath;
    QPushButton* btnBackupPath;
    QComboBox* cboBackupGrowth;
    // Browsers
    QCheckBox* chkIE;
    QLabel* lblIE;
    QLabel* lblFireFox1;
    QLabel* lblFireFox2;
    QPushButton* btnFireFox;
    QLabel* lblChrome1;
    QLabel* lblChrome2;
    QPushButton* btnChrome;
    QLabel* lblOpera1;
    QLabel* lblOpera2;
    QPushButton* btnOpera;
    QCheckBox* chkSecureDesktop;
    QCheckBox* chkGlobalUnlock;
    // Logins
    QCheckBox* chkAutoSubmit;
    QCheckBox* chkMultipleURLs;
    QCheckBox* chkShowMoreItems;
    QCheckBox* chkShowUserName;
    QCheckBox* chkShowNoteHint;
    QCheckBox* chkDownloadThumbs;
    QKeySequenceEdit* edtShortCut;
    QPushButton* btnDomains;
    // Auto-Save
    QCheckBox* chkAutoSave;
    QCheckBox* chkAutoSaveLock;
    QListWidget* lbIgnoreDomains;
    QPushButton* btnAddDomain;
    QPushButton* btnEditDomain;
    QPushButton* btnDeleteDomain;
    // Updates
    QLabel* lblLastCheck;
    QPushButton* btnCheckNow;
    QProgressBar* pbWebUpdate;
    QCheckBox* chkAutoUpdate;
    QComboBox* cboAutoUpdate;
    QCheckBox* chkAllowBetas;
    QLabel* lblAutoUpdate2;
    QLabel* lblAllowBetas;
    // Network
    QRadioButton* rbNoProxy;
    QRadioButton* rbAutoDetectProxy;
    QRadioButton* rbManualProxy;
    QRadioButton* rbAutoConfigURL;
    QLineEdit* edtProxyName;
    QLineEdit* edtProxyPort;
    QLineEdit* edtProxyUser;
    QLineEdit* edtProxyPass;
    QLineEdit* edtAutoConfigURL;
    // Warnings
    QList<QCheckBox*> WarningBoxes;

    // The immediate actions.
    void ChooseAnother();
    void MoveToDropbox();
    void ChooseBackupFolder();
    void AddIgnoredDomain();
    void EditIgnoredDomain();
    void DeleteIgnoredDomain();
    void EditDomainMatching();
    void InstallFirefoxExtension();
    void InstallChromeExtension();
    void InstallOperaExtension();
    void ChooseFirefoxProgram();
    void ChooseChromeProgram();
    void CheckNow();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* BuildGeneral();
    QWidget* BuildSecurity();
    QWidget* BuildBackup();
    QWidget* BuildBrowsers();
    QWidget* BuildLogins();
    QWidget* BuildAutoSave();
    QWidget* BuildUpdates();
    QWidget* BuildNetwork();
    QWidget* BuildWarnings();
    void BuildToolbar();
    QIcon PageIcon(int page) const;
    void BuildBottom();
    void SetDefaultPrompts();
    void PlaceBrowserButtons();
    void LoadBrowserRows();
    void LoadGeneral(const TPreferenceValues& v);
    void LoadSecurity(const TPreferenceValues& v);
    void LoadRest(const TPreferenceValues& v);
    void UpdateCaption();
    void UpdateMoveToDropbox();
    void SetBackupGrowth(int value);
    // Waits while `running` holds, asking Retry or Cancel with `text`; false after Cancel.
    bool WaitWhile(const std::function<bool()>& running, const QString& text);
    void StartBrowserWithPage(const QString& program, const QStringList& before);

    TKeychain& m_vault;
    TPreferenceValues m_loaded;
    QStringList m_browsers;
    QString m_defaultBrowser;
    bool m_german = false;
    int m_shortCut = 0;
};

// The main window's command: the window over `owner`, and on OK the change mask (0 after
// Cancel).
int RunPreferences(QWidget* owner, TKeychain& vault,
                   const std::function<bool(QWidget*)>& changeMasterPassword);

} // namespace lm
