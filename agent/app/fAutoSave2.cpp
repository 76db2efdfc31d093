/*
 * Lets the user save a captured login as a new entry or over an existing one of the same site. The
 * choice in cboReplace drives the rest: ReplaceChosen loads that login's title, tags and folder
 * and adds or removes the password-only box, and LayOut then moves the rows below and resizes the
 * window. The caller gives the password through SetPassword and then SetLastPassword, as the
 * second compares against the first. Save gathers the fields and writes; on a failed write the
 * window stays open. Auto-lock is suspended from show until close.
 */
#include "agent/app/fAutoSave2.h"

#include "agent/app/uComboBoxEx.h"
#include "foundation/uFormFields.h"
#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "vault/uKeychain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>

#include <algorithm>

namespace lm {

namespace {

constexpr int kClientWidth = 425;
constexpr int kClientHeight = 233;
constexpr int kFolderKind = 9;
constexpr int kUuidRole = Qt::UserRole;

// A missing resource gives an empty icon, so the row simply shows without a picture.
QIcon SmallIcon(QStringView name)
{
    const QImage image = LoadResourceImage(name);
    return image.isNull() ? QIcon()
                          : QIcon(QPixmap::fromImage(
                                image.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

bool ByTitle(const TLmOverview& a, const TLmOverview& b)
{
    return a.Title.compare(b.Title, Qt::CaseInsensitive) < 0;
}

} // namespace

// The window deletes itself on close, so it must be created with new and not be used after it has
// closed.
TFrmAutoSave2::TFrmAutoSave2(quintptr owner, const TJSONObject* secureContents, const QString& title,
                             const QString& urls, TKeychain* vault, TAutoSaveServices services,
                             const TJSONObject* document, const QString& noeticFolder)
    : TFrmAutoSaveBase(owner, secureContents, title, urls, vault, std::move(services), document, noeticFolder)
{
    setObjectName(QStringLiteral("FrmAutoSave2"));
    setAttribute(Qt::WA_DeleteOnClose);
    cboReplace = new QComboBox(this);
    cboReplace->setObjectName(QStringLiteral("cboReplace"));
    lblTags = new QLabel(Translate("Tags:"), this);
    lblTags->setObjectName(QStringLiteral("lblTags"));
    lblTags->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edtTags = new QLineEdit(this);
    edtTags->setObjectName(QStringLiteral("edtTags"));
    lblTags->setBuddy(edtTags);
    lblFolders = new QLabel(Translate("Folder:"), this);
    lblFolders->setObjectName(QStringLiteral("lblFolders"));
    lblFolders->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cboFolders = new QComboBox(this);
    cboFolders->setObjectName(QStringLiteral("cboFolders"));
    lblFolders->setBuddy(cboFolders);
    // Has to exist before FillFolders, which sets its DefaultIndex.
    m_folderAhead = new TComboBoxEx(cboFolders);
    setTabOrder(edtTitle, cboReplace);
    setTabOrder(cboReplace, edtTags);
    setTabOrder(edtTags, cboFolders);
    setTabOrder(cboFolders, btnSave);

    // Both lists are filled before the signal is connected. Adding the first row makes it current
    // and would otherwise run ReplaceChosen on a half-built window.
    FillReplaceList();
    FillFolders();
    connect(cboReplace, &QComboBox::currentIndexChanged, this, &TFrmAutoSave2::ReplaceChosen);
    connect(btnSave, &QPushButton::clicked, this, [this] { Save(); });
    LayOut();
    // The centre is noted before FormCreated and restored after it, so a size change there does
    // not shift the window off the browser.
    const QPoint centre = geometry().center();
    FormCreated();
    move(pos() + centre - geometry().center());
}

// Covers a window destroyed without a close event. closeEvent clears the flag, so auto-lock is not
// resumed twice.
TFrmAutoSave2::~TFrmAutoSave2()
{
    if (m_autoLockSuspended && Services().resumeAutoLock)
        Services().resumeAutoLock();
}

// Row 0 carries no uuid, and that absence is what ReplaceChosen and Save take to mean a new login.
// With a locked or missing vault it is the sole row, and the list is disabled; SetPassword reads
// that disabled state as nothing to replace.
void TFrmAutoSave2::FillReplaceList()
{
    cboReplace->addItem(Translate("Create new Login"));
    if (Vault() && !Vault()->IsLocked()) {
        TLmOverviews logins;
        Vault()->GetOverviewsByTypes(KindBit(1), true, logins);
        const bool loadUrls = ReadSettingBoolEx(siMultipleURLs, false);
        for (TLmOverview& login : logins)
            if (LoginMatchesDomains(*Vault(), login, &EquivalentDomains(), loadUrls))
                cboReplace->addItem(Translate("Replace") + u' ' + login.Title, login.Uuid);
    }
    cboReplace->setEnabled(cboReplace->count() > 1);
    cboReplace->setCurrentIndex(0);
}

// Walks the tree depth first, so each folder is followed directly by its subfolders, one indent
// deeper. With top folders Work and Home, and Clients inside Work, the rows are Home (0), Work
// (0), Clients (1).
void TFrmAutoSave2::AddFolders(const QByteArray& parent, int indent, QSet<QByteArray>& seen)
{
    TLmOverviews folders;
    Vault()->GetFolderOverviews(kFolderKind, true, folders, lmLive, parent);
    std::stable_sort(folders.begin(), folders.end(), ByTitle);
    const QIcon icon = SmallIcon(u"FolderItem");
    for (const TLmOverview& folder : folders) {
        // A folder that is its own ancestor in a damaged vault is listed once.
        if (folder.Uuid.isEmpty() || seen.contains(folder.Uuid))
            continue;
        // Marked before the recursion, so a loop back to this folder ends there. The set is shared
        // by all levels.
        seen.insert(folder.Uuid);
        cboFolders->addItem(icon, folder.Title, folder.Uuid);
        cboFolders->setItemData(cboFolders->count() - 1, indent, TComboBoxEx::kIndentRole);
        AddFolders(folder.Uuid, indent + 1, seen);
    }
}

void TFrmAutoSave2::FillFolders()
{
    // Row 0 has no uuid, so saving with it selected sends an empty folder id.
    cboFolders->addItem(SmallIcon(u"Unassigned"), Translate("Unassigned"));
    if (Vault()) {
        QSet<QByteArray> seen;
        AddFolders({}, 0, seen);
    }
    cboFolders->setEnabled(cboFolders->count() > 1);
    cboFolders->setCurrentIndex(0);
    m_folderAhead->DefaultIndex = 0;
}

// Uuids are compared without regard to letter case. An empty or unlisted folder gives 0, the
// Unassigned row.
int TFrmAutoSave2::FolderIndexOf(const QByteArray& folderUuid) const
{
    if (folderUuid.isEmpty())
        return 0;
    for (int i = 1; i < cboFolders->count(); ++i)
        if (cboFolders->itemData(i, kUuidRole).toByteArray().compare(folderUuid, Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

// Places the rows from the top and the buttons from the foot; it is run again when the
// password-only box comes or goes. Unscaled, without the box, tags sit at 72 + 24 + 8 = 104,
// folders at 136 and buttons at 233 - 36 = 197. A box 20 high moves tags to 132 and makes the
// window 261 high.
void TFrmAutoSave2::LayOut()
{
    const int left = Scale(70);
    const int width = Scale(345);
    int y = Scale(72);
    cboReplace->setGeometry(left, y, width, Scale(24));
    y += Scale(24) + Scale(8);
    if (m_passwordOnly) {
        const int h = m_passwordOnly->sizeHint().height();
        m_passwordOnly->setGeometry(left, y, width, h);
        y += h + Scale(8);
    }
    lblTags->setGeometry(Scale(10), y, Scale(55), Scale(23));
    edtTags->setGeometry(left, y, width, Scale(23));
    y += Scale(23) + Scale(9);
    lblFolders->setGeometry(Scale(10), y, Scale(55), Scale(24));
    cboFolders->setGeometry(left, y, width, Scale(24));
    // Room for a failure shown earlier is counted in, or a change of login would shrink the window
    // over the message.
    int height = Scale(kClientHeight) + SaveFailureHeight();
    if (m_passwordOnly)
        height += m_passwordOnly->sizeHint().height() + Scale(8);
    // It grows and shrinks about its centre, so it stays centred over the browser as placed.
    const QPoint centre = geometry().center();
    setFixedSize(Scale(kClientWidth), height);
    move(pos() + centre - geometry().center());
    const int buttonsTop = height - Scale(36);
    btnIgnore->setGeometry(left, buttonsTop, Scale(140), Scale(26));
    btnCancel->setGeometry(Scale(250), buttonsTop, Scale(80), Scale(26));
    btnSave->setGeometry(Scale(335), buttonsTop, Scale(80), Scale(26));
    // Must come after the buttons are placed, since it measures upwards from btnSave.
    PlaceSaveFailure();
}

void TFrmAutoSave2::AddPasswordOnlyBox()
{
    if (m_passwordOnly)
        return;
    m_passwordOnly = new QCheckBox(Translate("Replace password only (keep the other fields)"), this);
    m_passwordOnly->setObjectName(QStringLiteral("chkPasswordOnly"));
    connect(m_passwordOnly, &QCheckBox::toggled, this, &TFrmAutoSave2::PasswordOnlyToggled);
    setTabOrder(cboReplace, m_passwordOnly);
    setTabOrder(m_passwordOnly, edtTags);
    // LayOut makes room by testing m_passwordOnly, so the member is set first. The explicit show
    // is needed because a child added to a visible window starts hidden.
    LayOut();
    m_passwordOnly->show();
}

void TFrmAutoSave2::RemovePasswordOnlyBox()
{
    if (!m_passwordOnly)
        return;
    delete m_passwordOnly;
    // Cleared before LayOut, which would otherwise use the deleted box.
    m_passwordOnly = nullptr;
    LayOut();
    // Deleting a checked box emits no toggled signal, so the tags and folder fields are enabled
    // again by hand.
    PasswordOnlyToggled(false);
}

void TFrmAutoSave2::PasswordOnlyToggled(bool on)
{
    edtTags->setEnabled(!on);
    // The folder list stays disabled when Unassigned is its sole row, as FillFolders left it.
    cboFolders->setEnabled(!on && cboFolders->count() > 1);
}

void TFrmAutoSave2::ReplaceChosen(int index)
{
    const QByteArray uuid = cboReplace->itemData(index, kUuidRole).toByteArray();
    TLmOverview overview;
    if (!uuid.isEmpty()) {
        // If the login can no longer be found, the fields keep their present contents.
        if (Vault() && Vault()->FindOverviewByUuid(uuid, overview, lmLive)) {
            edtTitle->setText(overview.Title);
            AddPasswordOnlyBox();
            // Tags may span lines but the field has one. The pair is replaced first, so a CR LF
            // becomes one space and not two.
            edtTags->setText(QString(overview.Tags)
                                 .replace(QStringLiteral("\r\n"), QStringLiteral(" "))
                                 .replace(u'\n', u' ')
                                 .replace(u'\r', u' '));
            cboFolders->setCurrentIndex(FolderIndexOf(overview.FolderUuid));
        }
        return;
    }
    // Back to a new login: the site's own title returns, and what came from the previous choice is
    // cleared.
    edtTitle->setText(Title());
    RemovePasswordOnlyBox();
    edtTags->clear();
    cboFolders->setCurrentIndex(0);
}

// Keeps the password and preselects the site's login that already uses it, if there is one. A null
// password becomes an empty string object, so m_password can be dereferenced elsewhere without a
// test.
void TFrmAutoSave2::SetPassword(const ISecureStringW& password)
{
    m_password = password ? password : NewSecureStringW(QStringView());
    TLmOverview found;
    if (!cboReplace->isEnabled() || !Vault() ||
        !FindLoginByPassword(*Vault(), m_password, &EquivalentDomains(), &found))
        return;
    for (int i = 1; i < cboReplace->count(); ++i)
        if (cboReplace->itemData(i, kUuidRole).toByteArray().compare(found.Uuid, Qt::CaseInsensitive) == 0) {
            // When this changes the row, ReplaceChosen runs at once and loads the title, tags and
            // folder.
            cboReplace->setCurrentIndex(i);
            break;
        }
    edtTitle->setText(found.Title);
    AddPasswordOnlyBox();
}

void TFrmAutoSave2::SetLastPassword(const TLastPassword& last)
{
    // Kept even without the box, because Save passes it on in either case.
    m_last = last;
    if (!m_passwordOnly)
        return;
    // Exact comparison: another password that only changes letter case is a new password.
    const QStringView value = m_last.Value ? m_last.Value->View() : QStringView();
    // Ticked when the last password is not empty and differs: with m_password "old1", a last value
    // of "new2" ticks the box, while "old1" leaves it clear.
    m_passwordOnly->setChecked(!value.isEmpty() && value != m_password->View());
}

bool TFrmAutoSave2::Save()
{
    // Held until the function returns, so the unlock prompt and the message boxes below run inside
    // it.
    TSaveModalSection modal(*this);
    TKeychain* vault = Vault();
    if (!vault)
        return false;
    // The lock state is read again after EnsureUnlocked reports success; a vault still locked ends
    // the save and closes the window.
    if (vault->IsLocked() && (!vault->EnsureUnlocked(Owner()) || vault->IsLocked())) {
        close();
        return false;
    }
    TSaveLoginData data;
    data.title = edtTitle->text();
    data.urls = URLs();
    data.tags = edtTags->text();
    data.folderUuid = cboFolders->currentData(kUuidRole).toByteArray();
    data.password = m_password;
    data.passwordOnly = m_passwordOnly && m_passwordOnly->isChecked();
    data.lastPassword = m_last;
    const QByteArray uuid = cboReplace->currentData(kUuidRole).toByteArray();
    QString failure;
    if (!uuid.isEmpty()) {
        data.fieldsText = FieldsText();
        m_written = ReplaceSavedLogin(*vault, uuid, data, Services().notices, &failure);
        // An empty result with no failure text means the login was not there to replace. A failure
        // text means the write went wrong and is handled below, for both replacing and creating.
        if (m_written.isEmpty() && failure.isEmpty()) {
            Box(QMessageBox::Warning, Translate("Login not found"),
                Translate("Cannot %s. Login not found.")
                    .replace(QStringLiteral("%s"), cboReplace->currentText()),
                QMessageBox::Ok);
            return false;
        }
    } else {
        data.detailsText = DetailsText();
        m_written = CreateSavedLogin(*vault, data, Services().notices, &failure);
    }
    if (!failure.isEmpty()) {
        // What was typed stays, for another try once the vault can be written.
        const bool lastGoesIn =
            data.passwordOnly && data.lastPassword.Value && IsRealPassword(data.lastPassword.Value->View());
        // The copy button should offer the password this save was about: the last one when just
        // the password was to be replaced and that value is real, otherwise m_password.
        ShowSaveFailure(failure, lastGoesIn ? data.lastPassword.Value : m_password);
        return false;
    }
    // Deletion on close is deferred to the event loop, so m_written can still be read on the next
    // line.
    close();
    return !m_written.isEmpty();
}

void TFrmAutoSave2::showEvent(QShowEvent* event)
{
    TFrmAutoSaveBase::showEvent(event);
    // A window can be shown more than once; the flag pairs one suspend with one resume.
    if (!m_autoLockSuspended && Services().suspendAutoLock) {
        Services().suspendAutoLock();
        m_autoLockSuspended = true;
    }
}

void TFrmAutoSave2::closeEvent(QCloseEvent* event)
{
    if (m_autoLockSuspended && Services().resumeAutoLock)
        Services().resumeAutoLock();
    m_autoLockSuspended = false;
    // The passwords are let go at close, without waiting for the deferred deletion. m_password
    // becomes an empty string object, not null.
    m_password = NewSecureStringW(QStringView());
    m_last = {};
    TFrmAutoSaveBase::closeEvent(event);
}

} // namespace lm
