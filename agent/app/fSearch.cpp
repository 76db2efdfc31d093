/*
 * Finds logins as the user types and shows the chosen one's user name and password. Typing
 * restarts tmrSearch, whose tick refills the list and selects its first row. A selection enables
 * the buttons, grows the window the first time and starts tmrDetails, whose tick reads that
 * login's contents into the two edits. Both timers are single shot, so a burst of keys ends in one
 * query and one read. The OK button only sets a modal result; which login was meant is read
 * through SelectedUuid.
 */
#include "agent/app/fSearch.h"

#include "agent/app/uAgentLookups.h"
#include "agent/app/uPopup4.h"
#include "foundation/uCursors.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "platform/win/WinShell.h"
#include "ui/uClipboard.h"
#include "ui/uControls.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace lm {
namespace {

constexpr int kUuidRole = Qt::UserRole;
// The controls shown only once a result is selected.
const char* const kDetailTag = "lmTag";

// The tag makes the button follow the selection together with the detail fields. With Tab focus
// alone, a mouse click on it does not take the keyboard focus from the edit in use.
QPushButton* CopyButton(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setToolTip(QStringLiteral("Copy to Clipboard"));
    button->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(u"Copy"))));
    button->setFocusPolicy(Qt::TabFocus);
    button->setProperty(kDetailTag, 1);
    return button;
}

// The Ctrl key's own event says whether it goes down or up; other keys carry it as a modifier.
bool CtrlHeld(const QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        return event->type() == QEvent::KeyPress;
    return event->modifiers() & Qt::ControlModifier;
}

// The list sorts as the item lists do: by caption, case ignored.
class TResultItem : public QListWidgetItem
{
  public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override
    {
        // The list calls this when it places an added item, because sorting is on. Captions that
        // differ only in case count as equal.
        return text().compare(other.text(), Qt::CaseInsensitive) < 0;
    }
};

} // namespace

// Builds the controls in scaled units and connects them, then disables whatever carries the detail
// tag. The tags must therefore be set before the loop near the end.
TFrmSearch::TFrmSearch(TLmPopup4& popup, TKeychain* vault, QWidget* owner)
    : TLmForm(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      m_popup(popup), m_vault(vault)
{
    setObjectName(QStringLiteral("FrmSearch"));
    setWindowTitle(QStringLiteral("Search Lockmere"));
    UseDialogFont();
    CloseOnDeactivate = true;

    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setGeometry(Scale(8), Scale(8), Scale(386), Scale(23));
    // Through the filter, Up and Down typed here move the list's selection, and Ctrl changes the
    // OK caption while the edit has the focus.
    edtSearch->installEventFilter(this);

    lvSearch = new QListWidget(this);
    lvSearch->setObjectName(QStringLiteral("lvSearch"));
    lvSearch->setGeometry(Scale(8), Scale(37), Scale(386), Scale(150));
    lvSearch->setViewMode(QListView::ListMode);
    lvSearch->setSelectionMode(QAbstractItemView::SingleSelection);
    lvSearch->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvSearch->setSortingEnabled(true);
    lvSearch->setIconSize(QSize(16, 16));
    lvSearch->installEventFilter(this);

    lblUserName = new QLabel(QStringLiteral("Username:"), this);
    lblUserName->setObjectName(QStringLiteral("lblUserName"));
    lblUserName->setGeometry(Scale(8), Scale(197), Scale(240), Scale(15));
    edtUserName = new QLineEdit(this);
    edtUserName->setObjectName(QStringLiteral("edtUserName"));
    edtUserName->setReadOnly(true);
    edtUserName->setGeometry(Scale(8), Scale(213), Scale(240), Scale(23));
    btnUserName = CopyButton(this, "btnUserName");
    btnUserName->setGeometry(Scale(252), Scale(213), Scale(23), Scale(23));

    lblPassword = new QLabel(QStringLiteral("Password:"), this);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    lblPassword->setGeometry(Scale(8), Scale(241), Scale(240), Scale(15));
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setReadOnly(true);
    // The echo mode changes only what is drawn. text() still gives the real password, which
    // CopyEdit relies on.
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setGeometry(Scale(8), Scale(257), Scale(240), Scale(23));
    btnPassword = CopyButton(this, "btnPassword");
    btnPassword->setGeometry(Scale(252), Scale(257), Scale(23), Scale(23));
    // The copy buttons are not listed because CopyButton has already tagged them.
    for (QWidget* detail :
         std::initializer_list<QWidget*>{lblUserName, edtUserName, lblPassword, edtPassword})
        detail->setProperty(kDetailTag, 1);

    btnOK = new QPushButton(QStringLiteral("Go && Fill"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setEnabled(false);
    btnOK->setGeometry(Scale(282), Scale(195), Scale(112), Scale(25));
    lm::SetModalResult(btnOK, mrOk);
    btnOpen = new QPushButton(QStringLiteral("Open in Lockmere"), this);
    btnOpen->setObjectName(QStringLiteral("btnOpen"));
    btnOpen->setEnabled(false);
    btnOpen->setGeometry(Scale(282), Scale(225), Scale(112), Scale(25));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(Scale(282), Scale(255), Scale(112), Scale(25));
    lm::SetModalResult(btnCancel, mrCancel);
    SetCancelButton(btnCancel);

    tmrSearch = new QTimer(this);
    tmrSearch->setObjectName(QStringLiteral("tmrSearch"));
    tmrSearch->setSingleShot(true);
    tmrSearch->setInterval(kSearchDelayMs);
    tmrDetails = new QTimer(this);
    tmrDetails->setObjectName(QStringLiteral("tmrDetails"));
    tmrDetails->setSingleShot(true);
    tmrDetails->setInterval(kDetailsDelayMs);

    connect(edtSearch, &QLineEdit::textChanged, this, [this] { edtSearchChange(); });
    connect(lvSearch, &QListWidget::itemSelectionChanged, this, [this] { lvSearchSelectItem(); });
    // Goes through the button, so that a double click ends with the same modal result as a click
    // on it.
    connect(lvSearch, &QListWidget::itemDoubleClicked, this, [this] {
        if (btnOK->isEnabled())
            btnOK->click();
    });
    connect(btnOpen, &QPushButton::clicked, this, [this] { btnOpenClick(); });
    connect(btnUserName, &QPushButton::clicked, this, [this] { CopyEdit(edtUserName); });
    connect(btnPassword, &QPushButton::clicked, this, [this] { CopyEdit(edtPassword); });
    connect(tmrSearch, &QTimer::timeout, this, [this] { tmrSearchTimer(); });
    connect(tmrDetails, &QTimer::timeout, this, [this] { tmrDetailsTimer(); });

    // btnOK and btnOpen carry no tag; they were disabled when they were made.
    for (QWidget* child : findChildren<QWidget*>())
        if (child->property(kDetailTag).toInt() == 1)
            child->setEnabled(false);
    // Only the search edit and the list until the first selection.
    setFixedSize(Scale(402), btnOK->y());
    FormCreated();
}

// The body runs before Qt deletes the child widgets, so edtPassword still exists here.
TFrmSearch::~TFrmSearch()
{
    ClearPassword();
}

void TFrmSearch::ClearPassword()
{
    // Overwrite the edit's text before letting it go.
    edtPassword->setText(QString(edtPassword->text().size(), QChar(u' ')));
    edtPassword->clear();
}

// A changed text emits textChanged and so starts the search delay just as typing does; setting the
// same text again starts nothing.
void TFrmSearch::SetSearchText(const QString& text)
{
    edtSearch->setText(text);
    edtSearch->setCursorPosition(int(text.size()));
}

// Reads back the identifier that tmrSearchTimer stored with the item. The list allows a single
// selection, so the first selected item is the only one.
QByteArray TFrmSearch::SelectedUuid() const
{
    const QList<QListWidgetItem*> selected = lvSearch->selectedItems();
    return selected.isEmpty() ? QByteArray() : selected.front()->data(kUuidRole).toByteArray();
}

void TFrmSearch::edtSearchChange()
{
    // Starting a running timer begins its interval again: keys at 0, 200 and 400 ms give one
    // search, at 900 ms.
    tmrSearch->start();
}

void TFrmSearch::tmrSearchTimer()
{
    // A direct call may come while the delay is still running; without the stop the same search
    // would run a second time.
    tmrSearch->stop();
    BeginBusyCursor();
    // Ends the busy cursor on the early return as well as at the end.
    struct TEnd
    {
        ~TEnd() { EndBusyCursor(); }
    } end;
    // Cleared before the checks, so an empty text or a missing vault leaves an empty list. Losing
    // a selection also fires lvSearchSelectItem, which disables the buttons and details.
    lvSearch->clear();
    const QString text = edtSearch->text();
    if (text.isEmpty() || !m_vault)
        return;
    TLmOverviews logins;
    m_vault->GetOverviewsByTypes(KindBit(1), false, logins);
    for (const TLmOverview& login : logins) {
        // Logins whose scope is "Never" are left out even when their text matches.
        if (!IsOfferable(login) || !m_vault->ItemMatches(login, text, false))
            continue;
        TPopupEntry entry;
        entry.Uuid = login.Uuid;
        entry.Image = PopupImage::Login;
        entry.ItemIcon = true;
        // A list draws ampersands as they are, so the doubled ones a menu needs are made single
        // again: "A && B" is shown as "A & B".
        auto* item =
            new TResultItem(m_popup.EntryIcon(entry),
                            MenuCaption(login.Title).replace(QStringLiteral("&&"), QStringLiteral("&")));
        item->setData(kUuidRole, login.Uuid);
        // The list owns the item from here and deletes it at the next clear().
        lvSearch->addItem(item);
    }
    // Selecting the first row fires lvSearchSelectItem, so the best-sorted match gets its details
    // without a further key.
    if (lvSearch->count() > 0)
        lvSearch->setCurrentRow(0);
}

// Runs for each change of the selection, including its loss. The contents are not read here but
// after the delay, so stepping quickly through the list reads only the login the selection rests
// on.
void TFrmSearch::lvSearchSelectItem()
{
    const bool any = !lvSearch->selectedItems().isEmpty();
    btnOK->setEnabled(any);
    btnOpen->setEnabled(any);
    for (QWidget* child : findChildren<QWidget*>())
        if (child->property(kDetailTag).toInt() == 1)
            child->setEnabled(any);
    if (!any)
        return;
    tmrDetails->start();
    // Grows once and keeps that size even if a later search finds nothing. At a scale of 1 the
    // Cancel button spans 255 to 279, so the height becomes 279 + 1 + 8 = 288, up from 195.
    if (!m_grown) {
        m_grown = true;
        setFixedSize(width(), btnCancel->geometry().bottom() + 1 + Scale(8));
    }
}

// Both edits are emptied before the checks, so that a missing selection or a locked vault cannot
// leave another login's details on screen.
void TFrmSearch::tmrDetailsTimer()
{
    tmrDetails->stop();
    ClearPassword();
    edtUserName->clear();
    const QByteArray uuid = SelectedUuid();
    if (uuid.isEmpty() || !m_vault || m_vault->IsLocked())
        return;
    const ISecureStringA contents = m_vault->GetItemContents(uuid);
    // Without contents there is nothing to parse, and both lookups below get a null object.
    const std::unique_ptr<TJSONObject> details = contents ? ParseJSONObjectSecure(contents) : nullptr;
    edtUserName->setText(ItemUsername(details.get()));
    // Shows the beginning of a name too long for the edit.
    edtUserName->setCursorPosition(0);
    if (const ISecureStringW password = ItemPassword(details.get()))
        edtPassword->setText(password->Text());
}

// Hands the login's identifier to the main program as its only argument, through the popup's
// service when one is set and through the shell otherwise.
void TFrmSearch::btnOpenClick()
{
    const QByteArray uuid = SelectedUuid();
    if (uuid.isEmpty())
        return;
    if (m_popup.Services.StartProgram)
        m_popup.Services.StartProgram(MainProgramExePath(), {QString::fromLatin1(uuid)});
    else
        ShellExecute(HWND{}, QStringLiteral("open"), MainProgramExePath(), {QString::fromLatin1(uuid)});
    // Cancel rather than OK, so that opening a login is not taken for picking it to be filled.
    SetModalResult(mrCancel);
    close();
}

// Serves both copy buttons. An empty edit returns early and leaves the clipboard's present content
// alone.
void TFrmSearch::CopyEdit(QLineEdit* edit)
{
    QString text = edit->text();
    if (text.isEmpty())
        return;
    if (m_popup.Services.CopyText)
        m_popup.Services.CopyText(text);
    else
        GetLmClipboard().SetText(text);
    text.fill(QChar(0));
}

// Changes the caption alone; the button's modal result is mrOk with or without Ctrl.
void TFrmSearch::UpdateOkCaption(bool ctrl)
{
    btnOK->setText(ctrl ? QStringLiteral("Copy Password") : QStringLiteral("Go && Fill"));
}

// Sees the keys of the search edit and the list before those controls do. Only the arrow presses
// it handles are kept from them; the rest goes on to the base class.
bool TFrmSearch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        UpdateOkCaption(CtrlHeld(key));
        if (watched == edtSearch && event->type() == QEvent::KeyPress &&
            (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && lvSearch->count() > 0) {
            // Stops at the ends instead of wrapping. With 3 rows, Down on row 2 gives 3, clamped
            // to 2; without a current row, -1, Down gives 0 and Up gives -2, clamped to 0.
            const int row = std::clamp(lvSearch->currentRow() + (key->key() == Qt::Key_Down ? 1 : -1), 0,
                                       lvSearch->count() - 1);
            lvSearch->setCurrentRow(row);
            return true;
        }
    }
    return TLmForm::eventFilter(watched, event);
}

// Gets the keys that the focused control did not use, so the caption also follows Ctrl while a
// button has the focus.
void TFrmSearch::keyPressEvent(QKeyEvent* event)
{
    UpdateOkCaption(CtrlHeld(event));
    TLmForm::keyPressEvent(event);
}

void TFrmSearch::keyReleaseEvent(QKeyEvent* event)
{
    UpdateOkCaption(CtrlHeld(event));
    TLmForm::keyReleaseEvent(event);
}

void TFrmSearch::changeEvent(QEvent* event)
{
    // Qt sends this event on losing activation too, hence the second test. The caret goes to the
    // end with nothing selected, so the next key adds to the text instead of replacing it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        raise();
        edtSearch->setFocus();
        edtSearch->deselect();
        edtSearch->setCursorPosition(int(edtSearch->text().size()));
    }
    TLmForm::changeEvent(event);
}

} // namespace lm
