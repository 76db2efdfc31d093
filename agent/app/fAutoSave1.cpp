/*
 * Turns the shared save window into an unlock prompt by reusing the base's title field as the
 * password box and adding a menu of recent vaults. A good password closes the window with mrOk;
 * after a failure the user may retry or cancel. Choosing another vault reopens the same TKeychain
 * object on the new path, locks it and reports the switch through OnVaultSwitched.
 */
#include "agent/app/fAutoSave1.h"

#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinTextPassing.h"
#include "ui/uEditRules.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace lm {

namespace {

// The message carries the UTF-8 length in bytes as WPARAM and the atom holding the text as LPARAM.
// Without a main window there is nobody to tell, and the call ends quietly.
void TellMainProgram(const QString& path)
{
    const HWND main = FindWindow(QStringLiteral("TFrmLmMain"));
    if (!main)
        return;
    const QByteArray text = path.toUtf8();
    const ATOM atom = StringToGlobalAtom(text);
    LRESULT result = 0;
    // The five-second limit keeps a hung main program from blocking this window for good. If the
    // send fails, the atom is read back here and the text dropped, since the receiver cannot be
    // counted on to take it.
    if (atom &&
        !SendMessageTimeout(main, LM_VAULT_SWITCHED, WPARAM(text.size()), LPARAM(atom), 5000, &result))
        GlobalAtomToString(atom, 0);
}

} // namespace

TFrmAutoSave1::TFrmAutoSave1(quintptr owner, const TJSONObject* secureContents, const QString& title,
                             const QString& urls, TKeychain* vault, TAutoSaveServices services)
    : TFrmAutoSaveBase(owner, secureContents, title, urls, vault, std::move(services)),
      OnVaultSwitched(TellMainProgram)
{
    setObjectName(QStringLiteral("FrmAutoSave1"));
    lblCaption->setText(Translate("Unlock to save this Login"));
    // The base put the login's title in this field; it has to go before the field starts taking a
    // password.
    edtTitle->clear();
    edtTitle->setEchoMode(QLineEdit::Password);
    edtTitle->setStyleSheet(QStringLiteral("lineedit-password-character: 8226"));
    // The 40 units given up hold a gap of 4 and the 36-wide menu button. Unscaled, the field now
    // ends at 375 and the button spans 379 to 415, the field's former right edge.
    edtTitle->setGeometry(edtTitle->geometry().adjusted(0, 0, -Scale(40), 0));
    btnSave->setText(Translate("Unlock"));
    btnCancel->setText(Translate("Cancel"));
    btnMRU = new QPushButton(QStringLiteral("\u25BE"), this);
    btnMRU->setObjectName(QStringLiteral("btnMRU"));
    QImage glyph = LoadResourceImage(u"Vault");
    if (glyph.isNull())
        glyph = LoadResourceImage(u"toolbar-vault");
    if (!glyph.isNull())
        btnMRU->setIcon(
            QIcon(QPixmap::fromImage(glyph.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
    btnMRU->setGeometry(edtTitle->x() + edtTitle->width() + Scale(4), edtTitle->y() - 1, Scale(36),
                        edtTitle->height() + 2);
    pmMRU = new QMenu(this);
    pmMRU->setObjectName(QStringLiteral("pmMRU"));
    connect(btnMRU, &QPushButton::clicked, this, [this] {
        // Refilled at each click, so the menu reflects a switch or a removed vault since it was
        // last open.
        FillMRU();
        pmMRU->popup(btnMRU->mapToGlobal(QPoint(0, btnMRU->height())));
    });
    connect(btnSave, &QPushButton::clicked, this, [this] { UnlockVault(); });
    const int buttonsTop = height() - Scale(36);
    btnIgnore->setGeometry(Scale(70), buttonsTop, Scale(140), Scale(26));
    btnCancel->setGeometry(Scale(250), buttonsTop, Scale(80), Scale(26));
    btnSave->setGeometry(Scale(335), buttonsTop, Scale(80), Scale(26));
    FormCreated();
}

// A missing vault is reported in the same way as a wrong password. The modal result is set before
// close, so the caller finds it once the window is gone.
bool TFrmAutoSave1::UnlockVault()
{
    TKeychain* vault = Vault();
    QString typed = edtTitle->text();
    const ISecureStringW password = NewSecureStringW(typed);
    typed.fill(QChar(0));
    // The box's own copy goes too, whether the unlock succeeds or not.
    edtTitle->setText(QString(edtTitle->text().size(), QChar(0)));
    edtTitle->clear();
    if (vault && vault->Unlock(password)) {
        SetModalResult(mrOk);
        close();
        return true;
    }
    const QString vaultName = Translate("Lockmere Vault");
    const auto answer =
        Box(QMessageBox::Critical, Translate("Unable to unlock %s").replace(QStringLiteral("%s"), vaultName),
            Translate("Your %s could not be unlocked with the password you provided. Please verify "
                      "the password and try again.")
                .replace(QStringLiteral("%s"), vaultName),
            QMessageBox::Retry | QMessageBox::Cancel);
    // The field was emptied above, so a retry starts from a blank box.
    if (answer == QMessageBox::Retry) {
        edtTitle->selectAll();
        edtTitle->setFocus();
    } else {
        SetModalResult(mrCancel);
        close();
    }
    return false;
}

void TFrmAutoSave1::FillMRU()
{
    pmMRU->clear();
    QStringList vaults = LoadRecentVaults();
    const QString open = Vault() ? Vault()->Path() : QString();
    if (!open.isEmpty()) {
        // The open vault is taken out whatever its letter case and put back in front, so it
        // appears once, even if the recent list lacks it. With C:\A and C:\B recent and c:\b open,
        // the menu reads c:\b (checked), C:\A.
        vaults.removeIf([&](const QString& path) { return path.compare(open, Qt::CaseInsensitive) == 0; });
        vaults.prepend(open);
    }
    for (const QString& path : vaults) {
        QAction* action = pmMRU->addAction(DoubleAmpersands(path));
        action->setCheckable(true);
        action->setChecked(path.compare(open, Qt::CaseInsensitive) == 0);
        // The path is captured by value because the action outlives this loop's list.
        connect(action, &QAction::triggered, this, [this, path] { SwitchVault(path); });
    }
}

void TFrmAutoSave1::SwitchVault(const QString& path)
{
    TKeychain* vault = Vault();
    if (!vault || path.compare(vault->Path(), Qt::CaseInsensitive) == 0)
        return;
    // A read-only folder is accepted too. For other states the user sees the reason, the entry
    // leaves the recent list, and the open vault stays as it was.
    const TVaultStatus status = CheckVaultFolder(path, true);
    if (status != vcsUsable && status != vcsReadOnly) {
        QString text;
        VaultStatusMessage(status, path, text);
        Box(QMessageBox::Warning, Translate("Lockmere has encountered a problem."), text, QMessageBox::Ok);
        RemoveRecentVault(path);
        return;
    }
    WriteSettingString(siLocation, path);
    vault->Open(path);
    // The vault is locked after opening, so the user still has to give the new vault's password in
    // this window.
    vault->Lock(5);
    if (OnVaultSwitched)
        OnVaultSwitched(path);
}

} // namespace lm
