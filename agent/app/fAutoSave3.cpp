/*
 * Asks which of the site's logins should receive a changed password and writes it there. The
 * constructor lists the matching logins in a combo box that takes the place of the base's title
 * field. The caller then hands over the new password and user name and may preselect an entry by
 * the old password. Update does the write, closing the window on success and keeping it open when
 * the write fails. Auto-lock is suspended while the window is shown.
 */
#include "agent/app/fAutoSave3.h"

#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "vault/uKeychain.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace lm {

namespace {

constexpr int kUuidRole = Qt::UserRole;

} // namespace

TFrmAutoSave3::TFrmAutoSave3(quintptr owner, const QString& title, const QString& urls, TKeychain* vault,
                             TAutoSaveServices services)
    : TFrmAutoSaveBase(owner, nullptr, title, urls, vault, std::move(services))
{
    setObjectName(QStringLiteral("FrmAutoSave3"));
    setAttribute(Qt::WA_DeleteOnClose);
    lblCaption->setText(Translate("Update this login in Lockmere?"));
    // The field is hidden, not removed: the base still owns it, its geometry places the combo box,
    // and EntryChosen writes the chosen title to it.
    edtTitle->hide();
    btnSave->setText(Translate("Update"));
    btnCancel->setText(Translate("No, Thanks"));
    cboReplace = new QComboBox(this);
    cboReplace->setObjectName(QStringLiteral("cboReplace"));
    cboReplace->setGeometry(edtTitle->geometry().adjusted(0, 0, 0, Scale(1)));
    // A locked or missing vault leaves the list empty. Each row here carries a login's uuid; there
    // is no row for a new login.
    if (vault && !vault->IsLocked()) {
        TLmOverviews logins;
        vault->GetOverviewsByTypes(KindBit(1), true, logins);
        const bool loadUrls = ReadSettingBoolEx(siMultipleURLs, false);
        for (TLmOverview& login : logins)
            if (LoginMatchesDomains(*vault, login, &EquivalentDomains(), loadUrls))
                cboReplace->addItem(login.Title, login.Uuid);
    }
    connect(cboReplace, &QComboBox::currentIndexChanged, this, &TFrmAutoSave3::EntryChosen);
    connect(btnSave, &QPushButton::clicked, this, [this] { Update(); });
    const int buttonsTop = height() - Scale(36);
    btnIgnore->setGeometry(Scale(70), buttonsTop, Scale(140), Scale(26));
    btnCancel->setGeometry(Scale(250), buttonsTop, Scale(80), Scale(26));
    btnSave->setGeometry(Scale(335), buttonsTop, Scale(80), Scale(26));
    FormCreated();
}

// Resumes auto-lock if the window goes without a close event; after a normal close the flag is
// already clear.
TFrmAutoSave3::~TFrmAutoSave3()
{
    if (m_autoLockSuspended && Services().resumeAutoLock)
        Services().resumeAutoLock();
}

// Without a match the selection stays where it was, at first the top row.
void TFrmAutoSave3::SelectLoginByPassword(const ISecureStringW& oldPassword)
{
    TLmOverview found;
    if (!Vault() || !FindLoginByPassword(*Vault(), oldPassword, &EquivalentDomains(), &found))
        return;
    for (int i = 0; i < cboReplace->count(); ++i)
        if (cboReplace->itemData(i, kUuidRole).toByteArray().compare(found.Uuid, Qt::CaseInsensitive) == 0) {
            cboReplace->setCurrentIndex(i);
            // Called directly because setCurrentIndex emits nothing when the row is already
            // current, as row 0 is after filling.
            EntryChosen(i);
            return;
        }
}

void TFrmAutoSave3::EntryChosen(int index)
{
    TLmOverview overview;
    const QByteArray uuid = cboReplace->itemData(index, kUuidRole).toByteArray();
    const bool found = !uuid.isEmpty() && Vault() && Vault()->FindOverviewByUuid(uuid, overview, lmLive);
    // Falls back to the site's title when the entry is gone or has no title of its own.
    edtTitle->setText(found && !overview.Title.isEmpty() ? overview.Title : Title());
}

bool TFrmAutoSave3::Update()
{
    TSaveModalSection modal(*this);
    TKeychain* vault = Vault();
    if (!vault)
        return false;
    if (vault->IsLocked() && (!vault->EnsureUnlocked(Owner()) || vault->IsLocked())) {
        close();
        return false;
    }
    const QByteArray uuid = cboReplace->currentData(kUuidRole).toByteArray();
    QString failure;
    // A false result has two meanings, told apart by the failure text: with text the write failed,
    // without it the login was not found. In both cases the window stays open.
    if (!ChangeSavedPassword(*vault, uuid, m_newPassword, m_userName, Domain(), Services().notices,
                             &failure)) {
        if (!failure.isEmpty()) {
            // The site has the new password already: it must not be lost with the window.
            ShowSaveFailure(failure, m_newPassword);
            return false;
        }
        Box(QMessageBox::Warning, Translate("Login not found"),
            Translate("Cannot update %s. Login not found.")
                .replace(QStringLiteral("%s"), cboReplace->currentText()),
            QMessageBox::Ok);
        return false;
    }
    close();
    return true;
}

void TFrmAutoSave3::showEvent(QShowEvent* event)
{
    TFrmAutoSaveBase::showEvent(event);
    // The base gives focus to the title field if that is visible; it is hidden here, so the list
    // takes the focus.
    cboReplace->setFocus();
    if (!m_autoLockSuspended && Services().suspendAutoLock) {
        Services().suspendAutoLock();
        m_autoLockSuspended = true;
    }
}

void TFrmAutoSave3::closeEvent(QCloseEvent* event)
{
    if (m_autoLockSuspended && Services().resumeAutoLock)
        Services().resumeAutoLock();
    m_autoLockSuspended = false;
    // Dropped only now, at close, so a retry after a failed write still has the new password.
    m_newPassword = NewSecureStringW(QStringView());
    TFrmAutoSaveBase::closeEvent(event);
}

} // namespace lm
