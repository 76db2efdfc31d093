/*
 * Tests window messages between programs and within one, with a helper process holding the far
 * window. A test starts the helper, takes the window handle from its output line and then sends or
 * posts to it; answers come back as send results, as messages to a local TMessageWindow, or as
 * output lines. Handlers of posted messages run only while this thread serves its event loop, so a
 * test must pump before it looks at what a post brought. The endpoint folder is examined too, to
 * see that dead windows leave nothing behind.
 */
#include "platform/win/WinMessageWire.h"
#include "platform/win/WinMessages.h"
#include "tests/platform/WinTestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace lm;
using lm::test::TPeer;

namespace {

// The messages the helper's window answers (see WinPeer.cpp).
constexpr UINT kAdd = WM_APP + 0x100;
constexpr UINT kCallBack = WM_APP + 0x101;
constexpr UINT kPing = WM_APP + 0x102;
constexpr UINT kPong = WM_APP + 0x103;
constexpr UINT kSenderPid = WM_APP + 0x104;
constexpr UINT kSlow = WM_APP + 0x105;

class WinMessages : public lm::test::WinSession
{
  protected:
    // Starts the helper with a window of the class and returns that window.
    HWND StartPeerWindow(const QString& className = QStringLiteral("LmPeerWindow"))
    {
        // An earlier helper, if there is one, is destroyed only after the new one has been made,
        // since the assignment comes last.
        m_peer = std::make_unique<TPeer>(QStringList{QStringLiteral("window"), className});
        // toUInt gives 0 for text that is no number, so callers assert the handle before they use
        // it.
        return HWND(m_peer->WaitForLine(QStringLiteral("ready ")).toUInt());
    }

    // Handles this program's messages until the condition holds or a few seconds passed.
    template <typename F> static bool PumpUntil(F condition)
    {
        QDeadlineTimer deadline(5000);
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Asked once more, so that a condition met by the last round of events counts even when
        // the deadline has passed.
        return condition();
    }

    std::unique_ptr<TPeer> m_peer;
};

QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    // All 256 values may occur, zero bytes included, so in a long record a transfer that stopped
    // at a zero would be seen.
    for (char& c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QString Sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST_F(WinMessages, PostAndSendReachAnotherProgram)
{
    const HWND peer = StartPeerWindow();
    ASSERT_TRUE(peer);
    EXPECT_EQ(FindWindow(QStringLiteral("LmPeerWindow")), peer);

    // The answer joins both parameters, 7 * 1000 + 42, so a lost or swapped one shows.
    EXPECT_EQ(SendMessage(peer, kAdd, 7, 42), 7042);
    EXPECT_EQ(SendMessage(peer, kSenderPid, 0, 0), LRESULT(::getpid()));
    DWORD pid = 0;
    GetWindowThreadProcessId(peer, &pid);
    EXPECT_EQ(qint64(pid), m_peer->Pid());

    TMessageWindow home(QStringLiteral("LmTestHome"));
    std::vector<TMessage> pongs;
    home.SetHandler([&](TMessage& m) {
        if (m.Msg == kPong)
            pongs.push_back(m);
    });
    // The ping carries the window to answer and a number; the pong brings that number plus one, 5
    // becoming 6.
    ASSERT_TRUE(PostMessage(peer, kPing, home.Handle().Value(), 5));
    ASSERT_TRUE(PumpUntil([&] { return !pongs.empty(); }));
    EXPECT_EQ(pongs[0].LParam, 6);
    EXPECT_FALSE(pongs[0].Sent);
    EXPECT_EQ(qint64(pongs[0].SenderPid), m_peer->Pid());
}

TEST_F(WinMessages, PostsOfProgramsThatExitAtOnceAllArrive)
{
    constexpr int kSenders = 12;
    constexpr UINT kNote = WM_APP + 0x120;
    TMessageWindow home(QStringLiteral("LmTestPostHome"));
    std::vector<LPARAM> arrived;
    home.SetHandler([&](TMessage& m) {
        if (m.Msg == kNote)
            arrived.push_back(m.LParam);
    });
    // This thread serves no messages until every sender has posted and exited.
    std::vector<std::unique_ptr<QProcess>> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.push_back(std::make_unique<QProcess>());
        senders.back()->start(lm::test::PeerPath(),
                              {QStringLiteral("post-and-exit"), QString::number(home.Handle().Value()),
                               QString::number(kNote), QString::number(100 + i)});
    }
    // waitForFinished runs no event loop, so the posts have to wait somewhere that outlives their
    // senders.
    for (const auto& sender : senders) {
        ASSERT_TRUE(sender->waitForFinished(20000));
        ASSERT_EQ(sender->exitCode(), 0);
    }
    EXPECT_TRUE(arrived.empty());
    ASSERT_TRUE(PumpUntil([&] { return arrived.size() == std::size_t(kSenders); })) << arrived.size();
    // Separate processes post in no fixed order; sorting lets the values be compared with 100 to
    // 111.
    std::sort(arrived.begin(), arrived.end());
    for (int i = 0; i < kSenders; ++i)
        EXPECT_EQ(arrived[std::size_t(i)], 100 + i);
}

TEST_F(WinMessages, CopyDataArrivesWhole)
{
    const HWND peer = StartPeerWindow();
    ASSERT_TRUE(peer);
    TMessageWindow home(QStringLiteral("LmTestHome"));
    // From one byte to 1 MiB (1 << 20 = 1048576), with an odd length beside an even one. The
    // helper returns the size as the result and prints the record's number, size and hash.
    for (const qsizetype size :
         {qsizetype(48), qsizetype(1648), qsizetype(1647), qsizetype(1), qsizetype(1 << 20)}) {
        const QByteArray record = RandomBytes(size);
        const COPYDATASTRUCT data{77, DWORD(record.size()), record.constData()};
        EXPECT_EQ(SendCopyData(peer, home.Handle(), data), size);
        EXPECT_EQ(m_peer->WaitForLine(QStringLiteral("copydata ")),
                  QStringLiteral("77 %1 %2").arg(size).arg(Sha256(record)));
    }
}

// The broker's way: the receiver answers by sending a record back to the sender's window
// while the sender still waits for its first message.
TEST_F(WinMessages, ReceiverMaySendBackWhileTheSenderWaits)
{
    const HWND peer = StartPeerWindow();
    ASSERT_TRUE(peer);
    TMessageWindow reply(QStringLiteral("LmTestReply"));
    QByteArray received;
    reply.SetHandler([&](TMessage& m) {
        if (m.Msg == WM_COPYDATA && m.CopyData->cbData == 1648) {
            // lpData is valid only while the message is handled, so the bytes are copied out.
            received = QByteArray(static_cast<const char*>(m.CopyData->lpData), m.CopyData->cbData);
            m.Result = 1;
        }
    });
    // The send must keep serving this thread's windows while it waits; if it did not, both
    // programs would wait for each other. The 9 comes back as the first byte of the record.
    EXPECT_EQ(SendMessage(peer, kCallBack, reply.Handle().Value(), 9), 2);
    ASSERT_EQ(received.size(), 1648);
    EXPECT_EQ(received[0], char(9));
}

TEST_F(WinMessages, SendTimesOutOnABusyWindowAndTheLateAnswerIsDropped)
{
    const HWND peer = StartPeerWindow();
    ASSERT_TRUE(peer);
    QElapsedTimer clock;
    clock.start();
    // Starts at -1 so that the 0 checked below must have been written by the timed-out call.
    LRESULT result = -1;
    EXPECT_FALSE(SendMessageTimeout(peer, kSlow, 0, 400, 50, &result));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    // The bound lies between the 50 ms limit and the 400 given to the slow message, so a call that
    // sat out the answer fails here.
    EXPECT_LT(clock.elapsed(), 350);
    EXPECT_EQ(result, 0);
    // The next answer on the same connection is this message's, not the slow one's.
    EXPECT_EQ(SendMessage(peer, kAdd, 1, 2), 1002);
}

TEST_F(WinMessages, CloseCarriesItsLParamAndADeadWindowIsCleanedUp)
{
    const HWND peer = StartPeerWindow();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(PostMessage(peer, WM_CLOSE, 0, 3));
    EXPECT_EQ(m_peer->WaitForExit(), 3);

    const HWND second = StartPeerWindow();
    ASSERT_TRUE(second);
    // A killed helper cannot remove its own endpoint, so the cleanup is left to the side that
    // stays.
    m_peer->Kill();
    EXPECT_FALSE(FindWindow(QStringLiteral("LmPeerWindow")));
    EXPECT_EQ(SendMessage(second, kAdd, 1, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Nothing of either window is left in the endpoint folder.
    EXPECT_TRUE(QDir(WindowEndpointFolder())
                    .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
}

TEST_F(WinMessages, FindWindowMatchesClassExactlyAndTitleWithoutCase)
{
    TMessageWindow one(QStringLiteral("Lm.Class"), QStringLiteral("One"));
    TMessageWindow two(QStringLiteral("Lm.Class"), QStringLiteral("Two"));
    TMessageWindow longer(QStringLiteral("Lm.Class.More"), QStringLiteral("Two"));
    struct Case
    {
        const char* className;
        const char* title;
        HWND expected;
    } const cases[] = {
        {"Lm.Class", "two", two.Handle()},
        {"Lm.Class", "ONE", one.Handle()},
        {"Lm.Class.More", "", longer.Handle()},
        {"Lm.Class", "Three", HWND()},
        {"Lm", "", HWND()},
        {"", "TWO", two.Handle()}, // any class: either window titled Two will do
    };
    for (const Case& c : cases) {
        const HWND found = FindWindow(QString::fromLatin1(c.className), QString::fromLatin1(c.title));
        // With no class given, two windows titled Two qualify and either may be found, so the
        // expected handle is not compared here.
        if (QByteArray(c.className).isEmpty())
            EXPECT_TRUE(found == two.Handle() || found == longer.Handle());
        else
            EXPECT_EQ(found, c.expected) << c.className << " " << c.title;
    }
    // Another program sees the same (it asks this one for the titles).
    TPeer finder({QStringLiteral("find"), QStringLiteral("Lm.Class"), QStringLiteral("TWO")});
    EXPECT_EQ(finder.WaitForLine(QStringLiteral("found ")), QString::number(two.Handle().Value()));
}

TEST_F(WinMessages, WithinOneProgramSendIsDirectAndPostWaitsForTheLoop)
{
    TMessageWindow window(QStringLiteral("LmTestLocal"));
    std::vector<TMessage> seen;
    std::thread::id handlerThread;
    window.SetHandler([&](TMessage& m) {
        seen.push_back(m);
        handlerThread = std::this_thread::get_id();
        m.Result = m.LParam * 2;
    });
    EXPECT_EQ(SendMessage(window.Handle(), WM_APP + 1, 0, 21), 42);
    ASSERT_EQ(seen.size(), 1u);

    ASSERT_TRUE(PostMessage(window.Handle(), WM_APP + 2, 0, 1));
    // A post, unlike the send above, does not reach the handler before the loop runs.
    EXPECT_EQ(seen.size(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1].SenderPid, DWORD(::getpid()));

    // A message sent from another thread is handled on the window's own thread.
    LRESULT fromWorker = 0;
    // The worker blocks in its send until this thread pumps, so joining it before PumpUntil would
    // never return.
    std::thread worker([&] { fromWorker = SendMessage(window.Handle(), WM_APP + 3, 0, 5); });
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 3; }));
    worker.join();
    EXPECT_EQ(fromWorker, 10);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST_F(WinMessages, AProgramOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the other side as nobody";
    TMessageWindow window(QStringLiteral("LmTestGuarded"));
    int handled = 0;
    window.SetHandler([&](TMessage&) { ++handled; });
    // Open the way to the socket, as a mistaken mode would, so only the peer check stands.
    const QString socket = WindowEndpointPath(window.Handle());
    // Each folder on the path is opened, since a connect fails if one of them cannot be searched.
    for (const QString& path : {Root(), RuntimeDir(), RuntimeDir() + QStringLiteral("/lockmere"),
                                RuntimeDir() + QStringLiteral("/lockmere/windows"), socket})
        ::chmod(QFile::encodeName(path).constData(), 0777);

    TPeer nobody({QStringLiteral("raw-as-nobody"), socket, QStringLiteral("window")});
    int exitCode = -1;
    QDeadlineTimer deadline(10000);
    // Short waits alternate with event handling, so the window gets the chance to answer if the
    // refusal did not work.
    while ((exitCode = nobody.WaitForExit(50)) == -1 && !deadline.hasExpired())
        QCoreApplication::processEvents();
    EXPECT_EQ(exitCode, 0) << "1: could not connect, 2: was answered";
    EXPECT_EQ(handled, 0);
}
