/*
 * Feeds WebSocket bytes to a reader and checks what comes out: messages, replies, log lines,
 * status and the count of bytes consumed. The input is mostly built with the frame writer's
 * client-style masking, while the hixie framing is spelled out as raw bytes. Each run collects the
 * reader's output through callbacks, so a test feeds bytes, then inspects the lists. Time is
 * passed in as milliseconds, which lets the timeout tests run without waiting. Readers given the
 * same budget object share one count of held bytes.
 */
#include "agent/server/uWebSocketFrameReader.h"
#include "agent/server/uWebSocketFrameWriter.h"

#include "tests/agent/WsTestSupport.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

using TMask = TWebSocketFrameWriter::TMask;
// Fixed rather than random, so building the same frame twice gives identical bytes. Several tests
// rebuild a frame just to compare it or to take its size.
constexpr TMask kMask{0x37, 0xfa, 0x21, 0x3d};

// A reader and everything it gave out.
struct TReaderRun
{
    // Declared before the reader, like the two lists, so that they exist before its callbacks can
    // run and are destroyed after it.
    test::TLogCapture log;
    QList<QByteArray> messages;
    QList<QByteArray> sent;
    TWebSocketFrameReader reader;

    // The callbacks capture this, so a run has to stay at the address where it was built; a copy's
    // callbacks would still fill the original's lists.
    explicit TReaderRun(bool hixie = false)
        : reader(hixie, {log.Sink(), [this](const QByteArray& m) { messages.append(m); },
                         [this](const QByteArray& s) { sent.append(s); }})
    {
    }
    // Tests that leave out the time run entirely at 0, so no timeout can come into play.
    qsizetype Feed(const QByteArray& bytes, qint64 now = 0) { return reader.Feed(bytes, now); }
};

// Builds a frame as a client sends it. Calling Frame without the mask gives the server's form,
// which is what the replies are compared with.
QByteArray Masked(std::uint8_t opcode, const QByteArray& payload, bool fin = true)
{
    return TWebSocketFrameWriter::Frame(opcode, payload, fin, kMask);
}

// Pins the writer to literal bytes on both sides of each length-code boundary, then reads the same
// payload back. The other tests build their input with this writer, so they lean on this one.
TEST(WsFrames, LengthCodes)
{
    struct TCase
    {
        // Sizes up to 125 sit in the second byte itself, 126 to 65535 follow code 0x7e in two
        // bytes, and larger ones follow 0x7f in eight, high byte first. So 126 becomes 7e 00 7e.
        qsizetype size;
        QByteArray header; // after the first byte
    };
    // clang-format off
    const TCase cases[] = {
        {125,   QByteArray("\x7d", 1)},
        {126,   QByteArray("\x7e\x00\x7e", 3)},
        {65535, QByteArray("\x7e\xff\xff", 3)},
        {65536, QByteArray("\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 9)},
    };
    // clang-format on
    for (const TCase& c : cases) {
        const QByteArray payload(c.size, 'a');
        const QByteArray frame = TWebSocketFrameWriter::Frame(wsText, payload);
        // 0x81 is the final-fragment bit 0x80 plus the text opcode 1. The length bytes come
        // straight after it, with no mask bit set.
        EXPECT_EQ(frame.first(1 + c.header.size()), QByteArray(1, char(0x81)) + c.header) << c.size;
        EXPECT_EQ(frame.size(), 1 + c.header.size() + c.size);

        TReaderRun run;
        const QByteArray masked = Masked(wsText, payload);
        // The top bit of the second byte announces the mask; the low seven bits still hold the
        // length code.
        EXPECT_EQ(std::uint8_t(masked[1]) & 0x80, 0x80);
        EXPECT_EQ(run.Feed(masked), masked.size());
        ASSERT_EQ(run.messages.size(), 1) << c.size;
        EXPECT_EQ(run.messages[0], payload);
        EXPECT_TRUE(run.log.Has(QStringLiteral("Hybi-10 Frame Length: %1. Masked: 1.").arg(c.size)));
    }
}

TEST(WsFrames, FrameSplitAnywhereIsDeliveredOnceWhole)
{
    // Longer than 125 bytes on purpose: the header then has a two-byte length and a four-byte
    // mask, so the splits also fall inside those fields.
    const QByteArray payload =
        "{\"action\":\"hello\",\"payload\":{}} and some more text past 126 bytes " + QByteArray(100, 'x');
    const QByteArray frame = Masked(wsText, payload);
    for (qsizetype split = 1; split < frame.size(); ++split) {
        TReaderRun run;
        run.Feed(frame.first(split));
        EXPECT_TRUE(run.messages.isEmpty()) << split;
        // Feeds just the remainder, not the whole frame again, so the reader itself must have kept
        // the first part.
        run.Feed(frame.sliced(split));
        ASSERT_EQ(run.messages.size(), 1) << split;
        EXPECT_EQ(run.messages[0], payload) << split;
    }
}

TEST(WsFrames, PingInsideAFragmentedMessage)
{
    TReaderRun run;
    // Control frames may arrive between the fragments of a message. The ping must be answered at
    // once and must not end or join the text gathered so far, "Hel" and "lo, ".
    run.Feed(Masked(wsText, "Hel", false) + Masked(wsPing, "are you there") +
             Masked(wsContinuation, "lo, ", false));
    EXPECT_TRUE(run.messages.isEmpty());
    ASSERT_EQ(run.sent.size(), 1);
    EXPECT_EQ(run.sent[0], TWebSocketFrameWriter::Frame(wsPong, "are you there"));
    EXPECT_TRUE(run.log.Has("Ping received. Sending pong: are you there"));
    EXPECT_TRUE(run.log.Has("Fragmented message received. Waiting for the next message."));
    // The final bit is set on this fragment, which completes the message; the continuation opcode
    // alone does not.
    run.Feed(Masked(wsContinuation, "world"));
    EXPECT_EQ(run.messages, QList<QByteArray>{"Hello, world"});
}

TEST(WsFrames, CloseFramesEndTheConnection)
{
    // A two-byte payload is read as a big-endian status code: 03 e8 is 1000 and 03 f1 is 1009. The
    // four bytes of "gone" are logged as text instead.
    struct TCase
    {
        QByteArray payload;
        const char* line;
    };
    // clang-format off
    const TCase cases[] = {
        {QByteArray("\x03\xe8", 2), "WebSocket connection closed. Status code: 1000"},
        {QByteArray("\x03\xf1", 2), "WebSocket connection closed. Status code: 1009"},
        {"gone",                    "WebSocket connection closed: gone"},
    };
    // clang-format on
    for (const TCase& c : cases) {
        TReaderRun run;
        const QByteArray after = Masked(wsText, "not read");
        // The returned count stops at the end of the close frame, so the text frame behind it is
        // left unconsumed.
        EXPECT_EQ(run.Feed(Masked(wsClose, c.payload) + after), Masked(wsClose, c.payload).size());
        EXPECT_TRUE(run.log.Has(c.line)) << c.line;
        EXPECT_EQ(run.reader.Status(), TWebSocketFrameReader::TStatus::Closed);
        EXPECT_TRUE(run.messages.isEmpty());
        EXPECT_TRUE(run.sent.isEmpty()); // the close is not answered
    }
}

TEST(WsFrames, RefusedOpcodesAreSkippedAndTheStreamStaysInStep)
{
    // Each refused frame must be skipped by its exact length, otherwise the "after" frame would be
    // read from the wrong offset. The 70000-byte payload needs the eight-byte length form.
    struct TCase
    {
        QByteArray before;
        const char* line;
    };
    // clang-format off
    const TCase cases[] = {
        {Masked(wsBinary, "0123456789"),                                    "Invalid opcode: 2"},
        {Masked(wsPong, "0123456789"),                                      "Invalid opcode: 10"},
        {Masked(3, QByteArray(70000, '\x81')),                              "Invalid opcode: 3"},
        // A fragmented binary message: its continuation frames go too.
        {Masked(wsBinary, "01234", false) + Masked(wsContinuation, "56789"), "Invalid opcode: 2"},
    };
    // clang-format on
    for (const TCase& c : cases) {
        TReaderRun run;
        const QByteArray bytes = c.before + Masked(wsText, "after");
        // Byte by byte too: a skip that spans reads.
        for (const qsizetype step : {bytes.size(), qsizetype(1)}) {
            // Both passes use the same reader, so the second also shows that the first one left it
            // at a frame boundary. Clearing the list keeps the first pass's message out of the
            // second comparison.
            run.messages.clear();
            for (qsizetype at = 0; at < bytes.size(); at += step)
                run.Feed(bytes.sliced(at, std::min(step, bytes.size() - at)));
            EXPECT_EQ(run.messages, QList<QByteArray>{"after"}) << c.line << " step " << step;
        }
        EXPECT_TRUE(run.log.Has(c.line)) << c.line;
        EXPECT_EQ(run.reader.Status(), TWebSocketFrameReader::TStatus::Open);
    }
}

TEST(WsFrames, MessageAbove16MiBIsClosedWith1009)
{
    // An oversized message is answered with this close frame, and the reader then stays in Closing
    // until the peer's own close arrives.
    const QByteArray close1009 = TWebSocketFrameWriter::CloseFrame(kWsCloseTooBig);
    struct TCase
    {
        const char* name;
        QByteArray frames;
        bool whole; // the frames came whole, so the peer's close can follow
    };
    // Each half is within the limit, but together they exceed it by two bytes, so the check has to
    // cover the assembled total and not just single frames.
    const QByteArray half(kWsMaxMessage / 2 + 1, 'h');
    // The first two cases send a header without payload, so the refusal must come from the
    // announced length. 0x8000000000000000 has the top bit set and would turn negative in a signed
    // 64-bit size.
    const TCase cases[] = {
        {"one frame", TWebSocketFrameWriter::Header(wsText, true, kWsMaxMessage + 1, &kMask), false},
        {"64-bit length", TWebSocketFrameWriter::Header(wsText, true, 0x8000000000000000ull, &kMask), false},
        {"fragments", Masked(wsText, half, false) + Masked(wsContinuation, half), true},
    };
    for (const TCase& c : cases) {
        TReaderRun run;
        run.Feed(c.frames);
        EXPECT_TRUE(run.messages.isEmpty()) << c.name;
        EXPECT_EQ(run.sent, QList<QByteArray>{close1009}) << c.name;
        EXPECT_EQ(run.reader.Status(), TWebSocketFrameReader::TStatus::Closing) << c.name;
        if (c.whole) {
            // The peer's answer still ends it.
            run.Feed(Masked(wsText, "dropped") + Masked(wsClose, QByteArray("\x03\xf1", 2)));
            EXPECT_TRUE(run.messages.isEmpty());
            EXPECT_EQ(run.reader.Status(), TWebSocketFrameReader::TStatus::Closed) << c.name;
        }
    }
    // The limit is inclusive: a message of exactly kWsMaxMessage bytes is delivered.
    TReaderRun exact;
    exact.Feed(Masked(wsText, QByteArray(kWsMaxMessage, 'e')));
    ASSERT_EQ(exact.messages.size(), 1);
    EXPECT_EQ(exact.messages[0].size(), kWsMaxMessage);
}

TEST(WsFrames, StalledFrameEndsAfter20SecondsWithoutLoggingItsBytes)
{
    TReaderRun run;
    const QByteArray secret = "password=hunter2-hunter2";
    // The payload is 24 + 200 = 224 bytes behind an 8-byte header: two bytes, a two-byte length
    // and the mask. The first 40 bytes therefore hold 32 of payload, which is the count in the log
    // line.
    const QByteArray frame = Masked(wsText, secret + QByteArray(200, 's'));
    const qint64 start = 5000;
    run.Feed(frame.first(40), start);
    EXPECT_TRUE(run.log.Has("Frame end not found (len: 224; rcvd: 32). Waiting for the next event."));
    run.Feed(frame.sliced(40, 10), start + 15000); // more bytes do not restart the budget
    // The frame is still alive 20999 ms after its first byte and expires at 21000 ms, although the
    // last bytes came only 6000 ms before that.
    EXPECT_FALSE(run.reader.Expired(start + 20999));
    // Expired is more than a query: when it returns true it has also closed the reader and logged
    // the reason, so the checks below depend on this call.
    EXPECT_TRUE(run.reader.Expired(start + 21000));
    EXPECT_EQ(run.reader.Status(), TWebSocketFrameReader::TStatus::Closed);
    EXPECT_TRUE(run.log.Has("Waited for more than 20 seconds. Disconnecting."));
    EXPECT_TRUE(run.log.Has("Received data: 50"));
    EXPECT_FALSE(run.log.Mentions("hunter2"));
}

TEST(WsFrames, FeedingStopsAfterAMessageWhenAsked)
{
    TReaderRun run;
    const QByteArray first = Masked(wsText, "one");
    const QByteArray bytes = first + Masked(wsText, "two");
    // The callback is the stop condition. With it returning true, Feed returns after the first
    // message, and the count tells the caller where the unread bytes begin.
    EXPECT_EQ(run.reader.Feed(bytes, 0, [] { return true; }), first.size());
    EXPECT_EQ(run.messages, QList<QByteArray>{"one"});
}

TEST(WsFrames, HixieFrames)
{
    // A hixie message runs from a 0x00 byte to a 0xff byte with no length field. The explicit
    // sizes are needed because a literal would otherwise be cut at its first zero byte.
    struct TCase
    {
        QList<QByteArray> reads;
        QList<QByteArray> messages;
        const char* line; // nullptr: none expected
    };
    // clang-format off
    const TCase cases[] = {
        {{QByteArray("\x00hello\xff", 7)},                       {"hello"},         nullptr},
        {{QByteArray("\x00hel", 4), QByteArray("lo\xff\x00", 4), QByteArray("x\xff", 2)}, {"hello", "x"}, "Frame end not found. Waiting for the next event."},
        {{QByteArray("\x00line\r\n\xff", 8)},                    {"line"},          nullptr},
        {{QByteArray("junk\x00ok\xff", 8)},                      {"ok"},            "Invalid frame start: j"},
    };
    // clang-format on
    for (const TCase& c : cases) {
        TReaderRun run(true);
        for (const QByteArray& read : c.reads)
            run.Feed(read);
        EXPECT_EQ(run.messages, c.messages);
        if (c.line) {
            EXPECT_TRUE(run.log.Has(c.line)) << c.line;
        }
    }
    EXPECT_EQ(TWebSocketFrameWriter::HixieFrame("hi"), QByteArray("\x00hi\xff", 4));
}

// A peer cannot make the reader hold bytes: a message in assembly has the frame's 20 seconds
// however its fragments trickle, a control frame carries at most 125 bytes, and the readers of one
// server together hold at most their budget.
TEST(WsFrames, APeerCannotMakeTheReaderHoldItsBytes)
{
    {
        TReaderRun run;
        run.Feed(Masked(wsText, QByteArray(1000, 'f'), false), 0);
        // The second fragment is a complete frame, yet it does not restart the clock: the deadline
        // still counts from the first fragment at 0.
        run.Feed(Masked(wsContinuation, QByteArray(1000, 'f'), false), 15000);
        EXPECT_FALSE(run.reader.Expired(20999));
        EXPECT_TRUE(run.reader.Expired(21000));
        EXPECT_EQ(run.reader.Status(), TWebSocketFrameReader::TStatus::Closed);
        EXPECT_TRUE(run.messages.isEmpty());
    }
    {
        TReaderRun run;
        run.Feed(Masked(wsPing, QByteArray(125, 'p')));
        run.Feed(Masked(wsPing, QByteArray(126, 'p')));
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces. The 125-byte ping gets its pong, while the 126-byte one gets a
        // protocol-error close instead.
        EXPECT_EQ(run.sent, (QList<QByteArray>{TWebSocketFrameWriter::Frame(wsPong, QByteArray(125, 'p')),
                                               TWebSocketFrameWriter::CloseFrame(kWsCloseProtocolError)}));
        EXPECT_EQ(run.reader.Status(), TWebSocketFrameReader::TStatus::Closing);
    }
}

// Both framings count their unfinished messages in the budget the server's readers share.
TEST(WsFrames, ReadersOfOneServerHoldAtMostTheirBudget)
{
    struct TCase
    {
        bool hixie;
        QByteArray start, end, closeFrame;
        TWebSocketFrameReader::TStatus afterClose;
    };
    const TCase cases[] = {
        {false, Masked(wsText, QByteArray(2000, 'a'), false), Masked(wsContinuation, "end"),
         TWebSocketFrameWriter::CloseFrame(kWsCloseTooBig), TWebSocketFrameReader::TStatus::Closing},
        {true, '\0' + QByteArray(2000, 'a'), QByteArray("end\xff"), TWebSocketFrameWriter::HixieCloseFrame(),
         TWebSocketFrameReader::TStatus::Closed},
    };
    for (const TCase& c : cases) {
        const auto budget = std::make_shared<TWsBudget>();
        budget->limit = 3000;
        TReaderRun first(c.hixie), second(c.hixie);
        first.reader.SetBudget(budget);
        second.reader.SetBudget(budget);
        first.Feed(c.start);
        EXPECT_EQ(budget->held, 2000) << c.hixie;
        // 2000 bytes held plus 2000 new ones make 4000, above the limit of 3000. The reader that
        // goes over is the one closed; the first keeps its message.
        second.Feed(c.start);
        EXPECT_EQ(second.sent, QList<QByteArray>{c.closeFrame}) << c.hixie;
        EXPECT_EQ(second.reader.Status(), c.afterClose) << c.hixie;
        EXPECT_TRUE(second.log.Mentions("Unfinished messages hold 4000 bytes.")) << c.hixie;
        // The refused reader's share must be given back, or closed connections would use up the
        // budget for the others.
        EXPECT_EQ(budget->held, 2000) << c.hixie;
        // Finishing the message delivers it and returns its bytes, bringing the shared count to 0.
        first.Feed(c.end);
        EXPECT_EQ(first.messages.size(), 1) << c.hixie;
        EXPECT_EQ(budget->held, 0) << c.hixie;
    }
    {
        // A hixie-76 message in assembly counts against the same budget.
        const auto budget = std::make_shared<TWsBudget>();
        budget->limit = 3000;
        // Mixes the two framings on one budget: 2000 + 1500 = 3500 bytes goes over the limit of
        // 3000.
        TReaderRun first, hixie(true);
        first.reader.SetBudget(budget);
        hixie.reader.SetBudget(budget);
        first.Feed(Masked(wsText, QByteArray(2000, 'a'), false));
        hixie.Feed(QByteArray(1, '\0') + QByteArray(1500, 'h'));
        EXPECT_EQ(hixie.sent, QList<QByteArray>{TWebSocketFrameWriter::HixieCloseFrame()});
        EXPECT_EQ(hixie.reader.Status(), TWebSocketFrameReader::TStatus::Closed);
        EXPECT_TRUE(hixie.log.Has(QStringLiteral("Unfinished messages hold 3500 bytes. Disconnecting.")));
        EXPECT_EQ(budget->held, 2000);
        // The end marker arrives after the close and must not bring the discarded message back.
        hixie.Feed(QByteArray(1, '\xff'));
        EXPECT_TRUE(hixie.messages.isEmpty());
    }
}

// While a message is handled, its peer's later frames wait unread: a close among them is seen.
TEST(WsFrames, ACloseIsFoundAmongTheFramesThatWait)
{
    const QByteArray text = Masked(wsText, "{}");
    const QByteArray longText = Masked(wsText, QByteArray(70000, 'a'));
    const QByteArray close = Masked(wsClose, QByteArray("\x03\xe8", 2));
    struct TCase
    {
        const char* name;
        QByteArray bytes;
        bool hixie;
        bool closes;
    };
    // The scan has to walk frame by frame through every length form, and reports no close while a
    // header is incomplete. In the hixie cases a close is ff 00; their literals are split because
    // \x00a would be read as a single escape.
    const TCase cases[] = {
        {"nothing", {}, false, false},
        {"close alone", close, false, true},
        {"after messages of each length code", text + Masked(wsText, QByteArray(300, 'b')) + longText + close,
         false, true},
        {"after a ping", Masked(wsPing, "p") + close, false, true},
        {"messages only", text + longText, false, false},
        {"its header not yet whole", close.first(1), false, false},
        {"behind a frame not yet whole", longText.first(5000), false, false},
        {"a message's payload that looks like a close", Masked(wsText, QByteArray("\x88\x00", 2)), false,
         false},
        {"hixie close",
         QByteArray("\x00"
                    "a\xff"
                    "\xff\x00",
                    5),
         true, true},
        {"hixie messages only",
         QByteArray("\x00"
                    "a\xff"
                    "\x00"
                    "b\xff",
                    6),
         true, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TWebSocketFrameReader::HasCloseFrame(c.bytes, c.hixie), c.closes) << c.name;
}

TEST(WsFrames, AHandlerSeesTheBytesThatFollowItsMessage)
{
    const QByteArray first = Masked(wsText, "one");
    const QByteArray rest = Masked(wsText, "two") + Masked(wsClose, {});
    QList<QByteArray> unread;
    // The callback needs the reader, which does not exist yet when the lambda is written, so it
    // goes through this pointer. It must be set before the first Feed.
    TWebSocketFrameReader* self = nullptr;
    // The unread bytes are copied inside the handler because they are available just for that
    // time; once Feed has returned, UnreadAfterMessage is empty.
    TWebSocketFrameReader reader(
        false, {{}, [&](const QByteArray&) { unread.append(self->UnreadAfterMessage().toByteArray()); }, {}});
    self = &reader;
    EXPECT_EQ(reader.Feed(first + rest, 0), first.size() + rest.size());
    ASSERT_EQ(unread.size(), 2);
    // The first handler call sees the second message and the close, and the second call sees the
    // close alone, so the view moves forward with each message.
    EXPECT_EQ(unread[0], rest);
    EXPECT_EQ(unread[1], Masked(wsClose, {}));
    EXPECT_TRUE(reader.UnreadAfterMessage().isEmpty());
}

} // namespace
} // namespace lm
