// The login editor: title, URLs and application window classes, icon, notes, tags, browser
// scope, auto-type and auto-submit, the login's own sections and the web-form fields saved
// with it. Passwords that an edit replaces go to the history when the login is saved.
#pragma once

#include "platform/win/WinInput.h"
#include "ui/fEditBase.h"
#include "ui/uLoginRules.h"

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QListWidget;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace lm {

class IThumbDownload;
class TFrmLoginField;
class TLmLogin;
class TTagEditor;
class TTntMemo;
namespace webform {
class TLmField;
}

class TFrmLoginEdit : public TFrmEditBase
{
    Q_OBJECT
  public:
    TFrmLoginEdit(QWidget* owner, TKeychain* keychain);
    ~TFrmLoginEdit() override;

    int ItemClass() const override;
    void UpdateOkButton() override;
    void LoadItem(TLmItem* item) override;
    void ShowIcon(bool refresh) override;
    int SectionsTop() override;
    int ClientHeightFor(int y) override;
    void SectionsLaidOut() override;
    void SaveItem() override;

    // The URL list's buttons.
    void AddURL();
    void EditURL();
    void DeleteURL();
    void MoveURL(bool up);
    // "Add App": the titled windows behind the editor, each adding its class name.
    QMenu* AppPopup();
    void AddAppWindow(const TTopWindow& window);
    // Window classes can be listed only on X.
    static bool AppWindowsAvailable();

    // The web-form field list.
    void AddField();
    void EditField(int row);
    void DeleteSelectedFields();
    void SetRowDesignation(int row, int designation);
    void FillFields(const webform::TLmField* select);
    webform::TLmField* FieldOfRow(int row) const;
    // The list shows password values only when passwords are revealed.
    bool FieldValuesMasked() const;
    void SetRevealFields(bool reveal);

    void DeleteIcon();
    void DownloadIcon();
    void ChooseItemIcon();

    QSize AllowedSize(QSize from, QSize to);
    const TPendingHistory& PendingHistory() const { return m_pendingHistory; }
    TLmLogin* Login() const;
    int BaseClientHeight() const { return m_baseClientHeight; }

    // Seams of tests: the field dialog's modal showing, the Ctrl test and the windows behind.
    std::function<bool(TFrmLoginField& dialog)> FieldDialog;
    std::function<bool()> CtrlHeld;
    std::function<std::vector<TTopWindow>()> AppWindows;

    QLabel* lblLocation = nullptr;
    QListWidget* LB = nullptr;
    TSpeedButton* btnUp = nullptr;
    TSpeedButton* btnDown = nullptr;
    QPushButton* btnAddURL = nullptr;
    QPushButton* btnDelURL = nullptr;
    QPushButton* btnEdtURL = nullptr;
    QLabel* lblThumb = nullptr;
    QWidget* pnlThumb = nullptr;
    QLabel* imgThumb = nullptr;
    QPushButton* btnDeleteThumb = nullptr;
    QPushButton* btnDownloadThumb = nullptr;
    QLabel* lblNote = nullptr;
    TTntMemo* edtNote = nullptr;
    QLabel* lblTags = nullptr;
    QWidget* pnlTagEdit = nullptr;
    TTagEditor* TagEditor = nullptr;
    QLabel* lblScope = nullptr;
    QCheckBox* chkDisplay = nullptr;
    QLabel* lblAutoType = nullptr;
    QCheckBox* chkAutoType = nullptr;
    QCheckBox* chkCtrlA = nullptr;
    QLabel* lblAutoSubmit = nullptr;
    QComboBox* cboAutoSubmit = nullptr;
    QTreeWidget* lvFields = nullptr;
    TSpeedButton* btnAddField = nullptr;
    TSpeedButton* btnDelField = nullptr;
    TSpeedButton* btnEdtField = nullptr;
    TSpeedButton* btnRevealFields = nullptr;
    QPushButton* btnAdd = nullptr;
    QMenu* pmAdd = nullptr;
    QMenu* pmDesignation = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool IsCtrlHeld() const;
    bool ExecFieldDialog(TFrmLoginField& dialog);
    std::vector<webform::TLmField*> LiveFields() const;
    void PlaceControls();
    void AskURL(int row);
    void AddLine(const QString& line);
    void NoteResized(int change);

    TPendingHistory m_pendingHistory;
    std::shared_ptr<IThumbDownload> m_thumbThread;
    int m_thumbGeneration = 0;
    QMenu* m_appPopup = nullptr;
    bool m_updatingFields = false;
    bool m_revealFields = false;
    bool m_ctrlDown = false;
    bool m_placing = false;
    int m_baseClientHeight = 0;
    int m_fieldsGap = 0;
    int m_iconChange = 0;
    int m_noteDragStart = -1;
    QWidget* m_noteGrip = nullptr;
};

} // namespace lm
