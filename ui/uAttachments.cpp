/*
 * Shows an item's attachments as a list, takes dropped files into the vault, and opens, exports or
 * deletes the selected entry. A row holds a caption and an index into the array that
 * GetAttachments returns, so an action on the selection reads that array again instead of trusting
 * the row for more. The widget learns its item through OnGetItem when a menu command or a drop
 * arrives, and hands it to the free routines in the lower half. Those routines reach message
 * boxes, the save dialog and the opener through one replaceable IAttachmentDesktop. After a
 * deletion or a drop the list is filled again from the format.
 */
#include "ui/uAttachments.h"

#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uFileTypeIcons.h"
#include "foundation/uSettings.h"
#include "foundation/uTemp.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinShell.h"
#include "ui/fProgressDlg.h"
#include "ui/uAttachmentRules.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QUrl>

#include <algorithm>

namespace lm {

namespace {

const QString kTitle = QStringLiteral("Lockmere");

// Holder behind AttachmentDesktop and SetAttachmentDesktop. It starts empty, and as a
// function-local static it is built on the first call, whatever the order in which other statics
// are set up.
std::unique_ptr<IAttachmentDesktop>& InstalledDesktop()
{
    static std::unique_ptr<IAttachmentDesktop> desktop;
    return desktop;
}

// Null without a selection. The constructor sets single selection, so the front entry is the whole
// selection.
QListWidgetItem* SelectedEntry(const TTntListView* list)
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

// The selected entry's attachment, read again from the format; false when there is none.
bool SelectedAttachment(const TTntListView* list, TLmItem& item, TLmAttachment& attachment)
{
    const int index = TTntListView::EntryIndex(SelectedEntry(list));
    // EntryIndex also gives -1 for a null entry, so a missing selection and a row without an index
    // both leave here.
    if (index < 0)
        return false;
    TLmAttachments attachments;
    item.Format().GetAttachments(item.GetUUID(), lmLive, attachments);
    // The array may have become shorter since the list was filled: index 2 needs at least three
    // attachments now.
    if (index >= int(attachments.size()))
        return false;
    attachment = attachments[index];
    return true;
}

// The attachment's name as a file name alone: a name from the vault never picks a folder.
QString PlainFileName(const QString& name)
{
    // Backslashes turn into slashes first, because QFileInfo on Linux would take them as part of
    // the name. "..\..\notes.txt" becomes "../../notes.txt" and then "notes.txt".
    QString plain = QFileInfo(QString(name).replace(u'\\', u'/')).fileName();
    // A name ending in a slash leaves nothing, and the two dot names mean folders, so all three
    // get a fixed name instead.
    return plain.isEmpty() || plain == u"." || plain == u".." ? QStringLiteral("attachment") : plain;
}

// False stands for a cancelled dialog as well as for a failed write; the callers can't tell the
// two apart. The dialog starts in the desktop folder, or in the home folder when that lookup
// fails.
bool Export(QWidget* owner, const QString& fileName, QByteArrayView contents)
{
    QString desktop;
    if (SHGetFolderPath(CSIDL_DESKTOPDIRECTORY, desktop) != S_OK)
        desktop = QDir::homePath();
    const QString target = AttachmentDesktop().SaveFileName(owner, desktop, PlainFileName(fileName));
    return !target.isEmpty() && WriteFileW(target, contents, FILE_ATTRIBUTE_NORMAL);
}

// A private copy of the contents with the extension, handed to the desktop's opener.
bool OpenCopy(QByteArrayView contents, const QString& extension)
{
    QString path;
    if (!TTemp::GetTempFileName(path, extension, true))
        return false;
    if (!WriteFileW(path, contents, FILE_ATTRIBUTE_ENCRYPTED))
        return false;
    // True means only that the opener took the path. The program reads the copy later, so the copy
    // has to outlive this call. OpenOrExportAttachment may answer false with a second try as
    // "txt".
    return AttachmentDesktop().OpenFile(path);
}

// Refused covers a No as well as a Yes followed by a cancelled dialog or a failed write.
TOpenResult OfferExport(QWidget* owner, const QString& question, const QString& fileName,
                        QByteArrayView contents)
{
    if (!AttachmentDesktop().Ask(owner, question))
        return TOpenResult::Refused;
    return Export(owner, fileName, contents) ? TOpenResult::Exported : TOpenResult::Refused;
}

} // namespace

// ---- the list ----

TTntListView::TTntListView(QWidget* parent) : QListWidget(parent)
{
    setAcceptDrops(true);
    // A QListWidget is a scroll area, and its drag events arrive through the viewport, so both
    // must accept drops.
    viewport()->setAcceptDrops(true);
    setDragEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // The member's default is only a number; the icon size, grid and flow that belong to it are
    // applied by this call.
    SetViewStyle(vsLargeIcons);
    connect(this, &QListWidget::itemSelectionChanged, this, &TTntListView::UpdateAccessibleName);
    // The signal reports later changes only, so the name for the still empty list is set by hand.
    UpdateAccessibleName();
}

TTntListView::~TTntListView() = default;

bool TTntListView::hasSelection() const
{
    return SelectedEntry(this) != nullptr;
}

// Leaves the work to the owner's handler and does nothing without one. The context menu's Delete
// goes another way, through MenuChosen.
void TTntListView::deleteSelected()
{
    if (OnDeleteSelected)
        OnDeleteSelected(this);
}

int TTntListView::EntryIndex(const QListWidgetItem* entry)
{
    if (!entry)
        return -1;
    // A row without stored data would convert to 0, which is a real index; the flag turns that
    // case into -1.
    bool ok = false;
    const int index = entry->data(Qt::UserRole).toInt(&ok);
    return ok ? index : -1;
}

void TTntListView::SetViewStyle(int style)
{
    // The number may come straight from the settings, so one outside the three styles falls back
    // to large icons: 7 becomes 0.
    m_viewStyle = style >= vsLargeIcons && style <= vsList ? style : vsLargeIcons;
    // Icon mode would let the user move entries about by default. A movement set explicitly is
    // kept by setViewMode below.
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    setWordWrap(true);
    switch (m_viewStyle) {
    case vsLargeIcons:
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setIconSize(QSize(32, 32));
        setGridSize(QSize(90, 66));
        break;
    case vsSmallIcons:
        setViewMode(QListView::ListMode);
        setFlow(QListView::LeftToRight);
        setIconSize(QSize(16, 16));
        setGridSize(QSize(160, 22));
        break;
    default:
        setViewMode(QListView::ListMode);
        setFlow(QListView::TopToBottom);
        setIconSize(QSize(16, 16));
        // An empty size switches the grid off, which also removes the one left by an icon style.
        setGridSize(QSize());
        break;
    }
    // The view calls above turn the drops off again.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

// Built once and owned by the list as its parent; later calls return the same menu. Visibility and
// check marks are not set here but in PrepareMenu.
QMenu* TTntListView::ContextMenu()
{
    if (m_menu)
        return m_menu;
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("pmAttachments"));
    // The sign of the command sorts the entries: below zero they act on the selection, from zero
    // up they are view style numbers and get a check mark. PrepareMenu and MenuChosen rely on
    // this, so a new action needs a negative number. A null caption stands for a separator.
    const struct
    {
        const char* Caption;
        int Command;
    } items[] = {
        {"Open", AttachmentMenuOpen},
        {"Export", AttachmentMenuExport},
        {"Delete", AttachmentMenuDelete},
        {nullptr, 0},
        {"Large Icons", vsLargeIcons},
        {"Small Icons", vsSmallIcons},
        {"List View", vsList},
    };
    for (const auto& entry : items) {
        if (!entry.Caption) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(Translate(entry.Caption));
        action->setData(entry.Command);
        action->setCheckable(entry.Command >= 0);
        // Copied because the lambda lives as long as the action, while the table is gone when this
        // method returns.
        const int command = entry.Command;
        connect(action, &QAction::triggered, this, [this, command] { MenuChosen(command); });
    }
    return m_menu;
}

void TTntListView::PrepareMenu()
{
    QMenu* menu = ContextMenu();
    const bool selected = hasSelection();
    // Picks the default entry: Open for a setting other than 0, Export for 0.
    const bool opens = ReadSettingInteger(siAttachmentAction) != 0;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const int command = action->data().toInt();
        if (command < 0) {
            action->setVisible(selected);
            action->setEnabled(selected);
            if (command == (opens ? AttachmentMenuOpen : AttachmentMenuExport))
                menu->setDefaultAction(action);
        } else {
            // Set anew each time the menu shows, since a click toggles a checkable action by
            // itself: choosing the current style again would otherwise leave it without its mark.
            action->setChecked(command == m_viewStyle);
        }
    }
}

// Carries out a menu entry. A view style is applied and stored, and FillAttachmentList reads it
// back on the next fill; other commands need an item that belongs to a keychain.
void TTntListView::MenuChosen(int command)
{
    if (command >= 0) {
        SetViewStyle(command);
        WriteSettingInteger(siViewStyle, command);
        return;
    }
    // Asked for at the click, because the menu is shown without blocking and the current item may
    // have changed since it opened.
    TLmItem* item = OnGetItem ? OnGetItem(this) : nullptr;
    if (!item || !item->Keychain())
        return;
    // This runs as a slot, and exceptions must not travel through Qt's event loop, so ELockmere
    // becomes a box here.
    try {
        if (command == AttachmentMenuDelete)
            DeleteSelectedAttachment(this, *item);
        else
            OpenOrExportAttachment(window(), this, *item->Keychain(), command == AttachmentMenuOpen, *item);
    } catch (const ELockmere& error) {
        AttachmentDesktop().ShowError(window(), error.Message());
    }
}

QString TTntListView::AccessibleNameNow() const
{
    // With a handler its answer replaces the standard text, even when it leaves the name empty.
    if (OnGetAccessibleName) {
        QString name;
        OnGetAccessibleName(const_cast<TTntListView*>(this), name);
        return name;
    }
    return AttachmentsAccessibleName(count(), hasSelection());
}

void TTntListView::UpdateAccessibleName()
{
    setAccessibleName(AccessibleNameNow());
    const QListWidgetItem* entry = SelectedEntry(this);
    // The caption of the selected entry, emptied when the selection goes so that no old file name
    // is read out.
    setAccessibleDescription(entry ? entry->text() : QString());
}

void TTntListView::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    if (count() > 0)
        return;
    // In a scroll area, painting during a paint event has to target the viewport, not the widget
    // itself.
    QPainter painter(viewport());
    QFont font = painter.font();
    font.setPointSize(12);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(viewport()->rect(), Qt::AlignCenter, Translate("drop an attachment here"));
}

void TTntListView::contextMenuEvent(QContextMenuEvent* event)
{
    // Has to come first: it creates the menu if there is none yet, and the next line uses the
    // pointer directly.
    PrepareMenu();
    m_menu->popup(event->globalPos());
}

void TTntListView::dragEnterEvent(QDragEnterEvent* event)
{
    // Decided by the dropped data alone. The base class is not asked, as it goes by the MIME types
    // of its own model.
    if (DragOverAttachments(this, event->mimeData())) {
        // Set to copy whatever the source proposed, so a file manager offering a move is not told
        // that its files were moved.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TTntListView::dragMoveEvent(QDragMoveEvent* event)
{
    // Repeated for moves because the base class would judge by model types and position, and could
    // refuse what the enter event accepted.
    if (DragOverAttachments(this, event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TTntListView::dropEvent(QDropEvent* event)
{
    TLmItem* item = OnGetItem ? OnGetItem(this) : nullptr;
    // Here the item counts too: without one, or without its keychain, there is nowhere to attach
    // the files.
    if (!item || !item->Keychain() || DroppedLocalFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    // Accepted before the work starts, so a failure while attaching shows as an error box and not
    // as a refused drop.
    event->accept();
    try {
        DropAttachments(window(), this, *item->Keychain(), event->mimeData(), *item);
    } catch (const ELockmere& error) {
        AttachmentDesktop().ShowError(window(), error.Message());
    }
}

// ---- the desktop ----

void TAttachmentDesktop::ShowError(QWidget* owner, const QString& text)
{
    ModalMessage(TLoopSite::AttachmentError, owner, QMessageBox::Critical, kTitle, text, QMessageBox::Ok);
}

void TAttachmentDesktop::ShowInformation(QWidget* owner, const QString& text)
{
    ModalMessage(TLoopSite::AttachmentInformation, owner, QMessageBox::Information, kTitle, text,
                 QMessageBox::Ok);
}

bool TAttachmentDesktop::Confirm(QWidget* owner, const QString& text)
{
    // Only OK counts as consent; any other result of the box is a no.
    return ModalMessage(TLoopSite::AttachmentConfirm, owner, QMessageBox::Question, kTitle, text,
                        QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

bool TAttachmentDesktop::Ask(QWidget* owner, const QString& text)
{
    return ModalMessage(TLoopSite::AttachmentAsk, owner, QMessageBox::Question, kTitle, text,
                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QString TAttachmentDesktop::SaveFileName(QWidget* owner, const QString& folder, const QString& fileName)
{
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt matches "*.*" only against names with a dot. With "*" a file such as "README" is listed
    // too.
    dialog.setNameFilter(Translate("All Files (*.*)").replace(QStringLiteral("*.*"), QStringLiteral("*")));
    dialog.setDirectory(folder);
    dialog.selectFile(fileName);
    dialog.setSizeGripEnabled(true);
    // The front entry is read below, so an accepted dialog without a file counts as cancelled.
    if (ModalExec(TLoopSite::AttachmentSave, dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

// Asks xdg-mime for the default program of the type; empty output means that none is registered. A
// query that fails to start or to end counts as a yes.
bool TAttachmentDesktop::HasHandler(const QString& mimeType)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // Without the tool nothing is known: the opener itself decides.
    if (!query.waitForStarted(3000))
        return true;
    if (!query.waitForFinished(5000)) {
        // A hanging query is killed and given up to one second to end. With 3 seconds for the
        // start and 5 for the run, the caller waits about 9 seconds at worst.
        query.kill();
        query.waitForFinished(1000);
        return true;
    }
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

bool TAttachmentDesktop::OpenFile(const QString& path)
{
    // The path travels as an argument of its own, so spaces and quotes in it need no shell
    // quoting. A valid process says that xdg-open started, not that a program showed the file.
    return CreateProcess(QStringLiteral("xdg-open"), {path}).IsValid();
}

IAttachmentDesktop& AttachmentDesktop()
{
    std::unique_ptr<IAttachmentDesktop>& desktop = InstalledDesktop();
    // Also reached after SetAttachmentDesktop(nullptr), which empties the holder.
    if (!desktop)
        desktop = std::make_unique<TAttachmentDesktop>();
    return *desktop;
}

void SetAttachmentDesktop(std::unique_ptr<IAttachmentDesktop> desktop)
{
    // Destroys the desktop installed before, so a reference from AttachmentDesktop must not be
    // kept across this call.
    InstalledDesktop() = std::move(desktop);
}

// ---- the routines ----

void FillAttachmentList(TTntListView* list, TLmItem& item)
{
    // Holds painting back until the rows are in, so the hint for an empty list does not flash
    // between clearing and filling.
    list->setUpdatesEnabled(false);
    list->clear();
    TLmAttachments attachments;
    item.Format().GetAttachments(item.GetUUID(), lmLive, attachments);
    for (const TAttachmentEntry& entry : SortedAttachmentEntries(attachments)) {
        auto* row = new QListWidgetItem(FileTypeIcon(entry.FileName), entry.FileName, list);
        // Sorting moves rows away from their place in the array: "b.txt" at 0 and "A.txt" at 1
        // give a first row with index 1 and a second with index 0. The row number must not be used
        // as the index.
        row->setData(Qt::UserRole, entry.Index);
    }
    list->setUpdatesEnabled(true);
    list->ContextMenu();
    list->SetViewStyle(ReadSettingInteger(siViewStyle));
    // Filling changes the count, which alone sends no selection signal, so the name is brought up
    // to date here.
    list->UpdateAccessibleName();
}

int AddAttachmentFiles(const QStringList& files, TKeychain& keychain, const QByteArray& itemUuid)
{
    const qint64 limit = ReadSettingInteger(siAttachmentMaxSize);
    const int added = keychain.GetFormat()->AddAttachmentFiles(itemUuid, files, limit);
    // With 5 files given and 3 attached the text explains the gap; with 5 of 5 it is empty and no
    // box appears.
    const TShortfallMessage message = AttachmentShortfallMessage(int(files.size()), added, limit);
    if (!message.Text.isEmpty()) {
        if (message.IsError)
            AttachmentDesktop().ShowError(nullptr, message.Text);
        else
            AttachmentDesktop().ShowInformation(nullptr, message.Text);
    }
    return added;
}

int AddItemAttachments(const QStringList& files, TKeychain& keychain, TLmItem& item)
{
    return AddAttachmentFiles(files, keychain, item.GetUUID());
}

TOpenResult OpenOrExportAttachment(QWidget* owner, TTntListView* list, TKeychain& keychain, bool open,
                                   TLmItem& item)
{
    Q_UNUSED(keychain);
    TLmAttachment attachment;
    if (!SelectedAttachment(list, item, attachment))
        return TOpenResult::Nothing;
    const ISecureStringA contents = item.Format().AttachmentContents(attachment);
    // Empty contents end here as well, so such an attachment is neither opened nor exported.
    if (!contents || contents->IsEmpty())
        return TOpenResult::Nothing;
    const TSecureBytes bytes = contents->Text();
    const QString name = PlainFileName(attachment.FileName);
    // A plain export comes before the check for code, so programs can be saved too. A cancelled
    // dialog gives Nothing here, where OfferExport would give Refused.
    if (!open)
        return Export(owner, name, bytes) ? TOpenResult::Exported : TOpenResult::Nothing;

    // Stands before the handler query and before any OpenCopy, so contents that run code do not
    // reach a temporary file.
    if (AttachmentRunsCode(name, bytes)) {
        return OfferExport(owner,
                           TranslateFormat("%s could run a program on this computer, so it is not opened. "
                                           "Do you want to export it instead?",
                                           {name}),
                           name, bytes);
    }
    const bool text = AttachmentIsText(bytes);
    // The type is judged by name and at most the first 65536 bytes: 200000 bytes are cut to 65536,
    // 300 stay 300. fromRawData wraps the bytes without copying them, so they must outlive this
    // expression.
    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(
        name, QByteArray::fromRawData(bytes.data(), std::min<qsizetype>(bytes.size(), 65536)));
    // Only the part after the last dot: "a.tar.gz" gives "gz", and a name without a dot gives
    // nothing.
    const QString extension = QFileInfo(name).suffix();
    // A text without a program of its own type opens in the text viewer under ".txt".
    if (!AttachmentDesktop().HasHandler(type.name())) {
        if (!text)
            return OfferExport(
                owner, TranslateFormat("No program opens %s. Do you want to export it instead?", {name}),
                name, bytes);
        return OpenCopy(bytes, QStringLiteral("txt")) ? TOpenResult::Opened : TOpenResult::Nothing;
    }
    if (OpenCopy(bytes, extension))
        return TOpenResult::Opened;
    // A second try for text whose opener did not take the first copy. It is skipped when the
    // extension is already "txt" in any case, as it would only repeat the first.
    if (text && extension.compare(u"txt", Qt::CaseInsensitive) != 0 && OpenCopy(bytes, QStringLiteral("txt")))
        return TOpenResult::Opened;
    return TOpenResult::Nothing;
}

void DeleteSelectedAttachment(TTntListView* list, TLmItem& item)
{
    TLmAttachment attachment;
    if (!SelectedAttachment(list, item, attachment))
        return;
    // The question runs a loop: the item, the list and the vault's lists may change or go before
    // the answer, so only identifiers cross it.
    TKeychain* const vault = item.Keychain();
    // Turns null by itself when the list is destroyed, which refill and the error box check before
    // using it.
    const QPointer<TTntListView> shown(list);
    const QByteArray itemUuid = item.GetUUID();
    if (!AttachmentDesktop().Confirm(list->window(), DeleteAttachmentQuestion(attachment.FileName)))
        return;
    // The vault may have been locked while the question was open; then nothing is deleted.
    if (!vault || vault->IsLocked() || !vault->GetFormat())
        return;
    TLmAttachments now;
    vault->GetFormat()->GetAttachments(itemUuid, lmLive, now);
    // Looked up by identity, because the old index may point elsewhere by now: if entry 0 went
    // meanwhile, the former 2 is now 1. A renamed attachment does not match and counts as changed.
    const auto same = std::find_if(now.begin(), now.end(), [&](const TLmAttachment& each) {
        return each.Uuid == attachment.Uuid && each.FileName == attachment.FileName;
    });
    // Fills the list only when it still exists and still shows the same item; if another item is
    // shown by now, its rows stay as they are.
    const auto refill = [&] {
        TLmItem* listed = shown && shown->OnGetItem ? shown->OnGetItem(shown) : nullptr;
        if (listed && listed->GetUUID() == itemUuid)
            FillAttachmentList(shown, *listed);
    };
    if (same == now.end()) {
        // Done before the box, so the list behind it already shows the present state.
        refill();
        AttachmentDesktop().ShowError(
            shown ? shown->window() : nullptr,
            TranslateFormat("%s changed or went meanwhile, so it was left as it is.", {attachment.FileName}));
        return;
    }
    try {
        vault->GetFormat()->DeleteAttachment(*same);
    } catch (...) {
        refill();
        throw;
    }
    refill();
}

// Null data and data without URLs give an empty list, and web links are passed over. The drag
// handlers, the drop handler and DropAttachments share this test, so they agree on what counts as
// a file.
QStringList DroppedLocalFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    return files;
}

bool DragOverAttachments(TTntListView* list, const QMimeData* data)
{
    return list && !DroppedLocalFiles(data).isEmpty();
}

int DropAttachments(QWidget* owner, TTntListView* list, TKeychain& keychain, const QMimeData* data,
                    TLmItem& item)
{
    const QStringList files = DroppedLocalFiles(data);
    if (files.isEmpty())
        return 0;
    int added = 0;
    {
        // Lives only in this inner block, so it is gone before the list is filled again, and also
        // when attaching raises.
        const std::unique_ptr<TFrmProgressDlg> progress =
            ShowProgressDlg(owner, Translate("Please wait while we encrypt your attachment(s)..."), false);
        added = AddItemAttachments(files, keychain, item);
    }
    FillAttachmentList(list, item);
    return added;
}

} // namespace lm
