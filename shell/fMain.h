// The main program's main window: it owns the open vault and its categories, shows either the
// unlock frame or the three panes, carries the menus, toolbar, actions and timers, remembers its
// place and the splitters, and reacts to every lock and unlock of the vault. Other programs of
// the user reach it as the window of class TFrmLmMain.
#pragma once

#include "foundation/uSecureString.h"
#include "platform/vcl/VclActions.h"
#include "platform/vcl/VclMessages.h"
#include "shell/fLogin.h"
#include "ui/uForm.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <span>

class QLabel;
class QListView;
class QMenu;
class QMenuBar;
class QSlider;
class QTreeView;
class QToolButton;
class QLineEdit;

namespace lm {

class ILmMainMessageSide;
class ILmNewItemForm;
struct TLmEditSnapshot;
class TKeychain;
class TLmCategories;
class TLmMainImages;
class TLmMainMessages;
class TLmMainPanes;
struct TLmIconDownload;
class TSpeedButton;

namespace fmain {
class TPanel;
class TScrollBox;
class TSplitter;
class TTntTreeView;
} // namespace fmain

class TFrmLmMain : public TLmForm, public ILmLoginHost
{
    Q_OBJECT
  public:
    explicit TFrmLmMain(QWidget* owner = nullptr);
    ~TFrmLmMain() override;

    // Opens the vault of another folder, locked; a folder that fails the vault check leaves
    // the recent list with its message shown.
    void OpenVault(const QString& path);
    void UpdateCaption();
    void SaveDefaultCategory();
    void ShowPanels(bool hide) override;
    void LayoutToolbar(int x);
    // Starts our own program with "-restart -no-update" and ends this one; whether it started.
    bool RestartProgram();
    bool IsFolderWatchWanted();
    static int GetLookStyle();
    void SetLookStyle(int style);
    // What WM_LM_ARGUMENT does with a text: 1 when a vault was opened, else 0.
    LRESULT TakeArgument(const ISecureStringW& argument);
    // The argument that waits for the next unlock.
    const QString& PendingArgument() const;
    void OpenSharedText(const QString& text);
    // The message table and the pending argument's imports.
    TLmMainMessages& Messages() { return *m_table; }

    TKeychain& Vault() override { return *m_vault; }
    TLmCategories& Categories() { return *m_categories; }
    TFrmLogin* Login() const { return m_login; }
    TActionList* ActionList() const { return AL; }
    QAction* Action(const QString& name) const;
    TLmMainImages& Images() { return *m_images; }
    // The panes' filling and commands; null before the window is built.
    TLmMainPanes* Panes() const { return m_panes; }
    // The recent vaults' menu as btnMRU would show it (rebuilt).
    QMenu* RebuildRecentMenu();
    void ShowLoginError(const QString& text) override { ShowError(text); }
    void ShowWrongPassword(const QString& text) override;

    // The controls of the design, by their names.
    fmain::TPanel* TB;
    QToolButton* btnMRU;
    QToolButton* btnLock;
    QToolButton* btnNew;
    QToolButton* btnPREFs;
    QToolButton* btnAutoType;
    QLabel* imgSearch;
    QLineEdit* edtFind;
    QToolButton* btnClose;
    fmain::TPanel* pnlLeft;
    fmain::TPanel* pnlCategories;
    QListView* lbCategories;
    fmain::TTntTreeView* tvFolders;
    fmain::TPanel* pnlFolders;
    QToolButton* btnAdd;
    QToolButton* btnDel;
    fmain::TSplitter* Splitter1;
    fmain::TPanel* pnlRight1;
    QTreeView* lvItems;
    fmain::TSplitter* Splitter2;
    fmain::TScrollBox* sbItem;
    fmain::TPanel* pnlPasswordStrength;
    QSlider* tbPasswordStrength;
    QLabel* lblPasswordStrength;
    QToolButton* btnPasswordStrength;
    fmain::TPanel* pnlSecurityAlert;
    QMenuBar* MainMenu;
    QMenu* mnuFile;
    QMenu* mnuReopen;
    QMenu* mnuLanguage;
    QMenu* pmFolders;
    QMenu* pmItems;
    QMenu* pmMRU;
    QMenu* pmNew;
    QMenu* pmTags;
    QMenu* pmSearch;
    TActionList* AL;
    QTimer* tmrFind;
    QTimer* tmrItems;
    QTimer* tmrBlink;
    QTimer* tmrDirectoryWatch;
    QTimer* tmrPasswordStrength;

    // The new-item steps for a kind, titled as given or after the kind; and a new folder.
    void NewItem(int kind, const QString& title);
    void NewFolder();
    // The template chooser over the kinds, then the new-item steps for the chosen one.
    void NewItemFromChooser(std::span<const int> kinds, const QString& caption);
    // What has the focus, for the edit commands' enabling.
    TLmEditSnapshot EditSnapshot();
    // The Preferences' master-password change over its window; true when the password was
    // changed. Unset, the Preferences leave the button disabled.
    std::function<bool(QWidget* owner)> ChangeMasterPassword;

  protected:
    // The form that edits a new item of the kind; nullptr when there is none for it.
    virtual std::unique_ptr<ILmNewItemForm> MakeNewItemForm(int kind);
    // The error dialog; a test view records the text instead.
    virtual void ShowError(const QString& text);
    // The restart question of the language menu.
    virtual bool AskRestart(const QString& text);
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ApplyLookStyle();
    void CreateControls();
    void CreateActions();
    void CreateMenus();
    void CreateTimers();
    void CreateMessages();
    void LoadGlyphs();
    void SetVaultTexts();
    void KeychainChanged();
    void KeychainLockChanged(const ISecureStringW& password, quint8 flags);
    void FinishUnlockFrame();
    // What a lock does to the windows open over this one: each ends its loop.
    void EndOpenDialogs();
    void FolderChanged();
    void DirectoryWatchExpired();
    // The auto-lock watcher's handler and threshold, set once; its handler goes with the window.
    void InstallAutoLock();
    void RemoveAutoLock();
    void LockOnIdle();
    void RestoreFromTrash();
    bool CanRestoreFromTrash() const;
    void TellAgentLocked(quint8 flags);
    void OpenRecent(const QString& caption);
    void FillRecentMenu(QMenu* menu, bool shortcuts);
    void BuildLanguageMenu();
    void ChooseLanguage(QAction* item);
    void OpenKeychain();
    void LockExecute();
    void ConcealPasswords();
    void CheckForNewVersion();
    void EmptyTrash();
    void DiagnosticsReport(int code);
    void PlaceLoginFrame();
    void UpdateMinimumHeight();
    void ShortenListAfterRestore();
    void ExitExecute();
    void ConnectCommands();
    // Copies from the text edit `focused`, else the selected items.
    void CopyExecute(QWidget* focused);
    // A focused edit's copy: marked as ours, and the window minimised when the settings ask.
    void CopiedFromEdit(const QString& copied);
    void ApplyActionTable();
    // The whole-vault commands (fMainVaultCommands.cpp).
    void ConnectVaultCommands();
    void NewVaultExecute(bool demo);
    void ImportExecute();
    void ExportExecute();
    void BackupExecute();
    void RepairExecute();
    void RestoreExecute();
    void WiFiSyncExecute();
    void DownloadIconsExecute();
    void ShowIconSummary();
    void RefreshAfterVaultChange(bool keepCategory);

    std::unique_ptr<TKeychain> m_vault;
    std::unique_ptr<TLmCategories> m_categories;
    std::unique_ptr<TLmMainImages> m_images;
    std::unique_ptr<TFormMessages> m_messages;
    friend class TMainMessageSide;
    friend class TSearchKeys;
    friend class TEditCopyKeys;
    std::unique_ptr<ILmMainMessageSide> m_side;
    std::unique_ptr<TLmMainMessages> m_table;
    TFrmLogin* m_login = nullptr;
    TLmMainPanes* m_panes = nullptr;
    // Takes back the item a new-item form is making, when the vault locks while the form waits.
    std::function<void()> m_cancelNewItem;
    QWidget* m_client = nullptr;
    Qt::WindowStates m_restoreState = Qt::WindowNoState;
    // Where the detail pane began while maximised, and whether a restore left no room for it.
    int m_maximizedDetailTop = 0;
    int m_maximizedHeight = 0;
    // The last height while neither maximised nor minimised: what a restore returns to.
    int m_normalHeight = 0;
    bool m_shortenList = false;
    int m_listSuppress = 0;
    int m_folderSuppress = 0;
    bool m_searchOnChange = true;
    bool m_revealing = false;
    std::shared_ptr<TLmIconDownload> m_icons;
};

} // namespace lm
