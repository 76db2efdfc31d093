/*
 * Checks how bytes read from a pipe are cut into messages, and how the server built on that treats
 * its clients. A message comes either after a four-byte length or as a bare JSON object, and may
 * be spread over several reads. The server tests connect real pipe clients, and its handlers
 * record connects, requests, disconnects and errors in the fixture's lists. The handlers run on
 * the main thread, so a test must wait with WaitUntil before it looks at those lists.
 */
#include "agent/server/uNMServer.h"
#include "foundation/uExceptions.h"
#include "tests/agent/NMTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using namespace lm;
using namespace lm::test;

namespace {

// One run of the splitter: the reads in order, the messages they must give, and whether each read
// was accepted. A refused length makes whole false but keeps the messages found before it.
struct TSplitCase
{
    const char* name;
    QByteArrayList reads;
    QByteArrayList messages;
    bool whole;
};

class PipeSplitter : public ::testing::TestWithParam<TSplitCase>
{
};

const QByteArray kA = "{\"a\":1}";
const QByteArray kB = "{\"b\":\"two\"}";
// The body is 9 + 300 + 2 = 311 bytes, long enough to be spread over several reads.
const QByteArray kLong = "{\"text\":\"" + QByteArray(300, 'x') + "\"}";
// A length whose low byte is "{".
const QByteArray k123 = "{\"text\":\"" + QByteArray(112, 'y') + "\"}";
// The length is 9 + 368 + 2 = 379, or 0x17B. Its first byte on the wire is 0x7B, the code of "{",
// so a splitter that looks at one byte would take the length for a bare object. The 123 above is
// 0x7B itself.
const QByteArray k379 = "{\"text\":\"" + QByteArray(368, 'z') + "\"}";

// In the case of three reads, the first holds the 4 length bytes and 96 of the body, the second
// the next 100, and the third the remaining 115 of 311. An empty read drops a length still waiting
// for its body, so the next frame is read afresh. Lengths of 0 and of 20 MiB are refused.
INSTANTIATE_TEST_SUITE_P(
    Reads, PipeSplitter,
    ::testing::Values(
        TSplitCase{"TwoPrefixedInOneRead", {Frame(kA) + Frame(kB)}, {kA, kB}, true},
        TSplitCase{"LengthThenBodyInNextRead", {LengthOnly(quint32(kA.size())), kA}, {kA}, true},
        TSplitCase{"BareObjectThenPrefixed", {kA + Frame(kB)}, {kA, kB}, true},
        TSplitCase{"BareObjectAlone", {kA}, {kA}, true},
        TSplitCase{
            "EmptyReadClearsPendingLength", {LengthOnly(quint32(kLong.size())), "", Frame(kB)}, {kB}, true},
        TSplitCase{"BodyOverThreeReads",
                   {Frame(kLong).left(100), kLong.mid(96, 100), kLong.mid(196)},
                   {kLong},
                   true},
        TSplitCase{"LengthSplitAcrossReads", {Frame(kB).left(2), Frame(kB).mid(2)}, {kB}, true},
        TSplitCase{"LengthOf123", {Frame(kA) + Frame(k123) + Frame(kB)}, {kA, k123, kB}, true},
        TSplitCase{"LengthOf379AfterBareObject", {kA + Frame(k379)}, {kA, k379}, true},
        TSplitCase{"LengthOf123InItsOwnRead", {LengthOnly(123), k123}, {k123}, true},
        TSplitCase{"LengthOf123CutAfterTwoBytes", {Frame(k123).left(2), Frame(k123).mid(2)}, {k123}, true},
        TSplitCase{"LengthZero", {LengthOnly(0) + kA}, {}, false},
        TSplitCase{"Length20MiB", {LengthOnly(20u << 20) + kA}, {}, false},
        TSplitCase{"PrefixedThenZeroLength", {Frame(kA) + LengthOnly(0)}, {kA}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(PipeSplitter, SplitsReadsIntoMessages)
{
    // The state carries an unfinished length or body from one read to the next, so it has to
    // outlive the loop. After a refusal no further read is passed on.
    TPipeSplitState state;
    QByteArrayList messages;
    bool whole = true;
    for (const QByteArray& read : GetParam().reads)
        whole = whole && SplitPipeRead(state, read, messages);
    EXPECT_EQ(whole, GetParam().whole);
    EXPECT_EQ(messages, GetParam().messages);
}

// A server whose handlers record what reached the main thread.
class NMServer : public NMSession
{
  protected:
    void SetUp() override
    {
        NMSession::SetUp();
        server.SetServerName(QStringLiteral("lockmere4.7"));
        server.OnClientConnect = [this](TPipeId pipe) {
            // Once false, the flag stays false, so a single call on another thread shows at the
            // end of the test.
            onMain = onMain && QThread::currentThread() == qApp->thread();
            connects.append(pipe);
        };
        server.OnExecuteRequest = [this](TPipeId pipe, const QByteArray& text) {
            onMain = onMain && QThread::currentThread() == qApp->thread();
            requests.append({pipe, text});
            if (echo)
                server.Send(pipe, "echo:" + text);
        };
        server.OnClientDisconnect = [this](TPipeId pipe) { disconnects.append(pipe); };
        server.OnServerError = [this](TPipeId pipe, int code, const QString& text) {
            onMain = onMain && QThread::currentThread() == qApp->thread();
            errors.append(QStringLiteral("%1 %2 %3").arg(pipe).arg(code).arg(text));
        };
    }

    TNMServer server;
    QList<TPipeId> connects;
    QList<QPair<TPipeId, QByteArray>> requests;
    QList<TPipeId> disconnects;
    QStringList errors;
    bool onMain = true;
    bool echo = false;
};

TEST_F(NMServer, StartWithoutRequestHandlerThrows)
{
    TNMServer bare;
    try {
        bare.Start();
        FAIL() << "no exception";
    } catch (const ELockmere& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("OnExecuteRequest not assigned"));
    }
    // The failed start must leave the server inactive.
    EXPECT_FALSE(bare.Active());
}

TEST_F(NMServer, ClosingClientGivesOneDisconnectAndNoError)
{
    server.Start();
    {
        // The handle lives in the inner block, and leaving that block closes the client's end.
        TPipeHandle client = CreatePipeClient(server.ServerName());
        ASSERT_TRUE(client);
        ASSERT_TRUE(WaitUntil([&] { return connects.size() == 1; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return disconnects.size() == 1; }));
    // Gives a second disconnect or a late error time to show up; without the pause the checks
    // below could pass too early.
    QTest::qWait(200);
    EXPECT_EQ(disconnects, QList<TPipeId>{connects.first()});
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(NMServer, AfterStopNewClientsAreRefusedAndOldOnesServed)
{
    server.Start();
    TPipeHandle old = CreatePipeClient(server.ServerName());
    ASSERT_TRUE(old);
    ASSERT_TRUE(WaitUntil([&] { return connects.size() == 1; }));
    server.Stop();
    EXPECT_FALSE(server.Active());
    EXPECT_FALSE(CreatePipeClient(server.ServerName()));
    // Stopping ends the listening but not the open connection, which still delivers its request.
    ASSERT_TRUE(WritePipeMessage(old, kA));
    ASSERT_TRUE(WaitUntil([&] { return requests.size() == 1; }));
    EXPECT_EQ(requests.first().second, kA);
    EXPECT_EQ(connects.size(), 1);
}

TEST_F(NMServer, EmptySendWritesNothing)
{
    server.Start();
    TPipeHandle client = CreatePipeClient(server.ServerName());
    ASSERT_TRUE(WaitUntil([&] { return connects.size() == 1; }));
    EXPECT_FALSE(server.Send(connects.first(), ""));
    // One byte above the largest message, so it is refused like the empty one.
    EXPECT_FALSE(server.Send(connects.first(), QByteArray(int(kPipeMaxMessage) + 1, 'x')));
    ASSERT_TRUE(server.Send(connects.first(), kB));
    // The first message the client can read is kB, which shows that the two refused sends left no
    // bytes in the pipe.
    EXPECT_EQ(ReadPipeMessage(client, 1 << 20), kB);
}

TEST_F(NMServer, RequestsArriveInOrderOnTheMainThread)
{
    server.Start();
    TPipeHandle client = CreatePipeClient(server.ServerName());
    QByteArray burst;
    QByteArrayList sent;
    for (int i = 0; i < 200; ++i) {
        sent.append("{\"n\":" + QByteArray::number(i) + "}");
        burst += Frame(sent.last());
    }
    // All 200 frames go out in one write, so the server has to split them itself and still hand
    // them over in the order sent.
    ASSERT_TRUE(client.Write(burst));
    ASSERT_TRUE(WaitUntil([&] { return requests.size() == 200; }));
    QByteArrayList got;
    for (const auto& request : requests)
        got.append(request.second);
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(onMain);
}

TEST_F(NMServer, MisbehavingClientIsDroppedAndOthersServed)
{
    server.Start();
    TPipeHandle good = CreatePipeClient(server.ServerName());
    // Waiting for the first client before making the second fixes their order: connects.at(1) is
    // then the one that misbehaves.
    ASSERT_TRUE(WaitUntil([&] { return connects.size() == 1; }));
    TPipeHandle bad = CreatePipeClient(server.ServerName());
    ASSERT_TRUE(WaitUntil([&] { return connects.size() == 2; }));
    ASSERT_TRUE(bad.Write(LengthOnly(20u << 20)));
    ASSERT_TRUE(WaitUntil([&] { return disconnects.size() == 1; }));
    EXPECT_EQ(disconnects.first(), connects.at(1));
    char byte = 0;
    // A read of 0 bytes means that the server has closed its end.
    EXPECT_EQ(bad.Read(&byte, 1), 0);
    EXPECT_TRUE(server.Active());
    ASSERT_TRUE(WritePipeMessage(good, kA));
    ASSERT_TRUE(WaitUntil([&] { return requests.size() == 1; }));
    EXPECT_EQ(requests.first().first, connects.first());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().endsWith(u"Invalid message length"));
}

TEST_F(NMServer, PythonPeerPackingItsOwnLengths)
{
    echo = true;
    server.Start();
    QProcess peer;
    peer.start(QStringLiteral(LM_PYTHON),
               {ScriptPath(QStringLiteral("nm_pipe_peer.py")), PipePath(server.ServerName())});
    ASSERT_TRUE(peer.waitForStarted());
    // Waiting in this way keeps the main thread handling events. A blocking wait would hold up the
    // requests and the echoes the peer depends on.
    ASSERT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    QByteArrayList got;
    for (const auto& request : requests)
        got.append(request.second);
    // The spaces after the colons come from the peer's own JSON writer, and the bytes must arrive
    // exactly as it wrote them.
    EXPECT_EQ(got, (QByteArrayList{"{\"a\": 1}", "{\"split\": \"" + QByteArray(1000, 'y') + "\"}",
                                   "{\"bare\": true}"}));
}

} // namespace
