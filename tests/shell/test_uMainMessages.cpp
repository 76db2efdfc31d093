// The main window's message table through the window-message stand-in, the pending argument,
// share links made independently in python, the help request decoded in python, the item
// count of vault folders, and the unlock hand-over to a stand-in agent beside the program.
#include "foundation/uBase64.h"
#include "foundation/uByteStrings.h"
#include "foundation/uChilkat.h"
#include "foundation/uConstants.h"
#include "foundation/uLmCrypt3.h"
#include "foundation/uSecret.h"
#include "foundation/uSettings.h"
#include "foundation/uShellServices.h"
#include "platform/vcl/VclMessages.h"
#include "platform/win/WinTextPassing.h"
#include "shell/uIntegrationApi.h"
#include "shell/uMainMessages.h"
#include "shell/uSecondInstance.h"
#include "shell/uShareText.h"
#include "tests/platform/PrivateRuntime.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vault/uFileCache4.h"
#include "vault/uItemFactory.h"
#include "vault/uKeychainFormat.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <future>
#include <unistd.h>
#include <zlib.h>

namespace lm {
namespace {

using test::TPrivateRuntime;

// MakeVault locks the test vaults with this password, AgentLockRows seals it as the agent would,
// and the hand-over test expects the stub agent to write it out as "password correct horse".
const QString kPassword = QStringLiteral("correct horse");

// Answers the shell questions from plain fields, so a test can change an answer between two
// messages. Whatever is not overridden here falls through to TNullShellIntegration.
class TFakeServices : public TNullShellIntegration
{
  public:
    bool Suspended = false;
    // The value 1 counts as the idle lock being on and 6 does not: RefreshActivityAndSmallMessages
    // expects one reset for the first and none for the second.
    int AutoLockFlags = 1;
    int Resets = 0;
    bool IsSuspended() override { return Suspended; }
    int GetAutoLockFlags(bool) override { return AutoLockFlags; }
    void ResetIdle() override { ++Resets; }
    // Gives a version for generation 4 and an empty string for any other number, which lets the
    // help request test look for the Chrome entry by its exact value.
    QString GetChromeExtensionVersion(int generation) override
    {
        return generation == 4 ? QStringLiteral("4.7.1") : QString();
    }
};

// What the handlers did to the window, one line each.
class TRecordingSide : public ILmMainMessageSide
{
  public:
    // The log keeps the order of the calls, and several tests compare the whole list. Clear it
    // before a step whose calls are to be checked alone, or the calls of earlier steps are
    // compared too.
    QStringList Calls;
    bool Answer = true;
    void ShowFromMessage() override { Calls << QStringLiteral("show"); }
    void RunUpdateCheck() override { Calls << QStringLiteral("update"); }
    // Watching is wanted in all these tests, so a pause is expected to be followed by "watch 1"
    // once the work is done.
    bool IsFolderWatchWanted() override { return true; }
    void PauseFolderWatch() override { Calls << QStringLiteral("pause"); }
    void SetFolderWatchActive(bool active) override { Calls << QStringLiteral("watch %1").arg(active); }
    void RefreshAfterWrite(const QByteArray& uuid) override
    {
        Calls << QStringLiteral("refresh ") + QString::fromLatin1(uuid);
    }
    void FocusControl(WPARAM control) override { Calls << QStringLiteral("focus %1").arg(control); }
    void ShowIconSummary() override { Calls << QStringLiteral("icons"); }
    void RepaintCategories() override { Calls << QStringLiteral("repaint"); }
    void ShowItemInAll(const QByteArray& uuid) override
    {
        Calls << QStringLiteral("item ") + QString::fromLatin1(uuid);
    }
    void SearchInAll(const QString& text) override { Calls << QStringLiteral("search ") + text; }
    void OpenUrl(const QString& url) override { Calls << QStringLiteral("url ") + url; }
    void Warn(const QString& text) override { Calls << QStringLiteral("warn ") + text; }
    // The question is logged before the answer is given, so a declined import leaves an "ask" line
    // as well. Set Answer to false to decline.
    bool Confirm(const QString& text) override
    {
        Calls << QStringLiteral("ask ") + text;
        return Answer;
    }
    void ShowError(const QString& text) override { Calls << QStringLiteral("error ") + text; }
};

// Sent from another thread, as another program sends it, while this thread's loop runs.
LRESULT Send(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return test::SendFromAnotherThread(window, msg, wParam, lParam);
}

// Polls the condition and runs this thread's event loop for 10 ms between two looks, so work that
// finishes through events can go on meanwhile. The condition is tested before the clock, so one
// that already holds returns true without waiting; after ms milliseconds the result is false.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Holds what the message tables work on. A test makes its TLmMainMessages as a local over m_vault
// and m_side, so the table is gone before these members are destroyed.
class MainMessagesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs with paths below a
        // folder that was not created. TearDown still runs.
        ASSERT_TRUE(m_dir.isValid());
        auto services = std::make_unique<TFakeServices>();
        // The raw pointer is taken before the move, since services is null afterwards. It is for
        // changing the answers while the services are installed; TearDown replaces them, and
        // m_services must not be used after that.
        m_services = services.get();
        SetShellIntegration(std::move(services));
        // With the setting off, the tests that call LockChanged for another reason do not involve
        // an agent. HandOverReachesOnlyTheAgentBesideUs turns it on for itself.
        WriteSettingBool(siGlobalUnlock, false);
        m_vault.SetLockSound(nullptr);
        m_vault.SetAgentLink(nullptr);
    }
    void TearDown() override
    {
        // Windows of tests running beside this one read the setting when they close.
        WriteSettingBool(siGlobalUnlock, false);
        SetShellIntegration(nullptr);
    }

    // Makes a vault below the test's own temporary folder and returns its path. Names have to
    // differ within one test. The check is an EXPECT because gtest's ASSERT macros need a function
    // returning void, so a failed creation is reported and the path is still returned.
    QString MakeVault(const QString& name, int items = 0)
    {
        const QString folder = m_dir.filePath(name);
        EXPECT_TRUE(test::MakeTestVault(folder, kPassword, items));
        return folder;
    }
    // A failed ASSERT leaves this helper, not the test that called it: the test goes on with a
    // vault that is still locked and its later checks fail as well.
    void OpenUnlocked(const QString& folder)
    {
        m_vault.Open(folder);
        ASSERT_TRUE(m_vault.Unlock(NewSecureStringW(kPassword)));
    }
    // A login made in another vault, as its share record.
    QString ForeignItemJson(const QString& title)
    {
        TKeychain other;
        other.SetLockSound(nullptr);
        other.SetAgentLink(nullptr);
        // The counter gives each call a folder of its own, Other1, Other2 and so on, so a test can
        // ask for several foreign items, each from a separate vault.
        other.Open(MakeVault(QStringLiteral("Other%1.lmvault").arg(++m_others)));
        EXPECT_TRUE(other.Unlock(NewSecureStringW(kPassword)));
        TLmLoginFactory factory(&other, {}, QStringLiteral("https://bank.example/"), title);
        EXPECT_NE(factory.Item(), nullptr);
        EXPECT_TRUE(factory.Commit());
        return BuildShareText(*factory.Item(), false);
    }

    QTemporaryDir m_dir;
    TFakeServices* m_services = nullptr;
    TKeychain m_vault;
    TRecordingSide m_side;
    int m_others = 0;
};

// Sends one argument of each kind through the real window procedure while the vault is locked, and
// checks the answer, the argument left waiting and the open vault. The order of the rows counts:
// the first one switches to the second vault, and the later rows expect to find it there.
TEST_F(MainMessagesTest, ArgumentMessageRowsThroughTheWindow)
{
    const TPrivateRuntime runtime;
    const QString first = MakeVault(QStringLiteral("First.lmvault"));
    const QString second = MakeVault(QStringLiteral("Second.lmvault"));
    WriteSettingString(siLocation, first);
    m_vault.Open(first);
    m_vault.Lock(5);
    TLmMainMessages table(m_vault, m_side);
    TFormMessages window(QStringLiteral("TFrmLmMainTest"));
    table.Install(window);
    ASSERT_TRUE(window.Handle());
    const QString item = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    // clang-format off
    const struct { QString text; LRESULT answer; QString pending; bool opened; } rows[] = {
        {second, 1, {}, true},                                              // kind 1: a vault
        {QStringLiteral("lockmere://share/1?d=abc"), 0, QStringLiteral("lockmere://share/1?d=abc"), false},
        {item, 0, item, false},                                             // kind 3 waits while locked
        {QStringLiteral("lockmere://search/abc"), 0, QStringLiteral("lockmere://search/abc"), false},
        {QStringLiteral("lockmere-help://x"), 0, {}, false},               // kind 5 runs at once
        {QStringLiteral("no argument at all"), 0, {}, false},
    };
    // clang-format on
    for (const auto& row : rows) {
        // Empties the pending argument left by the row before. Without this, the help row, which
        // expects nothing pending, would follow directly on the search row, which leaves its link
        // waiting.
        table.OpenSharedText({});
        const QByteArray bytes = row.text.toUtf8();
        // The text travels as a global atom in lParam, with its length in UTF-8 bytes in wParam.
        // Take the length from the encoded bytes, not from the QString, as the two differ for text
        // outside ASCII.
        const ATOM atom = StringToGlobalAtom(bytes);
        EXPECT_EQ(Send(window.Handle(), WM_LM_ARGUMENT, WPARAM(bytes.size()), LPARAM(atom)), row.answer)
            << row.text.toStdString();
        EXPECT_EQ(table.PendingArgument(), row.pending) << row.text.toStdString();
        // Only kind 1 opens a vault; it stays open for the later rows.
        if (row.opened)
            EXPECT_EQ(m_vault.Path(), second);
        else
            EXPECT_EQ(m_vault.Path(), &row == &rows[0] ? first : second);
        EXPECT_TRUE(m_vault.IsLocked());
    }
    // The vault of kind 1 is for this run only: the stored location stays.
    EXPECT_EQ(ReadSettingString(siLocation), second);
    // The calls are not cleared between the rows, so the last entry comes from the help row: the
    // row after it has no usable argument and records nothing.
    EXPECT_TRUE(m_side.Calls.last().startsWith(QLatin1String("url https://lockmere.example/contact/?d=")));
    // No text at all.
    EXPECT_EQ(Send(window.Handle(), WM_LM_ARGUMENT, 0, 0), 0);
}

// The agent serves the stored location: a vault opened for one run becomes it once unlocked.
TEST_F(MainMessagesTest, AVaultOpenedForOneRunIsTheLocationOnceUnlocked)
{
    const TPrivateRuntime runtime;
    const QString first = MakeVault(QStringLiteral("Stored.lmvault"));
    const QString second = MakeVault(QStringLiteral("Opened.lmvault"));
    WriteSettingString(siLocation, first);
    m_vault.Open(first);
    m_vault.Lock(5);
    TLmMainMessages table(m_vault, m_side);
    TFormMessages window(QStringLiteral("TFrmLmMainTest"));
    table.Install(window);
    const QByteArray bytes = second.toUtf8();
    ASSERT_EQ(Send(window.Handle(), WM_LM_ARGUMENT, WPARAM(bytes.size()), LPARAM(StringToGlobalAtom(bytes))),
              1);
    // The test reports the lock state to the table itself: a null password stands for locked, the
    // password for unlocked. The vault is brought into that state before each report.
    table.LockChanged(nullptr, 5);
    // The two false arguments make a difference here. The plain read in the test above gives the
    // second vault while it is still locked; this form still gives the first one, and changes to
    // the second only after the unlock has been reported.
    EXPECT_EQ(ReadSettingString(siLocation, false, false), first) << "locked, it is this run's only";
    ASSERT_TRUE(m_vault.Unlock(NewSecureStringW(kPassword)));
    table.LockChanged(NewSecureStringW(kPassword), 5);
    EXPECT_EQ(ReadSettingString(siLocation, false, false), second);
    // Drops the cached settings, so the plain read that follows cannot be answered by a value
    // remembered from before the unlock.
    ClearSettingsCache();
    EXPECT_EQ(ReadSettingString(siLocation), second);
}

// Drives locking and unlocking by the agent's message. With lParam 0, wParam tells a lock by hand
// (0) from an automatic one (1), and only the automatic one yields to Suspended; with an atom in
// lParam, the message carries a sealed password.
TEST_F(MainMessagesTest, AgentLockRows)
{
    const TPrivateRuntime runtime;
    OpenUnlocked(MakeVault(QStringLiteral("Lock.lmvault")));
    TLmMainMessages table(m_vault, m_side);
    TFormMessages window(QStringLiteral("TFrmLmMainTest"));
    table.Install(window);
    ICrypt2 crypt = CreateChilkatCrypt();
    const ISecureStringW key = BuildMachineKey(kMachineKeyAll);
    const QByteArray sealed = EncryptSecretWithCrypt(*crypt, kPassword, key->View(), 1).toLatin1();
    // The same password as in sealed, under a different key. Because nothing else differs, the row
    // that stays locked shows that the key decides, not the text inside.
    const QByteArray foreign = EncryptSecretWithCrypt(*crypt, kPassword, u"another key", 1).toLatin1();
    // clang-format off
    const struct { bool lockedBefore; bool suspended; WPARAM w; QByteArray text; bool lockedAfter; } rows[] = {
        {false, false, 0, {}, true},        // (0,0): locked by hand
        {false, false, 1, {}, true},        // (1,0): automatic
        {false, true,  1, {}, false},       // (1,0) while a long task holds the auto-lock
        {true,  false, 0, sealed, false},   // the sealed password unlocks
        {true,  false, 0, foreign, true},   // a seal under another key does nothing
        {false, false, 0, sealed, false},   // unlocked already: discarded
    };
    // clang-format on
    for (const auto& row : rows) {
        // Brings the vault to the row's starting state only where the row before left it
        // otherwise. For example the first row ends locked and the second starts unlocked, so it
        // unlocks; the third ends unlocked and the fourth starts locked, so it locks.
        if (row.lockedBefore != m_vault.IsLocked()) {
            if (row.lockedBefore)
                m_vault.Lock(5);
            else
                ASSERT_TRUE(m_vault.Unlock(NewSecureStringW(kPassword)));
        }
        m_services->Suspended = row.suspended;
        const ATOM atom = row.text.isEmpty() ? ATOM(0) : StringToGlobalAtom(row.text);
        // A row with text sends the byte count of the seal as wParam and its own w is ignored; a
        // row without text sends w with atom 0.
        Send(window.Handle(), WM_LM_AGENTLOCK, row.text.isEmpty() ? row.w : WPARAM(row.text.size()),
             LPARAM(atom));
        EXPECT_EQ(m_vault.IsLocked(), row.lockedAfter) << row.lockedBefore << row.suspended << row.w;
    }
}

TEST_F(MainMessagesTest, RefreshActivityAndSmallMessages)
{
    const TPrivateRuntime runtime;
    OpenUnlocked(MakeVault(QStringLiteral("Small.lmvault")));
    TLmMainMessages table(m_vault, m_side);
    TFormMessages window(QStringLiteral("TFrmLmMainTest"));
    table.Install(window);
    const QByteArray uuid = "0123456789ABCDEF0123456789ABCDEF";
    // Returns the calls caused by this one message. That works because Send comes back with the
    // handler's answer, so the handler has run by the time the log is read.
    auto run = [&](UINT msg, WPARAM w, LPARAM l) {
        m_side.Calls.clear();
        Send(window.Handle(), msg, w, l);
        return m_side.Calls;
    };
    // Here the atom comes with wParam 0, unlike the argument message, which sends the length
    // along. The refresh has to be asked for before the watch is switched on again.
    EXPECT_EQ(
        run(WM_LM_RESUMEWATCH, 0, LPARAM(StringToGlobalAtom(uuid))),
        QStringList({QStringLiteral("refresh ") + QString::fromLatin1(uuid), QStringLiteral("watch 1")}));
    // Without an item the refresh is asked for all the same; an open window holds it until it has
    // closed (the main window's refill gate), never drops it.
    EXPECT_EQ(run(WM_LM_RESUMEWATCH, 0, 0),
              QStringList({QStringLiteral("refresh "), QStringLiteral("watch 1")}));
    EXPECT_EQ(run(WM_LM_PAUSEWATCH, 0, 0), QStringList{QStringLiteral("pause")});
    EXPECT_EQ(run(WM_LM_SHOW, 0, 0), QStringList{QStringLiteral("show")});
    EXPECT_EQ(run(WM_LM_UPDATECHECK, 0, 0), QStringList{QStringLiteral("update")});
    EXPECT_EQ(run(WM_LM_FOCUSCONTROL, fcSearchBox, 0), QStringList{QStringLiteral("focus 2")});
    EXPECT_EQ(run(WM_LM_ICONSUMMARY, 0, 0), QStringList{QStringLiteral("icons")});
    EXPECT_EQ(run(WM_LM_REPAINTCATEGORIES, 0, 0), QStringList{QStringLiteral("repaint")});
    // Agent activity counts only while unlocked and with the idle lock on.
    const struct
    {
        bool locked;
        int flags;
        int resets;
    } activity[] = {{false, 1, 1}, {false, 6, 0}, {true, 1, 0}};
    // The locked row stands last because nothing in the loop unlocks the vault again. The two
    // checks after the loop depend on that state.
    for (const auto& row : activity) {
        if (row.locked)
            m_vault.Lock(5);
        m_services->AutoLockFlags = row.flags;
        m_services->Resets = 0;
        run(WM_LM_AGENTACTIVITY, 0, 0);
        EXPECT_EQ(m_services->Resets, row.resets) << row.locked << row.flags;
    }
    // The vault is locked now, so the same message that gave "repaint" above gives nothing. The
    // resume message below likewise loses its refresh but still brings the watch back.
    EXPECT_EQ(run(WM_LM_REPAINTCATEGORIES, 0, 0), QStringList{});
    EXPECT_EQ(run(WM_LM_RESUMEWATCH, 0, 0), QStringList{QStringLiteral("watch 1")});
}

// Calls the table directly, without a window: an argument given while locked is kept, and one
// given while unlocked is dealt with at once, even when it leads to nothing.
TEST_F(MainMessagesTest, PendingArgumentTable)
{
    const QString folder = MakeVault(QStringLiteral("Pending.lmvault"), 1);
    m_vault.Open(folder);
    TLmMainMessages table(m_vault, m_side);
    // Locked: everything but help waits.
    table.OpenSharedText(QStringLiteral("lockmere://search/a%20b"));
    EXPECT_EQ(table.PendingArgument(), QStringLiteral("lockmere://search/a%20b"));
    EXPECT_TRUE(m_side.Calls.isEmpty());
    ASSERT_TRUE(m_vault.Unlock(NewSecureStringW(kPassword)));
    // Unlocking the vault does not search by itself here; this call takes up the waiting link. The
    // text is percent-decoded on the way, "a%20b" becoming "a b", and the pending argument is then
    // empty.
    table.ProcessPendingArgument();
    EXPECT_EQ(m_side.Calls, QStringList{QStringLiteral("search a b")});
    EXPECT_TRUE(table.PendingArgument().isEmpty());
    // clang-format off
    const struct { QString text; QStringList calls; } rows[] = {
        {QStringLiteral("lockmere://search/"), {}},                          // empty search consumed
        {QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), {}},           // unknown item consumed
        {QStringLiteral("lockmere-help://x?reference=abc"), {QStringLiteral("url")}},
    };
    // clang-format on
    for (const auto& row : rows) {
        m_side.Calls.clear();
        table.OpenSharedText(row.text);
        QStringList calls = m_side.Calls;
        for (QString& call : calls)
            call = call.section(u' ', 0, 0);
        EXPECT_EQ(calls, row.calls) << row.text.toStdString();
        EXPECT_TRUE(table.PendingArgument().isEmpty()) << row.text.toStdString();
    }
}

// Gives several lines in one text, a sealed link, a broken line and plain JSON, and checks that
// one pause and one resume enclose them all, with a question for each good line.
TEST_F(MainMessagesTest, LinesImportBetweenPauseAndResume)
{
    const TPrivateRuntime runtime;
    OpenUnlocked(MakeVault(QStringLiteral("Lines.lmvault")));
    TLmMainMessages table(m_vault, m_side);
    TFormMessages window(QStringLiteral("TFrmLmMainTest"));
    table.Install(window);
    const QString link = SealShareLink(ForeignItemJson(QStringLiteral("By Link")).toUtf8());
    const QString json = ForeignItemJson(QStringLiteral("By Json"));
    // A bad line in between stops nothing; the watch comes back with the last line's item.
    table.OpenSharedText(link + QStringLiteral("\r\n{broken\r\n") + json);
    // The lines are not necessarily done when OpenSharedText returns, so the test waits for the
    // five expected calls. The exact size is asserted afterwards, which catches a surplus call and
    // keeps the indexing below within the list.
    ASSERT_TRUE(WaitFor([&] { return m_side.Calls.size() >= 5; }));
    EXPECT_TRUE(m_vault.TitleExists(u"By Link"));
    EXPECT_TRUE(m_vault.TitleExists(u"By Json"));
    ASSERT_EQ(m_side.Calls.size(), 5);
    EXPECT_EQ(m_side.Calls[0], QStringLiteral("pause"));
    EXPECT_TRUE(m_side.Calls[1].startsWith(QLatin1String("ask Add By Link")));
    EXPECT_TRUE(m_side.Calls[2].startsWith(QLatin1String("ask Add By Json")));
    EXPECT_TRUE(m_side.Calls[3].startsWith(QLatin1String("refresh ")));
    // "refresh " has 8 characters and an item identifier 32, so the entry holds exactly one
    // identifier, although two items were added.
    EXPECT_EQ(m_side.Calls[3].size(), 8 + 32);
    EXPECT_EQ(m_side.Calls[4], QStringLiteral("watch 1"));
}

TEST_F(MainMessagesTest, ItemJsonImportRefusesWhatItShould)
{
    OpenUnlocked(MakeVault(QStringLiteral("Import.lmvault")));
    TLmMainMessages table(m_vault, m_side);
    const QString json = ForeignItemJson(QStringLiteral("Bank"));
    // The import returns the identifier of the added item, or an empty array when nothing was
    // added. The refusals below are all recognised by that empty result.
    const QByteArray added = table.ImportItemJSON(json.toUtf8());
    ASSERT_FALSE(added.isEmpty());
    EXPECT_TRUE(m_vault.ItemExists(added));
    EXPECT_TRUE(m_vault.TitleExists(u"Bank"));
    EXPECT_EQ(m_side.Calls, QStringList{QStringLiteral("ask Add Bank to your Lockmere Vault?")});
    // Declined: nothing.
    m_side.Answer = false;
    EXPECT_TRUE(table.ImportItemJSON(ForeignItemJson(QStringLiteral("Declined")).toUtf8()).isEmpty());
    EXPECT_FALSE(m_vault.TitleExists(u"Declined"));
    m_side.Answer = true;
    // An item the vault holds already is refused with a warning.
    m_side.Calls.clear();
    // This item is made in m_vault itself, so its share text names an identifier the vault holds.
    // The warning comes in place of the question: the user is not asked about an item that cannot
    // be added.
    TLmLoginFactory own(&m_vault, {}, {}, QStringLiteral("Mine"));
    ASSERT_TRUE(own.Commit());
    const QString mine = BuildShareText(*own.Item(), false);
    EXPECT_TRUE(table.ImportItemJSON(mine.toUtf8()).isEmpty());
    EXPECT_EQ(m_side.Calls,
              QStringList{QStringLiteral("warn An item named Mine already exists in your Lockmere Vault.")});
    // Kinds without an item class and identifiers that cannot name a file import nothing.
    const QString uuid = QString::fromLatin1(CachedItemUuid(json.toUtf8()));
    // The replacements below need the real identifier. With an empty one, QString::replace would
    // insert the new text between all characters and the rows would no longer test the identifier.
    ASSERT_EQ(uuid.size(), 32);
    // The kind of a text without category codes comes from its type name.
    QString typed = json;
    // The keys are renamed, not cut out, so the text stays valid JSON while the import no longer
    // finds a category under either name.
    typed.replace(QStringLiteral(R"("category":")"), QStringLiteral(R"("xcategory":")"));
    typed.replace(QStringLiteral(R"("categoryUUID":")"), QStringLiteral(R"("xcategoryUUID":")"));
    // Puts a type name in front of the other fields: typed.mid(1) drops the opening brace, which
    // the new beginning supplies, so {"a":1} becomes {"typeName":"X","a":1}. The arg call applies
    // to the first literal alone, so percent signs in the item's text are left as they are.
    auto ofType = [&](const char* type) {
        return QStringLiteral(R"({"typeName":"%1",)").arg(QLatin1String(type)) + typed.mid(1);
    };
    // The text still carries the identifier of the Bank item imported at the start of this test,
    // and the import is expected to succeed again; the refusal as a duplicate applied to the item
    // made in this vault.
    EXPECT_FALSE(table.ImportItemJSON(ofType("webforms.WebForm").toUtf8()).isEmpty());
    const struct
    {
        QString text;
        const char* why;
    } bad[] = {
        {ofType("system.folder.Regular"), "kind 9"},
        {QString(json).replace(uuid, QStringLiteral("../../etc/passwd0123456789ABCDEF01")), "path"},
        {QString(json).replace(uuid, uuid.left(31)), "short id"},
    };
    // The calls must stay empty too: these texts are refused before any question or warning
    // reaches the user.
    for (const auto& row : bad) {
        m_side.Calls.clear();
        EXPECT_TRUE(table.ImportItemJSON(row.text.toUtf8()).isEmpty()) << row.why;
        EXPECT_TRUE(m_side.Calls.isEmpty()) << row.why;
    }
    EXPECT_TRUE(table.ImportItemJSON("not json").isEmpty());
}

// Seals gzip data as a share link would carry it.
QString SealPacked(const QByteArray& packed)
{
    Crypt2 crypt;
    // Encrypts the bytes as given, without compressing them first. That lets a test put into a
    // link what SealShareLink would not: plain JSON, or a gzip stream built by hand.
    const QByteArray sealed =
        TLmCrypt3::EncryptToBinary(crypt, packed, 256, MakePassword(GetShareLinkPassword(), peCommaBytes));
    // Base64 can contain +, / and =, which have meanings of their own in a link, so the text is
    // percent-encoded before it follows the prefix.
    return QString::fromLatin1(ShareLinkPrefix) +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(Base64Encode(sealed))));
}

// gzip of `mebibytes` MiB of zeros: one fully flushed block of a MiB of zeros, which starts
// afresh, repeated; the bomb is small and quick to make.
QByteArray GzipZeros(int mebibytes)
{
    z_stream stream{};
    // Adding 16 to the window size of 15 makes zlib write a gzip header in place of its own.
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    // Makes one deflate call over the given input and returns the bytes it produced. The output
    // buffer of one MiB is ample, as a MiB of zeros shrinks to a small fraction of that; input
    // that does not fit would be cut off here.
    auto run = [&](const QByteArray& in, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        stream.avail_in = uInt(in.size());
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        deflate(&stream, flush);
        return buffer.left(buffer.size() - qsizetype(stream.avail_out));
    };
    QByteArray out = run({}, Z_FULL_FLUSH); // the header
    // A full flush ends on a byte boundary and forgets the earlier data, so the block refers to
    // nothing before it. It can therefore be compressed once and appended as often as wanted.
    const QByteArray block = run(zeros, Z_FULL_FLUSH);
    uLong crc = crc32(0, nullptr, 0);
    for (int i = 0; i < mebibytes; ++i) {
        out += block;
        // The checksum in a gzip trailer covers the unpacked data, so it has to advance by a whole
        // MiB of zeros for each copy of the block.
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), uInt(zeros.size()));
    }
    deflateEnd(&stream);
    out += QByteArray::fromHex("0300"); // the last, empty block
    // The trailer holds the unpacked size modulo 2^32. Widening to 64 bits first avoids
    // overflowing int from 2048 MiB on; 1024 MiB gives 2^30, which fits unchanged.
    const quint32 size = quint32(qint64(mebibytes) << 20);
    // Writes the checksum and then the size, both with the lowest byte first, as gzip has it. A
    // size of 2 MiB, 0x00200000, becomes 00 00 20 00.
    for (const quint32 value : {quint32(crc), size})
        for (int shift = 0; shift < 32; shift += 8)
            out += char((value >> shift) & 0xFF);
    return out;
}

TEST_F(MainMessagesTest, ShareLinksMadeInPythonImportAsTheItem)
{
    OpenUnlocked(MakeVault(QStringLiteral("Links.lmvault")));
    TLmMainMessages table(m_vault, m_side);
    const QString json = ForeignItemJson(QStringLiteral("Python Bank"));
    // OpenSSL's salted format with MD5 EVP_BytesToKey over the key's bytes, then gzip inside.
    const char* script = R"(
import sys, os, gzip, hashlib, base64, urllib.parse
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import padding
key = bytes(int(b) for b in sys.argv[1].split(','))
data = gzip.compress(sys.stdin.buffer.read())
salt = os.urandom(8)
d, prev = b'', b''
while len(d) < 48:
    prev = hashlib.md5(prev + key + salt).digest()
    d += prev
padder = padding.PKCS7(128).padder()
plain = padder.update(data) + padder.finalize()
enc = Cipher(algorithms.AES(d[:32]), modes.CBC(d[32:48])).encryptor()
sealed = b'Salted__' + salt + enc.update(plain) + enc.finalize()
print('lockmere://share/1?d=' + urllib.parse.quote(base64.b64encode(sealed).decode(), safe=''))
)";
    QProcess python;
    const ISecureStringA key = GetShareLinkPassword();
    // After -c and the script, the key text is sys.argv[1]. It is a list of decimal byte values
    // with commas between them, which the script turns back into bytes.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script),
                                             QString::fromLatin1(key->Text().view().toByteArray())});
    ASSERT_TRUE(python.waitForStarted());
    python.write(json.toUtf8());
    // The script reads its standard input to the end before it seals anything. Without closing the
    // channel it would go on waiting and the test would run into the timeout.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(20000));
    const QString link = QString::fromLatin1(python.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(link.startsWith(QLatin1String(ShareLinkPrefix)))
        << python.readAllStandardError().toStdString();
    const QByteArray added = table.ImportShareLink(link);
    ASSERT_FALSE(added.isEmpty());
    EXPECT_TRUE(m_vault.TitleExists(u"Python Bank"));

    // Our own links open the same way; raw JSON that is no gzip, and a bomb, import nothing.
    EXPECT_FALSE(
        table.ImportShareLink(SealShareLink(ForeignItemJson(QStringLiteral("Ours")).toUtf8())).isEmpty());
    EXPECT_TRUE(m_vault.TitleExists(u"Ours"));
    // Correctly sealed, but the content is not gzip, so the refusal comes from the unpacking step
    // and not from decryption.
    EXPECT_TRUE(table.ImportShareLink(SealPacked(ForeignItemJson(QStringLiteral("Raw")).toUtf8())).isEmpty());
    EXPECT_FALSE(m_vault.TitleExists(u"Raw"));
    const QByteArray packed = GzipZeros(1024);
    QByteArray check;
    ASSERT_TRUE(GunzipLimited(GzipZeros(2), 2 << 20, check)); // the way the bomb is made holds
    EXPECT_EQ(check, QByteArray(2 << 20, '\0'));
    const QString bomb = SealPacked(packed);
    // The clock starts after the bomb has been built and sealed, so the limit of three seconds
    // applies to the import alone.
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(table.ImportShareLink(bomb).isEmpty());
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST(ImportableKinds, OnlyKindsWithAnItemClass)
{
    // Runs well past both ends of the range, so 0, 9, 27 and the larger numbers are checked as
    // refused along with 1 to 26 without 9 as accepted.
    for (int kind = 0; kind < 128; ++kind)
        EXPECT_EQ(IsImportableKind(kind), kind >= 1 && kind <= 26 && kind != 9) << kind;
}

TEST(GunzipLimited, StopsAtTheLimit)
{
    const QByteArray text(1000, 'a');
    const QByteArray packed = GzipCompress(text);
    QByteArray out;
    EXPECT_TRUE(GunzipLimited(packed, 1000, out));
    EXPECT_EQ(out, text);
    // The limit itself is allowed: 1000 bytes pass with a limit of 1000 and fail with 999. The
    // output still holds the result of the call before, so the check below shows that a failure
    // empties it.
    EXPECT_FALSE(GunzipLimited(packed, 999, out));
    EXPECT_TRUE(out.isEmpty());
    // The last four bytes of a gzip stream are its size field, so the compressed data and the
    // checksum are still whole here. An incomplete trailer alone has to be enough for a refusal.
    EXPECT_FALSE(GunzipLimited(packed.left(packed.size() - 4), 1000, out)); // cut short
    EXPECT_FALSE(GunzipLimited(text, 1000, out));                           // no gzip
}

TEST_F(MainMessagesTest, HelpRequestDecodesInPython)
{
    const QString folder = MakeVault(QStringLiteral("Help.lmvault"), 3);
    WriteSettingString(siLocation, folder, true);
    // The vault is opened but not unlocked, so the request, its item count included, has to be
    // built from what a locked vault can tell.
    m_vault.Open(folder);
    const QString query = BuildHelpRequestQuery(m_vault, QStringLiteral("ref-7"));
    ASSERT_TRUE(query.startsWith(QLatin1String("?d=")));
    QProcess python;
    // The query carries URL-safe base64 without padding, which python insists on. The expression
    // adds what is missing: a length of 10 gives -10 % 4 = 2 signs. mid(3) takes off the leading
    // "?d=".
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,base64,json; d=sys.argv[1]; d+='='*(-len(d)%4); "
                                 "print(json.dumps(json.loads(base64.urlsafe_b64decode(d))))"),
                  query.mid(3)});
    ASSERT_TRUE(python.waitForFinished(20000));
    const QJsonObject json = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    EXPECT_EQ(json[QStringLiteral("version")].toInt(), 1);
    EXPECT_FALSE(json[QStringLiteral("appVersion")].toString().isEmpty());
    EXPECT_EQ(json[QStringLiteral("mask")].toString(), QStringLiteral("ref-7"));
    const QJsonObject device = json[QStringLiteral("device")].toObject();
    EXPECT_EQ(device[QStringLiteral("name")].toString(), ComputerName());
    EXPECT_FALSE(device[QStringLiteral("os")].toString().isEmpty());
    const QJsonObject opx = json[QStringLiteral("opx")].toObject();
    // The version is the one TFakeServices gives for generation 4. A browser without a version
    // must be left out of the object altogether, not listed with an empty text.
    EXPECT_EQ(opx[QStringLiteral("Chrome")].toString(), QStringLiteral("4.7.1"));
    EXPECT_FALSE(opx.contains(QStringLiteral("Firefox")));
    const QJsonObject vault = json[QStringLiteral("standaloneVaults")].toArray().first().toObject();
    EXPECT_EQ(vault[QStringLiteral("path")].toString(), folder);
    EXPECT_EQ(vault[QStringLiteral("items")].toInt(), 3);
    EXPECT_EQ(vault[QStringLiteral("uuid")].toString().size(), 32);
}

TEST_F(MainMessagesTest, StandaloneItemCountSkipsCopiesAndStrangers)
{
    const QString lmvault = MakeVault(QStringLiteral("Count.lmvault"), 3);
    EXPECT_EQ(CountStandaloneVaultItems(lmvault), 3);
    const QStringList bands =
        QDir(lmvault + QStringLiteral("/default")).entryList({QStringLiteral("band_*.js")});
    // Stops the test if the pattern matched nothing, since first() on an empty list is not
    // allowed.
    ASSERT_FALSE(bands.isEmpty());
    // The copy holds the same items as the real band file, so counting it would raise the result
    // above 3. Its name alone, with the added " (1)", has to keep it out.
    QFile::copy(lmvault + QStringLiteral("/default/") + bands.first(),
                lmvault + QStringLiteral("/default/band_0 (1).js"));
    EXPECT_EQ(CountStandaloneVaultItems(lmvault), 3);

    const QString terva = MakeVault(QStringLiteral("Count.tervakeychain"), 2);
    EXPECT_EQ(CountStandaloneVaultItems(terva), 2);
    const QString data = terva + QStringLiteral("/data/default/");
    const QStringList items = QDir(data).entryList({QStringLiteral("*.lockmere")});
    ASSERT_FALSE(items.isEmpty());
    // Both added files have a well-formed name of 32 hexadecimal digits, so the name does not give
    // them away. One holds an item that belongs to another file name, the other no item at all;
    // counting either would give more than 2.
    QFile::copy(data + items.first(), data + QStringLiteral("00000000000000000000000000000000.lockmere"));
    test::WriteAll(data + QStringLiteral("11111111111111111111111111111111.lockmere"), "{}");
    EXPECT_EQ(CountStandaloneVaultItems(terva), 2);
    EXPECT_EQ(CountStandaloneVaultItems(m_dir.filePath(QStringLiteral("gone.lmvault"))), 0);
}

// The marks of a conflicted copy are looked for in the item files' names; a vault may be named
// with them as any other folder.
TEST_F(MainMessagesTest, StandaloneItemCountOfAVaultNamedWithBracketsOrADash)
{
    // The names cover both vault formats and both kinds of mark, brackets and a dash. Each vault
    // holds two items, and a result of 0 would mean that the folder's own name had been searched
    // for the marks.
    for (const char* name : {"Work (old).lmvault", "Home - shared.tervakeychain", "A(b).tervakeychain"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CountStandaloneVaultItems(MakeVault(QString::fromUtf8(name), 2)), 2);
    }
}

TEST(AgentHandOver, OwnAgentRule)
{
    // The facts are the user id, the program's path, its signer and whether others can change the
    // file. Without a signer of our own, the peer needs the same user, our folder, the expected
    // file name and a file others cannot change. With one, the same user and the same signer are
    // enough, and the path and the last fact no longer count.
    const TProgramFacts unsignedSelf{1000, QStringLiteral("/opt/lm/TervaLockmere"), {}, false};
    const TProgramFacts signedSelf{1000, QStringLiteral("/opt/lm/TervaLockmere"), QStringLiteral("Tervalon"),
                                   false};
    // clang-format off
    const struct { TProgramFacts peer; TProgramFacts self; bool own; } rows[] = {
        {{1000, QStringLiteral("/opt/lm/TervaLmAgent"), {}, false}, unsignedSelf, true},
        {{1000, QStringLiteral("/tmp/TervaLmAgent"), {}, false}, unsignedSelf, false},      // another folder
        {{1001, QStringLiteral("/opt/lm/TervaLmAgent"), {}, false}, unsignedSelf, false},   // another user
        {{1000, QStringLiteral("/opt/lm/TervaLmAgent"), {}, true}, unsignedSelf, false},    // others can change it
        {{1000, QStringLiteral("/opt/lm/Other"), {}, false}, unsignedSelf, false},
        {{1000, QStringLiteral("/x/TervaLmAgent"), QStringLiteral("Tervalon"), true}, signedSelf, true},
        {{1000, QStringLiteral("/opt/lm/TervaLmAgent"), {}, false}, signedSelf, false},     // unsigned peer
        {{1000, QStringLiteral("/x/A"), QStringLiteral("Mallory"), false}, signedSelf, false},
        {{1001, QStringLiteral("/x/A"), QStringLiteral("Tervalon"), false}, signedSelf, false},
        {{1000, {}, {}, false}, unsignedSelf, false},                                        // unreadable
    };
    // clang-format on
    for (const auto& row : rows)
        EXPECT_EQ(IsOwnAgent(row.peer, row.self, u"TervaLmAgent"), row.own) << row.peer.Path.toStdString();
}

TEST_F(MainMessagesTest, HandOverReachesOnlyTheAgentBesideUs)
{
    const TPrivateRuntime runtime;
    OpenUnlocked(MakeVault(QStringLiteral("HandOver.lmvault")));
    WriteSettingBool(siGlobalUnlock, true);
    const QString stub = QStringLiteral(LM_AGENT_STUB);
    // Copies the stub under the agent's real name, because the rule compares file names as well as
    // folders. The permissions are set for the owner alone, so the copy does not fail for being
    // open to changes by others.
    auto install = [&](const QString& folder) {
        QDir().mkpath(folder);
        const QString agent = folder + QStringLiteral("/TervaLmAgent");
        EXPECT_TRUE(QFile::copy(stub, agent));
        QFile::setPermissions(agent,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return agent;
    };
    const QString own = m_dir.filePath(QStringLiteral("bin"));
    install(own);
    test::WriteAll(own + QStringLiteral("/TervaLockmere"), "program");
    const struct
    {
        QString agent;
        QByteArray heard;
    } rows[] = {
        {own + QStringLiteral("/TervaLmAgent"), "password " + kPassword.toUtf8() + '\n'},
        {install(m_dir.filePath(QStringLiteral("elsewhere"))), ""},
    };
    int run = 0;
    for (const auto& row : rows) {
        const QString out = m_dir.filePath(QStringLiteral("heard%1").arg(++run));
        QProcess agent;
        agent.start(row.agent, {out});
        // The stub creates the .ready file once it has started listening. Handing over sooner
        // could find no agent, and the first row would fail for a reason that has nothing to do
        // with the rule.
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(out + QStringLiteral(".ready")); }))
            << row.agent.toStdString();
        TLmMainMessages table(m_vault, m_side);
        // Names a program in the bin folder as our own in place of the running test program, so
        // "beside us" means bin, where the first row's agent lies and the second row's does not.
        table.SetOwnProgram(own + QStringLiteral("/TervaLockmere"));
        table.LockChanged(NewSecureStringW(kPassword), 5);
        // A fixed wait, since the second row expects that nothing arrives and there is no event to
        // wait for. A file that does not exist counts as nothing heard.
        QTest::qWait(400);
        EXPECT_EQ(QFile::exists(out) ? test::ReadAll(out) : QByteArray(), row.heard)
            << row.agent.toStdString();
        // A lock reaches any agent window: it carries nothing.
        m_vault.Lock(5);
        table.LockChanged(nullptr, 5);
        // For the agent elsewhere this also shows that it was running and could be reached, so its
        // silence before was a refusal to hand over the password and not a missing listener.
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(out) && test::ReadAll(out).endsWith("lock 0\n"); }));
        ASSERT_TRUE(m_vault.Unlock(NewSecureStringW(kPassword)));
        // The agent has to be gone before the next row starts its own, or two would be running and
        // the message could reach the wrong one.
        agent.kill();
        agent.waitForFinished();
    }
}

} // namespace
} // namespace lm
