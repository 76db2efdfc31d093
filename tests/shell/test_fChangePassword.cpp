// The master-password dialog's OK rule and meters, the change sequence over fakes, and real
// changes of both formats, where the old password must unlock first.
#include "foundation/uExceptions.h"
#include "shell/fChangePassword.h"
#include "shell/uChangePassword.h"
#include "shell/uNewVault.h"
#include "tests/support/TestSupport.h"
#include "ui/uEdit.h"
#include "ui/uStrengthBar.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uVaultFolder.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Checks the OK rule as a plain function, without a dialog: the entries must match exactly, must
// hold more than blanks, and the old password must be filled in when it is asked for.
TEST(ChangePasswordRule, Table)
{
    const struct
    {
        const char* fresh;
        const char* verify;
        // When this is false the old password plays no part, so the first row passes with an empty
        // one.
        bool oldShown;
        const char* old;
        bool ok;
    } cases[] = {
        {"secret", "secret", false, "", true},
        {"secret ", "secret", false, "", false}, // a trailing blank on one side only
        {"   ", "   ", false, "", false},        // blanks only
        {"secret", "secret", true, "", false},   // the old password asked and empty
        {"secret", "secret", true, "old", true},
        {"Secret", "secret", false, "", false}, // case counts
        {"", "", false, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChangePasswordOkAllowed(QString::fromLatin1(c.fresh), QString::fromLatin1(c.verify),
                                          c.oldShown, QString::fromLatin1(c.old)),
                  c.ok)
            << c.fresh << "|" << c.verify << "|" << c.old;
}

TEST(ChangePasswordRule, BandColours)
{
    // The designed colours are Windows values: blue in the high byte, red in the low byte.
    const struct
    {
        // The scores are the two ends of each band, 0 to 10, 11 to 20, 21 to 40, 41 to 60, 61 to
        // 90 and 91 to 100, so a limit that moves by one fails a row.
        int score;
        unsigned bgr;
    } cases[] = {{0, 0x3B69B3},  {10, 0x3B69B3}, {11, 0x3B84B3}, {20, 0x3B84B3},
                 {21, 0x3A97B4}, {40, 0x3A97B4}, {41, 0x3AACB4}, {60, 0x3AACB4},
                 {61, 0x3AB394}, {90, 0x3AB394}, {91, 0x3AB359}, {100, 0x3AB359}};
    QProgressBar bar;
    for (const auto& c : cases) {
        ColourStrengthBar(&bar, c.score);
        // The style sheet wants red first, so the bytes are taken from the low end: 0x3B69B3
        // becomes rgb(179, 105, 59).
        const QString rgb = QStringLiteral("rgb(%1, %2, %3)")
                                .arg(c.bgr & 0xFF)
                                .arg((c.bgr >> 8) & 0xFF)
                                .arg((c.bgr >> 16) & 0xFF);
        EXPECT_TRUE(bar.styleSheet().contains(rgb)) << c.score << " " << bar.styleSheet().toStdString();
    }
}

TEST(ChangePasswordDialog, ModesAndOk)
{
    // With both flags set the last one decides: the dialog enters a password and does not ask for
    // an old one.
    TFrmChangePassword enter(nullptr, true, true);
    EXPECT_EQ(enter.windowTitle(), QStringLiteral("Enter Master Password"));
    EXPECT_FALSE(enter.OldShown());
    TFrmChangePassword change(nullptr, true, false);
    EXPECT_EQ(change.windowTitle(), QStringLiteral("Change Master Password"));
    EXPECT_TRUE(change.OldShown());
    EXPECT_GT(change.height(), enter.height());
    EXPECT_FALSE(change.btnOK->isEnabled());
    change.edtNew->WriteText(QStringLiteral("a much longer pass phrase"));
    change.edtVerify->WriteText(QStringLiteral("a much longer pass phrase"));
    // The new entries match, but the old password is shown and still empty, so OK stays off until
    // it is filled in below.
    EXPECT_FALSE(change.btnOK->isEnabled());
    EXPECT_GT(change.pbNew->value(), 0);
    // The tooltip repeats the bar's value as a percentage, so a value of 64 reads "64%".
    EXPECT_EQ(change.pbNew->toolTip(), QStringLiteral("%1%").arg(change.pbNew->value()));
    change.edtOld->WriteText(QStringLiteral("old"));
    EXPECT_TRUE(change.btnOK->isEnabled());
    // The password is read before ClearPasswords, which empties the edits.
    EXPECT_EQ(change.NewPassword()->Text(), QStringLiteral("a much longer pass phrase"));
    change.ClearPasswords();
    EXPECT_TRUE(change.edtNew->ReadText().isEmpty());
    EXPECT_TRUE(change.edtOld->ReadText().isEmpty());
    // The null services have no secure desktop.
    EXPECT_TRUE(change.btnNew->isHidden());
}

// What the user sees of the mismatch while typing, read from the dialog the command raised.
struct TMismatchView
{
    // Each flag starts as the opposite of what the test expects, so a dialog that never came up
    // cannot pass by accident.
    bool up = false;
    bool shownWhileDiffering = false;
    bool okWhileDiffering = true;
    QString message;
    bool shownOnceEqual = true;
    bool okOnceEqual = false;
};

// Types into the dialog the way a user does once it is up, then cancels it.
void TypeIntoPasswordDialog(TMismatchView& view)
{
    // The timer is set going before the command is called, because the command blocks in the
    // dialog's own event loop; the ticks arrive inside that loop.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, &view] {
        // Until the dialog is the active modal window the cast gives null, and the next tick tries
        // again.
        auto* dialog = qobject_cast<TFrmChangePassword*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the typing, so that no further tick can start it a second time;
        // deleteLater is used because the timer is still sending its signal.
        timer->stop();
        timer->deleteLater();
        view.up = true;
        auto* message = dialog->findChild<QLabel*>(QStringLiteral("lblMismatch"));
        // Only the change road asks for the old password. Filling it in leaves the mismatch as the
        // one reason for OK to be off.
        if (dialog->OldShown())
            QTest::keyClicks(dialog->edtOld, QStringLiteral("old"));
        QTest::keyClicks(dialog->edtNew, QStringLiteral("correct horse"));
        // The two calls make "correct horsx", as long as "correct horse" but with another last
        // letter. Backspace and "e" then make the entries equal.
        QTest::keyClicks(dialog->edtVerify, QStringLiteral("correct hors"));
        QTest::keyClicks(dialog->edtVerify, QStringLiteral("x"));
        view.shownWhileDiffering = message && message->isVisible();
        view.message = message ? message->text() : QString();
        view.okWhileDiffering = dialog->btnOK->isEnabled();
        QTest::keyClick(dialog->edtVerify, Qt::Key_Backspace);
        QTest::keyClicks(dialog->edtVerify, QStringLiteral("e"));
        view.shownOnceEqual = message && message->isVisible();
        view.okOnceEqual = dialog->btnOK->isEnabled();
        // Cancelling ends the modal loop, so the waiting command returns false to the test.
        QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    });
    timer->start();
}

TEST(ChangePasswordDialog, MismatchIsToldUntilThePasswordsMatch)
{
    // Both roads to the dialog: changing the open vault's password and choosing a new vault's.
    const std::function<bool()> roads[] = {
        [] {
            TKeychain vault;
            return ChangeMasterPasswordCommand(nullptr, vault);
        },
        [] {
            TKeychain vault;
            ISecureStringW password;
            QTemporaryDir dir;
            return CreateVaultWithPassword(nullptr, vault, FormatClassOfKind(0), password,
                                           dir.filePath(QStringLiteral("v")));
        },
    };
    for (std::size_t road = 0; road < std::size(roads); ++road) {
        TMismatchView view;
        // This must come before the road is taken, as nothing could type into the dialog once the
        // command blocks.
        TypeIntoPasswordDialog(view);
        EXPECT_FALSE(roads[road]()) << road; // cancelled
        ASSERT_TRUE(view.up) << road;
        EXPECT_TRUE(view.shownWhileDiffering) << road;
        EXPECT_EQ(view.message, QStringLiteral("The two new passwords do not match.")) << road;
        EXPECT_FALSE(view.okWhileDiffering) << road;
        EXPECT_FALSE(view.shownOnceEqual) << road;
        EXPECT_TRUE(view.okOnceEqual) << road;
    }
}

// Stands in for the vault's steps: calls are noted as words in Log and the answers come from the
// fields, so a test can compare the whole order of calls as one string. HasFormat is answered but
// not noted.
class TFakeSteps : public IMasterPasswordSteps
{
  public:
    bool HasFormat() override { return Format; }
    bool ProvesOldPassword(const ISecureStringW& old) override
    {
        Log << QStringLiteral("prove");
        // Only the word "old" counts as the right password; the table's "guess" row fails here.
        return old->Text() == QStringLiteral("old");
    }
    // Showing the progress is noted as "progress" and taking it down as "done".
    void ShowProgress(bool on) override { Log << (on ? QStringLiteral("progress") : QStringLiteral("done")); }
    bool BackUp() override
    {
        Log << QStringLiteral("backup");
        return BackedUp;
    }
    void WriteKeys(const ISecureStringW&, const ISecureStringW&) override
    {
        // Noted before the exception, so a failed write still shows in the log. The "done" that
        // must follow it proves that the progress is taken down even then.
        Log << QStringLiteral("write");
        if (Raise)
            throw ELockmere(QStringLiteral("disk full"));
    }
    void Lock() override { Log << QStringLiteral("lock"); }
    bool ReloadKeys() override
    {
        Log << QStringLiteral("reload");
        return Reloads;
    }
    void TellAgent() override { Log << QStringLiteral("agent"); }

    QStringList Log;
    // The defaults describe a change in which everything works; each row of the table sets all
    // four.
    bool Format = true;
    bool Raise = false;
    bool Reloads = true;
    bool BackedUp = true;
};

TEST(ChangePasswordSequence, Table)
{
    const struct
    {
        const char* name;
        bool format, raise, reloads, backedUp;
        const char* old;
        TPasswordChange result;
        // The expected calls in order, joined by blanks. Locking follows the write, the reload
        // follows the lock, and the agent is told only when the reload worked. A failed reload
        // still counts as Changed, because the new keys are already written.
        const char* log;
    } cases[] = {
        {"changed", true, false, true, true, "old", TPasswordChange::Changed,
         "prove progress backup write done lock reload agent"},
        {"raising format", true, true, true, true, "old", TPasswordChange::Failed,
         "prove progress backup write done"},
        {"wrong old password", true, false, true, true, "guess", TPasswordChange::Failed, "prove"},
        {"keys not reloaded", true, false, false, true, "old", TPasswordChange::Changed,
         "prove progress backup write done lock reload"},
        {"no format", false, false, true, true, "old", TPasswordChange::Failed, ""},
        // No safety backup and the user says No: the keys are never written.
        {"no backup, stopped", true, false, true, false, "old", TPasswordChange::Cancelled,
         "prove progress backup done"},
    };
    for (const auto& c : cases) {
        // A new object for each row, so that the log starts empty.
        TFakeSteps steps;
        steps.Format = c.format;
        steps.Raise = c.raise;
        steps.Reloads = c.reloads;
        steps.BackedUp = c.backedUp;
        QString error;
        EXPECT_EQ(RunMasterPasswordChange(steps, NewSecureStringW(QString::fromLatin1(c.old)),
                                          NewSecureStringW(QStringLiteral("new")), error),
                  c.result)
            << c.name;
        EXPECT_EQ(steps.Log.join(u' '), QString::fromLatin1(c.log)) << c.name;
        // There is an error text exactly when the change failed; a change the user stopped has
        // none.
        EXPECT_EQ(error.isEmpty(), c.result != TPasswordChange::Failed) << c.name;
    }
}

// Opens the folder with a keychain of its own, so the answer comes from what is on disk and not
// from keys that the vault under test still holds. The sound and the agent link are switched off
// for it.
bool Unlocks(const QString& folder, const QString& password)
{
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    return vault.Unlock(NewSecureStringW(password));
}

// The vault's own steps with no backup service installed: the safety backup is taken as made,
// so that no question waits for an answer.
struct TStepsWithoutBackup : TVaultPasswordSteps
{
    using TVaultPasswordSteps::TVaultPasswordSteps;
    bool BackUp() override { return true; }
};

// The parameter is the kind of vault format, so each test of this fixture runs once for each
// format.
class ChangePasswordVault : public ::testing::TestWithParam<int>
{
  protected:
    // The template root is the parent of the format's template folder. It is set through a free
    // function and would outlast the fixture, so TearDown resets it.
    void SetUp() override { SetVaultTemplateRoot(QFileInfo(TKeychainFormat3::TemplateFolder()).path()); }
    void TearDown() override { SetVaultTemplateRoot({}); }
};

TEST_P(ChangePasswordVault, NewPasswordUnlocksAndOldIsRefused)
{
    QTemporaryDir dir;
    // One keychain makes the vault and another opens it, so the vault under test has read its keys
    // from the folder.
    TKeychain maker;
    const QString folder =
        CreateVaultFolder(maker, FormatClassOfKind(GetParam()), dir.filePath(QStringLiteral("v")),
                          NewSecureStringW(QStringLiteral("first pass")));
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    ASSERT_TRUE(vault.Unlock(NewSecureStringW(QStringLiteral("first pass"))));
    TStepsWithoutBackup steps(nullptr, vault);
    QString error;
    // Whoever sits at the unlocked vault must still know its password.
    EXPECT_EQ(RunMasterPasswordChange(steps, NewSecureStringW(QStringLiteral("a guess")),
                                      NewSecureStringW(QStringLiteral("second pass")), error),
              TPasswordChange::Failed);
    EXPECT_FALSE(error.isEmpty());
    // The wrong guess is refused before anything is written or locked: the vault stays open and
    // the first password still works on disk.
    EXPECT_FALSE(vault.IsLocked());
    EXPECT_TRUE(Unlocks(folder, QStringLiteral("first pass")));
    EXPECT_EQ(RunMasterPasswordChange(steps, NewSecureStringW(QStringLiteral("first pass")),
                                      NewSecureStringW(QStringLiteral("second pass")), error),
              TPasswordChange::Changed)
        << error.toStdString();
    // The change locks the vault and loads the new keys without unlocking it again, so the user
    // has to enter the new password.
    EXPECT_TRUE(vault.IsLocked());
    EXPECT_TRUE(Unlocks(folder, QStringLiteral("second pass")));
    // A change that merely added a second password would pass the check above but fail this one.
    EXPECT_FALSE(Unlocks(folder, QStringLiteral("first pass")));
}

// The independent readers of each format, with the password.
bool PythonUnlocks(int kind, const QString& folder, const QString& password)
{
    QByteArray out;
    QByteArray err;
    // This reader gets the password as RunPython's second argument and reports in JSON, so both
    // the exit code and the "unlocked" value are checked.
    if (kind == LmVaultFormatKind) {
        const int code =
            test::RunPython({test::ScriptPath(QStringLiteral("lmvault.py")), QStringLiteral("dump"), folder},
                            password.toUtf8(), &out, &err);
        return code == 0 && QJsonDocument::fromJson(out).object().value(QStringLiteral("unlocked")).toBool();
    }
    // The other reader takes the password as an argument, in hex of its UTF-8 bytes, which keeps
    // it plain ASCII: an a with two dots becomes c3a4. Its exit code alone gives the answer.
    return test::RunPython({test::ScriptPath(QStringLiteral("tervakeychain.py")), QStringLiteral("read-keys"),
                            folder, QString::fromLatin1(password.toUtf8().toHex())},
                           {}, &out, &err) == 0;
}

TEST_P(ChangePasswordVault, IndependentReadersFollowTheChange)
{
    QTemporaryDir dir;
    TKeychain maker;
    const QString folder =
        CreateVaultFolder(maker, FormatClassOfKind(GetParam()), dir.filePath(QStringLiteral("p")),
                          NewSecureStringW(QStringLiteral("made here")));
    EXPECT_TRUE(PythonUnlocks(GetParam(), folder, QStringLiteral("made here")));
    // Shows first that the reader does refuse a wrong password; otherwise its refusal at the end
    // would prove nothing.
    EXPECT_FALSE(PythonUnlocks(GetParam(), folder, QStringLiteral("other")));
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    ASSERT_TRUE(vault.Unlock(NewSecureStringW(QStringLiteral("made here"))));
    TStepsWithoutBackup steps(nullptr, vault);
    QString error;
    // The new password has a letter outside ASCII, so the program and the reader must turn it into
    // the same bytes.
    ASSERT_EQ(RunMasterPasswordChange(steps, NewSecureStringW(QStringLiteral("made here")),
                                      NewSecureStringW(QStringLiteral("changed p\u00e4ss")), error),
              TPasswordChange::Changed);
    EXPECT_TRUE(PythonUnlocks(GetParam(), folder, QStringLiteral("changed p\u00e4ss")));
    EXPECT_FALSE(PythonUnlocks(GetParam(), folder, QStringLiteral("made here")));
}

// Two formats and two tests make four runs.
INSTANTIATE_TEST_SUITE_P(BothFormats, ChangePasswordVault, ::testing::Values(0, LmVaultFormatKind));

} // namespace
} // namespace lm
