/*
 * Shows the agent's popup menu for a browser page and carries out what the user picks. Popup
 * stores the page's context and builds the model, Show turns the model's entries into menu actions
 * and runs the menu, and Pick acts on the chosen entry, mostly by handing a fill request to
 * FillEvent. TLmPopupList filters the key and mouse events of the menus and routes them to their
 * owner, which opens item details or passes typed characters on to a delayed search. The menu
 * holds raw pointers into the model, so each rebuilding of the model must be followed by Rebuild
 * before the menu is used again.
 */
#include "agent/app/uPopup4.h"

#include "agent/app/fSearch.h"
#include "agent/app/uAgentLookups.h"
#include "agent/app/uAgentWindows.h"
#include "agent/app/uMainLink.h"
#include "foundation/uDomain.h"
#include "foundation/uFileVersion.h"
#include "foundation/uHTTP.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinShell.h"
#include "ui/fGeneratePassword.h"
#include "ui/uClipboard.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolTip>

#include <sys/utsname.h>

namespace lm {
namespace {

constexpr int kHintMaxLength = 2000;

// The images of the popup in their list order, each with the built-in image drawn for it.
const struct
{
    const char* name;
    const char* resource;
} kImages[] = {
    {"Unassigned", "Unassigned"},
    {"FolderItem", "FolderItem"},
    {"FavoriteItem", "Favorites"},
    {"Favorite", "Favorites"},
    {"type-password-16px", "type-password-16px"},
    {"type-login-16px", "type-login-16px"},
    {"type-credit-card-16px", "type-credit-card-16px"},
    {"type-identity-16px", "type-identity-16px"},
    {"SearchSmall", "toolbar-search"},
    {"SettingsSmall", "toolbar-preferences"},
    {"Tag16", "Tag16"},
    {"VulnLoginItem", "type-login-16px"},
    {"Unlocked", "padlock"},
    {"AAA_APP_ICON", "lockmere-16px"},
};

// Fits the image into 16 by 16 without distorting it: 32 by 16 becomes 16 by 8. A null image gives
// a null pixmap, which VulnerableLogin tests for.
QPixmap Small(const QImage& image)
{
    if (image.isNull())
        return {};
    return QPixmap::fromImage(image.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The login image with a warning sign in its corner: saved on a secure page, shown on one that
// is not.
QPixmap VulnerableLogin(const QImage& login)
{
    QPixmap pixmap = Small(login);
    // Without a login image the sign is drawn on an empty square: a painter cannot begin on a null
    // pixmap.
    if (pixmap.isNull()) {
        pixmap = QPixmap(16, 16);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPolygonF triangle({QPointF(10, 15.5), QPointF(15.5, 15.5), QPointF(12.75, 8.5)});
    painter.setPen(QPen(QColor(120, 60, 0), 0.8));
    painter.setBrush(QColor(255, 190, 0));
    painter.drawPolygon(triangle);
    painter.setPen(QPen(Qt::black, 1.2));
    painter.drawLine(QPointF(12.75, 10.8), QPointF(12.75, 13.2));
    painter.drawPoint(QPointF(12.75, 14.6));
    return pixmap;
}

// The picture of a favourite mark that is not set: each pixel turns grey and keeps half its
// opacity, so alpha 255 becomes 127. The conversion to ARGB32 comes first because setPixelColor
// cannot write to a palette image and other formats may have no alpha.
QIcon Unmarked(const QImage& favourite)
{
    QImage grey = favourite.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            const QColor c = grey.pixelColor(x, y);
            const int g = qGray(c.rgb());
            grey.setPixelColor(x, y, QColor(g, g, g, c.alpha() / 2));
        }
    return QIcon(Small(grey));
}

QFont DetailFont(const QFont& base)
{
    QFont font(QStringLiteral("Courier New"), base.pointSize());
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

// The typed character the search takes: blank, "-", "_", digits and ASCII letters.
bool IsSearchChar(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'-' || u == u'_' || (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') ||
           (u >= u'a' && u <= u'z');
}

// Reads KEY=value lines and prefers PRETTY_NAME. Without it, NAME=Foo and VERSION="1.2" give "Foo
// 1.2", and NAME alone gives "Foo". When a key occurs twice the later line counts; a file that
// cannot be opened gives an empty text.
QString ReadOsRelease(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString name;
    QString pretty;
    QString version;
    // Bounded: the file is tiny, and a strange one must not hold the About box up.
    for (const QByteArray& raw : f.read(64 * 1024).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines without "=" and lines that begin with it, which have no key.
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // Strips one pair of quotes, and only when both ends carry the same kind. The size test
        // keeps a lone quote from being taken for both ends of a pair.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        const QStringView key = QStringView(line).left(eq);
        if (key == u"PRETTY_NAME")
            pretty = value;
        else if (key == u"NAME")
            name = value;
        else if (key == u"VERSION")
            version = value;
    }
    if (!pretty.isEmpty())
        return pretty;
    return version.isEmpty() ? name : name + u' ' + version;
}

} // namespace

// ---- TImageList

void TImageList::Load()
{
    if (!m_icons.isEmpty())
        return;
    // Inside the update bracket Changed only notes that something happened, so OnChange runs once
    // for the whole list and not once for each image.
    BeginUpdate();
    for (const auto& image : kImages) {
        const QString name = QString::fromLatin1(image.name);
        const QImage source = LoadResourceImage(QString::fromLatin1(image.resource));
        if (name == PopupImage::VulnLogin)
            m_icons.insert(name, QIcon(VulnerableLogin(source)));
        else if (name == PopupImage::Favorite)
            m_icons.insert(name, Unmarked(source));
        else
            m_icons.insert(name, QIcon(Small(source)));
        Changed();
    }
    EndUpdate();
}

QIcon TImageList::Icon(const QString& name)
{
    // The images are loaded at the first request; an unknown name gives a null icon.
    Load();
    return m_icons.value(name);
}

void TImageList::Changed()
{
    if (m_updating > 0) {
        m_changed = true;
        return;
    }
    if (OnChange)
        OnChange();
}

void TImageList::EndUpdate()
{
    // An EndUpdate without a matching begin is ignored. The flag is cleared before Changed runs,
    // which at count 0 goes straight to OnChange, so a handler that starts another update finds a
    // fresh state.
    if (m_updating > 0 && --m_updating == 0 && m_changed) {
        m_changed = false;
        Changed();
    }
}

// ---- TLmPopupList

TLmPopupList& TLmPopupList::Instance()
{
    static TLmPopupList list;
    return list;
}

// Makes key and mouse events of the menu reach `owner`; a menu already watched keeps its first
// owner. The entry goes when the menu is destroyed, since a later menu at the same address would
// otherwise count as watched and get no event filter.
void TLmPopupList::Watch(QMenu* menu, TLmPopupMenu* owner)
{
    if (m_owners.contains(menu))
        return;
    m_owners.insert(menu, owner);
    menu->installEventFilter(this);
    QObject::connect(menu, &QObject::destroyed, this, [this, menu] { m_owners.remove(menu); });
}

// Called as the owner is being destroyed. Its submenus outlive the destructor's body for a moment,
// and without their entries eventFilter no longer calls into the owner.
void TLmPopupList::Forget(TLmPopupMenu* owner)
{
    for (auto it = m_owners.begin(); it != m_owners.end();)
        it = it.value() == owner ? m_owners.erase(it) : std::next(it);
}

void TLmPopupList::CancelMode()
{
    // Submenus first: closing the root takes its open submenus with it.
    while (QWidget* open = QApplication::activePopupWidget())
        if (!open->close())
            break;
    for (auto it = m_owners.constBegin(); it != m_owners.constEnd(); ++it)
        if (auto* menu = qobject_cast<QMenu*>(it.key()); menu && menu->isVisible())
            menu->close();
}

// True swallows the event before the menu sees it; false lets QMenu handle it as usual.
bool TLmPopupList::eventFilter(QObject* watched, QEvent* event)
{
    TLmPopupMenu* owner = m_owners.value(watched, nullptr);
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!owner || !menu)
        return false;
    // For a submenu the owner is the root menu, so `menu` is passed along to tell which level the
    // key was pressed in.
    if (event->type() == QEvent::KeyPress)
        return owner->MenuKey(menu, static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::MouseButtonRelease)
        return owner->MenuRightClick(menu, static_cast<QMouseEvent*>(event));
    return false;
}

// ---- TLmPopupMenu

TLmPopupMenu::TLmPopupMenu(TLmPopup4& popup) : m_popup(popup)
{
    setObjectName(QStringLiteral("mnuPopup"));
    m_hintTimer.setSingleShot(true);
    m_hintTimer.setInterval(kHintDelayMs);
    QObject::connect(&m_hintTimer, &QTimer::timeout, this, [this] { ShowHint(); });
    TLmPopupList::Instance().Watch(this, this);
    QObject::connect(this, &QMenu::hovered, this, [this](QAction* action) { Hovered(action); });
    QObject::connect(this, &QMenu::aboutToHide, this, [this] { HideHint(); });
}

TLmPopupMenu::~TLmPopupMenu()
{
    TLmPopupList::Instance().Forget(this);
}

// Called after the model was built anew, when the pointers in m_entries may refer to entries that
// are gone. They and the hovered action are therefore forgotten before the new actions are made.
void TLmPopupMenu::Rebuild()
{
    HideHint();
    m_entries.clear();
    m_hot = nullptr;
    // The submenus are children of this menu and go with clear().
    for (QMenu* sub : findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        sub->deleteLater();
    clear();
    Fill(this, m_popup.Model().Root());
}

void TLmPopupMenu::Fill(QMenu* menu, TPopupEntry& entry)
{
    for (const auto& child : entry.Children)
        AddAction(menu, *child);
}

// Makes the action for one entry and, for a submenu, those of its children by way of Fill, down
// through all levels. Separators get no place in m_entries. The map and the aboutToShow handler
// keep the address of `entry`, so the model must leave entries where they are while the menu is in
// use.
QAction* TLmPopupMenu::AddAction(QMenu* menu, TPopupEntry& entry)
{
    if (entry.Separator)
        return menu->addSeparator();
    QAction* action = nullptr;
    if (entry.Submenu) {
        auto* sub = new QMenu(entry.Caption, this);
        sub->setObjectName(QStringLiteral("mnuSub"));
        TLmPopupList::Instance().Watch(sub, this);
        QObject::connect(sub, &QMenu::hovered, this, [this](QAction* a) { Hovered(a); });
        QObject::connect(sub, &QMenu::aboutToHide, this, [this] { HideHint(); });
        QObject::connect(sub, &QMenu::aboutToShow, this, [this, sub, &entry] {
            // Filled when it opens, once.
            if (m_popup.Model().Load(entry)) {
                // clear() deletes these actions, so their map keys must go first; a later action
                // at the same address could otherwise be taken for an old entry.
                for (QAction* old : sub->actions())
                    m_entries.remove(old);
                sub->clear();
                Fill(sub, entry);
            }
        });
        Fill(sub, entry);
        action = menu->addMenu(sub);
    } else {
        action = menu->addAction(entry.Caption);
    }
    action->setIcon(m_popup.EntryIcon(entry));
    action->setEnabled(entry.Enabled);
    action->setCheckable(entry.Checkable);
    action->setChecked(entry.Checked);
    if (entry.Detail)
        action->setFont(DetailFont(menu->font()));
    if (entry.Default) {
        // Starts from the action's own font, so a default entry that is also a detail line keeps
        // the fixed-pitch face.
        QFont bold = action->font();
        bold.setBold(true);
        action->setFont(bold);
    }
    m_entries.insert(action, &entry);
    return action;
}

// Runs the menu and answers the picked entry, or nullptr. Enter with nothing highlighted picks the
// model's default item. Escape and a click outside both give nullptr, and Show tells them apart by
// ClosingKey(), which is why the key is reset here and not after the menu has closed.
TPopupEntry* TLmPopupMenu::Popup(QPoint point)
{
    m_chosen = nullptr;
    m_closingKey = 0;
    if (m_popup.BeginModal)
        m_popup.BeginModal(&m_popup);
    // Pairs EndModal with BeginModal on each way out of this method, including an exception from
    // the menu loop.
    struct TEndModal
    {
        TLmPopup4& popup;
        ~TEndModal()
        {
            if (popup.EndModal)
                popup.EndModal(&popup);
        }
    } endModal{m_popup};
    QAction* chosen = ModalMenu(TLoopSite::AgentPopupMenu, *this, point);
    HideHint();
    if (chosen)
        return EntryOf(chosen);
    if (m_closingKey == Qt::Key_Escape)
        return nullptr;
    if (m_closingKey == Qt::Key_Return || m_closingKey == Qt::Key_Enter)
        return m_popup.Model().DefaultItem();
    return nullptr;
}

void TLmPopupMenu::showEvent(QShowEvent* event)
{
    QMenu::showEvent(event);
    // Only the root menu records the time, which LastPopupTime hands out; submenus are plain QMenu
    // objects.
    m_lastShown = QDateTime::currentDateTimeUtc();
    if (OnShown)
        OnShown();
}

void TLmPopupMenu::Hovered(QAction* action)
{
    m_hot = action;
    // Stops the running timer as well as hiding the text, so a hint appears only once the pointer
    // has stayed on one item for kHintDelayMs.
    HideHint();
    if (m_popup.BrowserKind() == 2 || !ReadSettingBoolEx(siShowNoteHint, false))
        return;
    const TPopupEntry* entry = EntryOf(action);
    if (entry && !entry->Uuid.isEmpty() && !entry->Detail)
        m_hintTimer.start();
}

// The notes of the hovered item, read from the vault at the moment the hint is due. Empty when
// nothing is hovered, the entry has no item, or the vault is missing or has been locked since.
// Notes of 2500 characters are cut to the first 2000 and an ellipsis.
QString TLmPopupMenu::HintText() const
{
    const TPopupEntry* entry = m_hot ? EntryOf(m_hot) : nullptr;
    TKeychain* vault = m_popup.Vault();
    if (!entry || entry->Uuid.isEmpty() || !vault || vault->IsLocked())
        return {};
    const ISecureStringA contents = vault->GetItemContents(entry->Uuid);
    const std::unique_ptr<TJSONObject> details = contents ? ParseJSONObjectSecure(contents) : nullptr;
    QString notes = ReadJSONWideString(details.get(), "notesPlain").trimmed();
    if (notes.size() > kHintMaxLength)
        notes = notes.left(kHintMaxLength) + QChar(0x2026);
    return notes;
}

void TLmPopupMenu::ShowHint()
{
    const QString notes = HintText();
    if (notes.isEmpty())
        return;
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // Half the width of the screen under the cursor, 960 on one 1920 wide; 600 when the cursor is
    // on no known screen.
    const int maxWidth = screen ? screen->geometry().width() / 2 : 600;
    // Rich text wraps at the width; the notes themselves are escaped.
    const QString html = QStringLiteral("<div style='white-space:pre-wrap; max-width:%1px'>%2</div>")
                             .arg(maxWidth)
                             .arg(notes.toHtmlEscaped());
    // Standard cursor shapes have no pixmap, so a height of 16 is assumed and the hint starts 8
    // pixels below the cursor position.
    const int cursorHeight = QCursor().pixmap().isNull() ? 16 : QCursor().pixmap().height();
    QToolTip::showText(QCursor::pos() + QPoint(0, cursorHeight / 2), html, this);
}

void TLmPopupMenu::HideHint()
{
    m_hintTimer.stop();
    QToolTip::hideText();
}

// Turns a plain item into a submenu of its details and opens it, for Tab and for a right click.
// False, with the menu unchanged, when the action has no entry or the model finds no details for
// it.
bool TLmPopupMenu::OpenDetails(QMenu* menu, QAction* action)
{
    TPopupEntry* entry = EntryOf(action);
    if (!entry || !m_popup.Model().BuildDetails(*entry))
        return false;
    // The item becomes a submenu of its details: replace its action by a submenu in place.
    auto* sub = new QMenu(entry->Caption, this);
    sub->setObjectName(QStringLiteral("mnuDetails"));
    TLmPopupList::Instance().Watch(sub, this);
    QObject::connect(sub, &QMenu::hovered, this, [this](QAction* a) { Hovered(a); });
    Fill(sub, *entry);
    QAction* replacement = sub->menuAction();
    replacement->setIcon(action->icon());
    replacement->setFont(action->font());
    // Inserted before the old action while that is still in the menu, which gives the replacement
    // the same position. The old action is deleted later, as the event being handled may still
    // concern it.
    menu->insertAction(action, replacement);
    m_entries.remove(action);
    menu->removeAction(action);
    action->deleteLater();
    m_entries.insert(replacement, entry);
    menu->setActiveAction(replacement);
    // Opens the new submenu as the Right key does.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(menu, &right);
    return true;
}

// Handles a key pressed in the root menu or a submenu before QMenu does. The order matters: the
// closing keys come first, then keys with Ctrl, Alt or Meta are left to QMenu, and what remains
// may be search typing. Shift is not among those modifiers, so capital letters reach the search.
bool TLmPopupMenu::MenuKey(QMenu* menu, QKeyEvent* event)
{
    const int key = event->key();
    // Swallowed even when nothing is highlighted, because QMenu would move to the next item on
    // Tab.
    if (key == Qt::Key_Tab) {
        if (QAction* active = menu->activeAction())
            OpenDetails(menu, active);
        return true;
    }
    if (key == Qt::Key_Escape) {
        // In a submenu Escape closes just that level, so it must not count as the key that ended
        // the popup. QMenu does the closing in both cases.
        m_closingKey = menu == this ? key : 0;
        return false;
    }
    // With nothing highlighted there is no action to trigger, so the menu is closed by hand, and
    // TLmPopupMenu::Popup finds the recorded key and answers the default item.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && menu == this && !activeAction()) {
        m_closingKey = key;
        close();
        return true;
    }
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (key == Qt::Key_Backspace)
        return m_popup.TypeKey(QChar(), true);
    const QString text = event->text();
    if (text.size() == 1 && IsSearchChar(text.front()))
        return m_popup.TypeKey(text.front(), false);
    return false;
}

bool TLmPopupMenu::MenuRightClick(QMenu* menu, QMouseEvent* event)
{
    if (event->button() != Qt::RightButton)
        return false;
    // The menu would take the release for a click: a right click never runs a command here.
    QAction* action = menu->actionAt(event->position().toPoint());
    // An action that already has a submenu is left as it is, which includes an item whose details
    // were opened before.
    if (action && !action->menu())
        OpenDetails(menu, action);
    return true;
}

// ---- TLmPopup4

TLmPopup4::TLmPopup4(bool isIE, TVaultGetter vaultGetter, QObject* parent)
    : QObject(parent), m_isIE(isIE), m_vaultGetter(std::move(vaultGetter))
{
}

TLmPopup4::~TLmPopup4() = default;

void TLmPopup4::Popup(TKeychain* vault, QObject* connection, bool canReport, quint8 browserKind,
                      const QString& pageUrl, quint8 source, QPoint point, const QRect& browserWindow)
{
    // A caller without a vault gets the one from the getter, and m_vault may still be null after
    // that. The page's values are kept in members because the pick, the delayed search and "show
    // more" need them after this call.
    m_vault = vault ? vault : (m_vaultGetter ? m_vaultGetter(true) : nullptr);
    m_point = point;
    m_pageUrl = pageUrl;
    m_canReport = canReport;
    m_browserKind = browserKind;
    m_source = source;
    m_connection = connection;
    m_browserWindow = browserWindow;
    m_searchText.clear();
    TPopupPage page{pageUrl, source, canReport, browserKind, m_isIE};
    m_model.Build(m_vault, page, m_maxMatches);
    // Reset after the build, so a raised limit holds for one popup. paShowMore sets
    // kUnlimitedMatches and calls Popup: the build uses it, and the next page starts at
    // kMaxPageMatches again.
    m_maxMatches = kMaxPageMatches;
    Show();
}

TLmPopupMenu& TLmPopup4::EnsureMenu()
{
    if (!m_menu)
        m_menu = std::make_unique<TLmPopupMenu>(*this);
    return *m_menu;
}

// Shows the model as it stands, whether Popup or SearchTick filled it. An empty model shows no
// menu. The browser is brought forward here only after Escape; a click elsewhere or CancelMode
// leaves the windows as they are.
void TLmPopup4::Show()
{
    EnsureMenu().Rebuild();
    if (m_model.Root().Children.empty())
        return;
    TPopupEntry* chosen = m_menu->Popup(m_point);
    if (chosen)
        Pick(*chosen);
    else if (m_menu->ClosingKey() == Qt::Key_Escape)
        BringBrowserForward();
}

// Requests a fill without showing the menu. The connection given here replaces the stored one,
// while the point is still that of the last popup.
void TLmPopup4::FillItem(QObject* connection, const QByteArray& uuid)
{
    m_connection = connection;
    TPopupFill fill;
    fill.Source = 2;
    fill.Uuid = uuid;
    fill.Kind = 1;
    fill.Connection = m_connection;
    fill.Point = m_point;
    if (FillEvent)
        FillEvent(*this, fill);
}

void TLmPopup4::Cancel()
{
    // Cleared before the menus close, so whatever runs after them no longer uses the cancelled
    // connection.
    m_connection = nullptr;
    TLmPopupList::Instance().CancelMode();
}

QDateTime TLmPopup4::LastPopupTime() const
{
    return m_menu ? m_menu->LastShown() : QDateTime();
}

// The item's own icon comes first. Without the service, or when it has none for this item, the
// named image of the list is used, and without a name no icon.
QIcon TLmPopup4::EntryIcon(const TPopupEntry& entry)
{
    if (entry.ItemIcon && Services.ItemIcon && !entry.Uuid.isEmpty()) {
        const QIcon icon = Services.ItemIcon(entry.Uuid);
        if (!icon.isNull())
            return icon;
    }
    return entry.Image.isEmpty() ? QIcon() : m_images.Icon(entry.Image);
}

// Adds the popup's source, connection and point to the request and hands it on; without a
// FillEvent handler nothing happens.
void TLmPopup4::Fill(const QString& url, const QByteArray& uuid, int openIn, int kind)
{
    TPopupFill fill;
    fill.Source = m_source;
    fill.Url = url;
    fill.Uuid = uuid;
    fill.OpenIn = openIn;
    fill.Kind = kind;
    fill.Connection = m_connection;
    fill.Point = m_point;
    if (FillEvent)
        FillEvent(*this, fill);
}

void TLmPopup4::GoAndFill(const TPopupEntry& entry)
{
    // Only a web address is passed on. If the entry's argument or caption is something else, such
    // as a title, the address stays empty and the identifier alone names the login.
    const QString text = entry.Argument.isEmpty() ? CaptionText(entry.Caption) : entry.Argument;
    Fill(TLmHTTP::IsWebURL(text) ? text : QString(), entry.Uuid,
         OpenInOfSetting(ReadSettingIntegerEx(siOpenLoginIn, false)), 1);
}

// A login without the warning image is filled at once. For one with it the setting decides: 2
// fills anyway, 1 asks and goes to the login's own page on OK, and any other value does nothing.
void TLmPopup4::PageLogin(const TPopupEntry& entry)
{
    if (entry.Image != PopupImage::VulnLogin) {
        Fill({}, entry.Uuid, 0, 1);
        return;
    }
    const int matching = ReadSettingIntegerEx(siProtocolMatching, false);
    if (matching == 2) {
        Fill({}, entry.Uuid, 0, 1);
    } else if (matching == 1) {
        int answer = QMessageBox::Cancel;
        Modal([&] {
            QMessageBox box(
                QMessageBox::Warning, Translate("Warning"),
                Translate("Any information you submit on this page can potentially be seen by others. "
                          "This Login was originally saved on a secure page.\r\n\r\nWould you like to "
                          "navigate to the secure page?"),
                QMessageBox::Ok | QMessageBox::Cancel);
            box.setObjectName(QStringLiteral("dlgInsecurePage"));
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
            // Declared after the box and so destroyed before it: the tie to the browser's window
            // ends while the box still exists.
            const TForeignOwner browser(box, m_browserWindowId);
            CenterWindowOver(box, m_browserWindow);
            answer = ModalExec(TLoopSite::AgentPopupPageLogin, box);
        });
        if (answer == QMessageBox::Ok)
            GoAndFill(entry);
    }
}

// Carries out one entry. Some commands go through FillEvent, others end here and bring the browser
// forward themselves, because the menu took the focus from it. `entry` usually lies in the model,
// so nothing may use it after a call that rebuilds the model.
void TLmPopup4::Pick(TPopupEntry& entry)
{
    TKeychain* vault = m_vault;
    switch (entry.Action) {
    case paNone:
        break;
    case paPageLogin:
        PageLogin(entry);
        break;
    case paGoAndFill:
        GoAndFill(entry);
        break;
    case paCreditCard:
    case paIdentity:
        if (m_isIE)
            OpenInMain(entry.Uuid);
        else
            Fill({}, entry.Uuid, 0, entry.Action == paCreditCard ? 2 : 4);
        break;
    case paSearchResult:
        Fill({}, entry.Uuid, OpenInOfSetting(ReadSettingIntegerEx(siOpenLoginIn, false)), 1);
        break;
    case paOpenInMain:
        OpenInMain(entry.Uuid);
        break;
    case paLastGenerated: {
        // Looked up at the time of the pick, so the result can be empty if the vault is missing or
        // holds no such password.
        const QByteArray uuid = vault ? LastGeneratedPassword(*vault) : QByteArray();
        if (uuid.isEmpty())
            BringBrowserForward();
        else
            Fill({}, uuid, 0, 5);
        break;
    }
    case paSearch:
        OpenSearch({});
        break;
    case paGenerate:
        Generate();
        break;
    case paLock:
        if (vault) {
            if (Services.LockVault)
                Services.LockVault(*vault);
            else
                vault->Lock(5);
        }
        BringBrowserForward();
        break;
    case paOpenLockmere:
        OpenInMain({});
        break;
    case paShowMore:
        m_maxMatches = kUnlimitedMatches;
        // Starts over with the same page. The arguments are the members themselves, which Popup
        // assigns unchanged, but it rebuilds the model, so `entry` may be gone when it returns.
        Popup(m_vault, m_connection, m_canReport, m_browserKind, m_pageUrl, m_source, m_point,
              m_browserWindow);
        break;
    case paSaveLogin:
        if (SaveLoginEvent)
            SaveLoginEvent(*this, m_connection, m_point);
        break;
    case paReport:
        if (ReportEvent)
            ReportEvent(*this, m_connection);
        break;
    case paAutoSave:
    case paAutoSubmit:
    case paAnimate: {
        const TSettingIndex setting = entry.Action == paAutoSave     ? siAutoSave
                                      : entry.Action == paAutoSubmit ? siAutoSubmit
                                                                     : siAnimate;
        // Flips the stored value: a setting that reads false, which is also the default passed
        // here, becomes true.
        WriteSettingBool(setting, !ReadSettingBoolEx(setting, false));
        BringBrowserForward();
        break;
    }
    case paOpenIn:
        // Tags of either sign name the same choice: -2 and 2 both store 2.
        WriteSettingInteger(siOpenLoginIn, std::abs(entry.Tag));
        BringBrowserForward();
        break;
    case paAbout:
        About();
        BringBrowserForward();
        break;
    case paRecentVault: {
        // Without the service the answer is 2, which does nothing. Only 1 goes on to ask for the
        // unlock, and its outcome in `ok` is not needed, as nothing follows.
        const int answer = Services.SwitchToRecentVault ? Services.SwitchToRecentVault(entry.Argument) : 2;
        if (answer == 1 && UnlockEvent) {
            bool ok = false;
            UnlockEvent(m_connection, m_point, ok);
        }
        break;
    }
    case paDetailLine:
        CopyDetail(entry);
        break;
    case paMarkFavourite:
    case paUnmarkFavourite:
        if (vault)
            SetFavourite(*vault, entry.Uuid, entry.Action == paMarkFavourite);
        break;
    }
}

// Copies the value of a "field: value" line, tells the user and returns to the browser. For a
// password line the shown text is discarded and the stored password read from the vault. If that
// gives nothing, for example because the vault is locked, the clipboard stays as it was and no
// notice appears.
void TLmPopup4::CopyDetail(const TPopupEntry& entry)
{
    TKeychain* vault = m_vault;
    const QString line = entry.Argument.isEmpty() ? entry.Caption : entry.Argument;
    QString value = DetailLineValue(line);
    // The password line always copies the stored password: the shown one may be bullets, cut or
    // trimmed.
    const bool password = entry.Tag == 1 || DetailLineIsPassword(line);
    if (password) {
        value.fill(QChar(0));
        value.clear();
        if (vault && !vault->IsLocked()) {
            const ISecureStringA contents = vault->GetItemContents(entry.Uuid);
            const std::unique_ptr<TJSONObject> details = contents ? ParseJSONObjectSecure(contents) : nullptr;
            const ISecureStringW stored = ItemPassword(details.get());
            if (stored)
                value = stored->Text();
        }
    }
    if (value.isEmpty())
        return;
    if (Services.CopyText)
        Services.CopyText(value);
    else
        GetLmClipboard().SetText(value);
    // Overwrites the local characters once they are handed over. Should the receiver share this
    // string, Qt detaches it before the fill, so the copied text is not affected.
    value.fill(QChar(0));
    // "user name: bob" gives "user name", and a line without a colon gives the whole line, because
    // left(-1) does. For a password the name is left empty.
    const QString field = password ? QString() : line.left(line.indexOf(u':')).trimmed();
    if (Services.ShowCopiedNotice)
        Modal([&] { Services.ShowCopiedNotice(m_browserWindow, CaptionText(field), m_browserWindowId); });
    BringBrowserForward();
}

// The identifier goes as the single command-line argument; with an empty one the program starts
// without arguments.
void TLmPopup4::OpenInMain(const QByteArray& uuid)
{
    const QStringList arguments = uuid.isEmpty() ? QStringList() : QStringList{QString::fromLatin1(uuid)};
    if (Services.StartProgram)
        Services.StartProgram(MainProgramExePath(), arguments);
    else
        ShellExecute(HWND{}, QStringLiteral("open"), MainProgramExePath(), arguments);
}

// Lets the user generate a password, stores it as a new item for the current page and fills it in.
// The password is taken out of the form inside the modal part, because the form is destroyed
// there. Cancelling the form ends everything without touching the vault.
void TLmPopup4::Generate()
{
    ISecureStringW password;
    bool accepted = false;
    Modal([&] {
        TFrmGeneratePassword form;
        form.setObjectName(QStringLiteral("FrmGeneratePassword"));
        form.CloseOnDeactivate = true;
        CenterWindowOver(form, m_browserWindow);
        accepted = form.ShowModal(TLoopSite::AgentPopupGenerator) == mrOk;
        if (accepted)
            password = form.SecurePassword();
    });
    if (!accepted || IsSecureStringEmpty(password))
        return;
    // Starts true, so without an UnlockEvent handler the IsLocked test below decides alone. The
    // vault is looked up after the event, since a handler may just have made it available.
    bool ok = true;
    if (UnlockEvent)
        UnlockEvent(m_connection, m_point, ok);
    TKeychain* vault = m_vault ? m_vault : (m_vaultGetter ? m_vaultGetter(true) : nullptr);
    if (!ok || !vault || vault->IsLocked()) {
        BringBrowserForward();
        return;
    }
    // The main program pauses its folder watch in between, whatever becomes of the write.
    NotifyMainVaultWriting();
    QByteArray made;
    // Ends the pause begun above on each way out, an exception included. It reads `made` by
    // reference at the end of the method, so it names the new item if there is one, and it runs
    // after the fill request below.
    struct TWritten
    {
        QByteArray& uuid;
        ~TWritten()
        {
            if (uuid.isEmpty())
                NotifyMainVaultWritten();
            else
                NotifyMainItemWritten(uuid);
        }
    } written{made};
    {
        TLmItemFactory factory(vault, {}, m_pageUrl, GetDomainOfURL(m_pageUrl, false), 5);
        auto* item = dynamic_cast<TLmPassword*>(factory.Item());
        // The item is committed first and given its password in a second change. `made` is set
        // last, so it stays empty when the item is of another type, the commit fails or a step
        // throws.
        if (item && factory.Commit()) {
            item->BeginModify();
            item->SetPassword(password->View());
            item->EndModify();
            made = factory.Uuid();
        }
    }
    if (made.isEmpty())
        BringBrowserForward();
    else
        Fill({}, made, 0, 5);
}

// Shows the versions of agent, extension and system. The range test on the browser kind also keeps
// the index into kBrowserNames within its four entries. For another kind, or when no extension
// version is known, that line stays blank.
void TLmPopup4::About()
{
    static const char* const kBrowserNames[] = {"", " (Apple Safari)", " (Mozilla Firefox)",
                                                " (Google Chrome)"};
    const QString agent = Services.AgentVersion ? Services.AgentVersion() : GetProgramVersion();
    QString extension;
    if (m_isIE) {
        extension = GetProgramVersion() + QStringLiteral(" (Internet Explorer)");
    } else if (m_browserKind >= 1 && m_browserKind <= 3) {
        const QString version =
            Services.ExtensionVersion ? Services.ExtensionVersion(m_browserKind) : QString();
        if (!version.isEmpty())
            extension = version + QString::fromLatin1(kBrowserNames[m_browserKind]);
    }
    const QString text = Translate("Lockmere version") + QStringLiteral(":\t") + agent +
                         QStringLiteral("\n") + Translate("Extension version") + QStringLiteral(":\t") +
                         extension + QStringLiteral("\n") + Translate("OS version") + QStringLiteral(":\t") +
                         OsVersionText();
    Modal([&] {
        QMessageBox box(QMessageBox::Information, Translate("About Lockmere"), text, QMessageBox::Ok);
        box.setObjectName(QStringLiteral("dlgAbout"));
        const TForeignOwner browser(box, m_browserWindowId);
        CenterWindowOver(box, m_browserWindow);
        ModalExec(TLoopSite::AgentPopupAbout, box);
    });
}

void TLmPopup4::OpenSearch(const QString& text)
{
    TKeychain* vault = m_vault ? m_vault : (m_vaultGetter ? m_vaultGetter(true) : nullptr);
    if (Services.SuspendAutoLock)
        Services.SuspendAutoLock();
    // Keeps auto-lock suspended until this method returns, so it also covers the Pick of the
    // chosen item and resumes if something throws.
    struct TResume
    {
        TLmPopup4& popup;
        ~TResume()
        {
            if (popup.Services.ResumeAutoLock)
                popup.Services.ResumeAutoLock();
        }
    } resume{*this};
    QByteArray chosen;
    Modal([&] {
        TFrmSearch form(*this, vault);
        form.SetSearchText(text);
        CenterWindowOver(form, m_browserWindow);
        if (form.ShowModal(TLoopSite::AgentPopupSearch) == mrOk)
            chosen = form.SelectedUuid();
    });
    if (!chosen.isEmpty()) {
        // The choice goes through Pick as an entry made on the spot, so a search result is filled
        // the same way whether it came from the window or from the menu.
        TPopupEntry pick;
        pick.Action = paSearchResult;
        pick.Uuid = chosen;
        Pick(pick);
    }
}

// Takes a character or Backspace typed in the menu. Without the tray icon the search window opens
// with that character; otherwise the text gathers here and SearchTick searches for it after a
// pause. The answer true tells the event filter to swallow the key.
bool TLmPopup4::TypeKey(QChar key, bool backspace)
{
    if (!ReadSettingBoolEx(siTrayIcon, false)) {
        // Without the tray's balloons the search window takes the typing over.
        const QString text = backspace ? QString() : QString(key);
        TLmPopupList::Instance().CancelMode();
        // Queued, so that the key event and the closing of the menus finish before a new modal
        // window opens. With `this` as context the call is dropped if the popup is destroyed
        // first.
        QTimer::singleShot(0, this, [this, text] { OpenSearch(text); });
        return true;
    }
    const QString before = m_searchText;
    if (backspace)
        m_searchText.chop(1);
    else
        m_searchText += key;
    // Backspace on an empty text changes nothing and so starts no search.
    if (m_searchText != before) {
        if (!m_searchTimer) {
            m_searchTimer = std::make_unique<QTimer>();
            m_searchTimer->setSingleShot(true);
            QObject::connect(m_searchTimer.get(), &QTimer::timeout, this, [this] { SearchTick(); });
        }
        // Each change restarts the full delay, so three quick letters lead to one search for all
        // three, and the next tick is again a first one.
        m_searchFirstTick = true;
        m_searchTimer->start(kSearchDelayMs);
    }
    return true;
}

// Runs in two ticks. The first announces the search, closes the menus and brings the browser
// forward; the second, a millisecond later, searches and shows the result. The gap lets the old
// menu's loop end before Show rebuilds and runs the same menu. If Backspace emptied the text, the
// first tick is the last.
void TLmPopup4::SearchTick()
{
    if (m_searchFirstTick) {
        m_searchFirstTick = false;
        const bool balloons =
            ReadSettingBoolEx(siSearchBalloon, false) && ReadSettingBoolEx(siTrayIcon, false);
        if (balloons) {
            if (m_searchText.isEmpty())
                PostAgentMessage(kSearchEndedMessage, {});
            else
                PostAgentMessage(kSearchingMessage, TranslateFormat("Searching for %s...", {m_searchText}));
        }
        TLmPopupList::Instance().CancelMode();
        BringBrowserForward();
        if (!m_searchText.isEmpty())
            m_searchTimer->start(1);
        return;
    }
    const TPopupPage page{m_pageUrl, m_source, m_canReport, m_browserKind, m_isIE};
    const bool found = m_model.BuildSearchResults(m_vault, page, m_searchText);
    // Nothing found is told by a balloon in place of the menu. If the tray icon is off or the
    // message cannot be posted, the code goes on to Show with what the model holds.
    if (!found && ReadSettingBoolEx(siTrayIcon, false) &&
        PostAgentMessage(kNothingFoundMessage, TranslateFormat("No items found for %s...", {m_searchText})))
        return;
    Show();
}

// Sends text to the agent's window as a global atom, with the length of the text in wParam. Text
// beyond the atom limit is cut first, so the length matches what was stored. Empty text goes as
// length 0 and atom 0.
bool TLmPopup4::PostAgentMessage(quint32 message, const QString& text)
{
    if (Services.PostAgentMessage)
        return Services.PostAgentMessage(message, text);
    const HWND agent = FindWindow(QStringLiteral("TFrmLmAgent"));
    if (!agent)
        return false;
    const QString shown = text.left(kMaxAtomNameLength);
    const ATOM atom = shown.isEmpty() ? ATOM(0) : GlobalAddAtom(shown);
    if (PostMessage(agent, message, WPARAM(shown.size()), LPARAM(atom)))
        return true;
    // The message did not go out, so no receiver will take the atom over and it is deleted here.
    if (atom)
        GlobalDeleteAtom(atom);
    return false;
}

void TLmPopup4::BringBrowserForward()
{
    if (Services.BringBrowserForward)
        Services.BringBrowserForward();
}

// Runs `show` between BeginModal and EndModal; the guard calls EndModal even when `show` throws.
void TLmPopup4::Modal(const std::function<void()>& show)
{
    if (BeginModal)
        BeginModal(this);
    struct TEnd
    {
        TLmPopup4& popup;
        ~TEnd()
        {
            if (popup.EndModal)
                popup.EndModal(&popup);
        }
    } end{*this};
    show();
}

// Joins the distribution's name with the kernel release, as in "Foo 1.2 (6.1.0)". If one of the
// two cannot be read the other stands alone, and if both fail the text is empty.
QString OsVersionText(const QString& osReleaseFile)
{
    QString text = ReadOsRelease(osReleaseFile);
    utsname name{};
    if (uname(&name) == 0) {
        const QString release = QString::fromLocal8Bit(name.release);
        text = text.isEmpty() ? release : text + QStringLiteral(" (") + release + u')';
    }
    return text;
}

} // namespace lm
