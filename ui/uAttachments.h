// The attachment list of the detail frames and the routines that add, open, export and delete
// an item's attachments. The vault format stores and encrypts them; nothing here touches
// their files. Opening hands a private temporary copy to the desktop, never one that runs code.
#pragma once

#include <QListWidget>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QMenu;
class QMimeData;

namespace lm {

class TKeychain;
class TLmItem;

// The list's view styles, stored in the view-style setting.
enum TAttachmentViewStyle : int { vsLargeIcons = 0, vsSmallIcons = 1, vsList = 2 };

// The menu's commands, kept in each action's data.
inline constexpr int AttachmentMenuOpen = -2;
inline constexpr int AttachmentMenuExport = -1;
inline constexpr int AttachmentMenuDelete = -3;

class TTntListView : public QListWidget
{
    Q_OBJECT
  public:
    explicit TTntListView(QWidget* parent = nullptr);
    ~TTntListView() override;

    std::function<void(TTntListView* sender)> OnDeleteSelected;
    std::function<TLmItem*(TTntListView* sender)> OnGetItem;
    std::function<void(TTntListView* sender, QString& name)> OnGetAccessibleName;

    // In place of the window message the main window's Delete action sent: first the
    // question, then the deletion.
    bool hasSelection() const;
    void deleteSelected();

    int ViewStyle() const { return m_viewStyle; }
    void SetViewStyle(int style);
    // Made on first use.
    QMenu* ContextMenu();
    // The menu as it shows for the current selection.
    void PrepareMenu();
    // The entry's index in the format's array of the item's attachments; -1 without one.
    static int EntryIndex(const QListWidgetItem* entry);
    // What screen readers hear now; also set as the accessible name after each change.
    QString AccessibleNameNow() const;
    void UpdateAccessibleName();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }

  private:
    void MenuChosen(int command);

    QMenu* m_menu = nullptr;
    int m_viewStyle = vsLargeIcons;
};

// The desktop around the list: its boxes, the save dialog and the opening of files, so that
// tests can answer in place of the user.
class IAttachmentDesktop
{
  public:
    virtual ~IAttachmentDesktop() = default;
    virtual void ShowError(QWidget* owner, const QString& text) = 0;
    virtual void ShowInformation(QWidget* owner, const QString& text) = 0;
    // OK and Cancel; true for OK.
    virtual bool Confirm(QWidget* owner, const QString& text) = 0;
    // Yes and No; true for Yes.
    virtual bool Ask(QWidget* owner, const QString& text) = 0;
    // The chosen file, asking before an existing one is replaced; empty when cancelled.
    virtual QString SaveFileName(QWidget* owner, const QString& folder, const QString& fileName) = 0;
    // Whether a desktop program is registered for the MIME type.
    virtual bool HasHandler(const QString& mimeType) = 0;
    // Hands the file to the desktop's opener; false when that could not start.
    virtual bool OpenFile(const QString& path) = 0;
};

// Message boxes, the file dialog, "xdg-mime query default" and "xdg-open", each found in PATH
// and started with an argument vector.
class TAttachmentDesktop : public IAttachmentDesktop
{
  public:
    void ShowError(QWidget* owner, const QString& text) override;
    void ShowInformation(QWidget* owner, const QString& text) override;
    bool Confirm(QWidget* owner, const QString& text) override;
    bool Ask(QWidget* owner, const QString& text) override;
    QString SaveFileName(QWidget* owner, const QString& folder, const QString& fileName) override;
    bool HasHandler(const QString& mimeType) override;
    bool OpenFile(const QString& path) override;
};

IAttachmentDesktop& AttachmentDesktop();
// nullptr puts the desktop's own back.
void SetAttachmentDesktop(std::unique_ptr<IAttachmentDesktop> desktop);

void FillAttachmentList(TTntListView* list, TLmItem& item);
// The number attached; shortfalls are reported in a box.
int AddAttachmentFiles(const QStringList& files, TKeychain& keychain, const QByteArray& itemUuid);
int AddItemAttachments(const QStringList& files, TKeychain& keychain, TLmItem& item);

enum class TOpenResult { Nothing, Opened, Exported, Refused };
// Opens the selected attachment, or saves it to a file the user chooses. Contents that would
// run code are never opened; the user may export them instead.
TOpenResult OpenOrExportAttachment(QWidget* owner, TTntListView* list, TKeychain& keychain, bool open,
                                   TLmItem& item);
// After the user's OK; the list is filled again even when the deletion raises, which then
// goes on to the caller.
void DeleteSelectedAttachment(TTntListView* list, TLmItem& item);

// The local files among dropped data, their names whole.
QStringList DroppedLocalFiles(const QMimeData* data);
bool DragOverAttachments(TTntListView* list, const QMimeData* data);
// Attaches the dropped files behind the progress window and fills the list again; the number
// attached.
int DropAttachments(QWidget* owner, TTntListView* list, TKeychain& keychain, const QMimeData* data,
                    TLmItem& item);

} // namespace lm
