/*
 * Feeds the WebSocket handshake parser whole byte buffers and checks what comes back, with no
 * socket involved. Parse is a static call that takes the bytes received so far and a log sink; its
 * result tells whether the request is complete, failed or still short, what it held, the answer to
 * send and how many bytes were used up. A Python child process works out the digests a second
 * time, so the C++ hashing is not checked against itself. Failures are told apart by their log
 * text, which TLogged gathers.
 */
#include "agent/server/uWebSocketHandshake.h"

#include "tests/agent/WsTestSupport.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

struct TLogged
{
    QStringList lines;
    TWsLog Sink()
    {
        // The lambda holds the this pointer, so the object has to stay in place for as long as the
        // sink may be called.
        return [this](const QString& text, int level) { lines.append(QString::number(level) + " " + text); };
    }
};

// Pads a request past the 215 bytes the parser waits for, with a header it skips.
QByteArray Padded(QByteArray head, const QByteArray& tail = "\r\n")
{
    // This line alone is 7 + 220 + 2 = 229 bytes, so a head of any length passes 215. The head
    // must end in a line break, or the pad would run into its last header. The tail is the blank
    // line that closes the headers, plus key 3 where a case needs one.
    head += "X-Pad: " + QByteArray(220, 'p') + "\r\n";
    return head + tail;
}

// What python's hashlib and base64 make of the same inputs.
QByteArray PythonAnswer(const QString& script)
{
    QByteArray out, err;
    EXPECT_EQ(test::RunPython({"-c", script}, {}, &out, &err), 0) << err.toStdString();
    return QByteArray::fromHex(out.trimmed());
}

TEST(WsHandshake, AcceptKeyIsBase64Sha1OfKeyAndGuid)
{
    const QByteArray key = "dGhlIHNhbXBsZSBub25jZQ==";
    const QByteArray expected =
        PythonAnswer("import hashlib, base64\n"
                     "k = b'dGhlIHNhbXBsZSBub25jZQ==' + b'258EAFA5-E914-47DA-95CA-C5AB0DC85B11'\n"
                     "print(base64.b64encode(hashlib.sha1(k).digest()).hex())");
    // The Python result is first held against a known answer, so an error in the script cannot
    // pass as the expected value.
    EXPECT_EQ(expected, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(TWebSocketHandshake::AcceptKey(key), expected);
    // Blanks around the header value are not part of the key: hashed along with it they would give
    // another digest.
    EXPECT_EQ(TWebSocketHandshake::AcceptKey(" " + key + " "), expected);
}

TEST(WsHandshake, HixieAnswerIsMd5OfKeyQuotientsAndKey3)
{
    // The headers stand in no helpful order, Key2 before Key1, and the eight bytes after the blank
    // line are key 3. At 232 bytes the request passes the parser's minimum without padding.
    const QByteArray request = "GET /demo HTTP/1.1\r\n"
                               "Host: example.com\r\n"
                               "Connection: Upgrade\r\n"
                               "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
                               "Sec-WebSocket-Protocol: sample\r\n"
                               "Upgrade: WebSocket\r\n"
                               "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                               "Origin: http://example.com\r\n"
                               "\r\n"
                               "^n:ds[4U";
    // Each key gives its digits, read as one number, divided by its count of blanks: key 1 is
    // 4146546015 / 5 = 829309203, key 2 is 1299853100 / 5 = 259970620. Both go in as big-endian
    // 32-bit numbers, key 1 first whatever the header order, followed by key 3.
    const QByteArray expected = PythonAnswer("import hashlib, struct, re\n"
                                             "def n(k): return int(re.sub(r'\\D', '', k)) // k.count(' ')\n"
                                             "c = struct.pack('>II', n('4 @1  46546xW%0l 1 5'), "
                                             "n('12998 5 Y3 1  .P00')) + b'^n:ds[4U'\n"
                                             "print(hashlib.md5(c).hexdigest())");
    EXPECT_EQ(expected, "8jKS'y:G*Co,Wxa-");

    TLogged log;
    // The explicit length 4 is needed because the added frame starts with a zero byte, which would
    // end a C string.
    const THandshakeResult result =
        TWebSocketHandshake::Parse(request + QByteArray("\x00hi\xff", 4), log.Sink());
    ASSERT_EQ(result.state, THandshakeState::Complete);
    EXPECT_EQ(result.request.mode, TWebSocketRequest::wsHixie76);
    EXPECT_EQ(result.request.resource, "demo");
    EXPECT_EQ(result.consumed, request.size()); // the frame after key 3 is left for the reader
    // The location is put together from Host and resource, and the protocol is answered with *
    // although the client named one. The 16 digest bytes follow the blank line as a body, not as a
    // header.
    EXPECT_EQ(result.answer, "HTTP/1.1 101 Web Socket Protocol Handshake\r\n"
                             "Upgrade: WebSocket\r\n"
                             "Connection: Upgrade\r\n"
                             "Sec-WebSocket-Origin: http://example.com\r\n"
                             "Sec-WebSocket-Location: ws://example.com/demo\r\n"
                             "Sec-WebSocket-Protocol: *\r\n\r\n" +
                                 expected);
    // The count covers the whole buffer, 232 + 4 = 236, not only the 232 bytes consumed.
    EXPECT_EQ(log.lines.first(), QStringLiteral("0 Handshake: RcvdCount: %1").arg(request.size() + 4));
    EXPECT_TRUE(log.lines.contains("0 Handshake: Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5"));
}

TEST(WsHandshake, ModesAndTheirAnswers)
{
    const QByteArray acceptLine = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
    struct TCase
    {
        QByteArray request;
        int mode;
        const char* origin;
    };
    // clang-format off
    const TCase cases[] = {
        // A browser that puts "Connection: Upgrade" third.
        {Padded("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:6263\r\nConnection: Upgrade\r\n"
                "Origin: chrome-extension://abc\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"), 1, "chrome-extension://abc"},
        // "User-Agent:" third: no "Connection: Upgrade" needed, and no host either.
        {Padded("GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nUser-Agent: Firefox\r\n"
                "Sec-WebSocket-Origin: moz-extension://x\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"), 2, "moz-extension://x"},
        // Header names in any case.
        {Padded("get / http/1.1\r\nhost: h\r\nconnection: upgrade\r\norigin: o\r\n"
                "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n"), 1, "o"},
    };
    // clang-format on
    for (const TCase& c : cases) {
        // An empty sink is allowed: parsing goes on without a log.
        const THandshakeResult result = TWebSocketHandshake::Parse(c.request, {});
        ASSERT_EQ(result.state, THandshakeState::Complete) << c.request.toStdString();
        EXPECT_EQ(result.request.mode, c.mode);
        EXPECT_EQ(result.request.origin, c.origin);
        EXPECT_EQ(result.answer, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\n" +
                                     acceptLine + "\r\n");
        EXPECT_EQ(result.consumed, c.request.size());
    }
}

// The request line is judged first, then the second and the third line, and the message quotes the
// line that did not fit. Only after that do missing headers count, and those are named.
TEST(WsHandshake, EachFailureHasItsText)
{
    const QByteArray key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // Both keys are usable, 12 / 1 and 34 / 1, so the case built on them gets as far as key 3.
    // With no byte at all after the blank line it fails, whereas a key 3 cut short waits for the
    // rest.
    const QByteArray hixie = "Sec-WebSocket-Key1: 1 2\r\nSec-WebSocket-Key2: 3 4\r\n";
    // The quotient has to fit, not the digits: 8589934592 is 2^33 and stays too large over one
    // blank. That key's trailing blank is its only divisor, so the value must reach the check
    // untrimmed, as the quoted message shows.
    struct TCase
    {
        QByteArray request;
        const char* text;
    };
    // clang-format off
    const TCase cases[] = {
        {Padded("POST / HTTP/1.1\r\nHost: h\r\n"),                         "GET / HTTP/1.1 missing from handshake (POST / HTTP/1.1)"},
        {Padded("GET / HTTP/2.0\r\nHost: h\r\n"),                          "GET / HTTP/1.1 missing from handshake (GET / HTTP/2.0)"},
        {Padded("GET / HTTP/1.1\r\nAccept: */*\r\n"),                      "Upgrade: WebSocket missing from handshake (Accept: */*)"},
        {Padded("GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n"),    "Connection: Upgrade missing from handshake (Upgrade: websocket)"},
        {Padded("GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: u\r\n" + key),   "Sec-WebSocket-Origin: missing from handshake."},
        {Padded("GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: u\r\nOrigin: o\r\n"), "Sec-WebSocket-Key: missing from handshake."},
        {Padded("GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\nOrigin: o\r\n" + key), "Host: missing from handshake."},
        {Padded("GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\n" + key), "Origin: missing from handshake."},
        {Padded("GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nOrigin: o\r\nSec-WebSocket-Key2: 3 4\r\n"), "Sec-WebSocket-Key1: missing from handshake."},
        {Padded("GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nOrigin: o\r\nSec-WebSocket-Key1: 1 2\r\n"), "Sec-WebSocket-Key2: missing from handshake."},
        {Padded("GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nOrigin: o\r\n" + hixie), "Last eight bytes missing from handshake ()"},
        // A key without a blank has no divisor; a quotient must fit 32 bits.
        {Padded("GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nOrigin: o\r\n"
                "Sec-WebSocket-Key1: 12\r\nSec-WebSocket-Key2: 3 4\r\n", "\r\n12345678"), "Sec-WebSocket-Key1: unusable in handshake (12)"},
        {Padded("GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nOrigin: o\r\n"
                "Sec-WebSocket-Key1: 1 2\r\nSec-WebSocket-Key2: 8589934592 \r\n", "\r\n12345678"), "Sec-WebSocket-Key2: unusable in handshake (8589934592 )"},
        {Padded("GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nOrigin: o\r\n"
                "Sec-WebSocket-Key1: 99999999999999999999 9\r\nSec-WebSocket-Key2: 1 2\r\n", "\r\n12345678"),
                "Sec-WebSocket-Key1: unusable in handshake (99999999999999999999 9)"},
        // Endless header lines.
        {"GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\n" + QByteArray(70000, 'a'), "Handshake longer than 65536 bytes."},
    };
    // clang-format on
    for (const TCase& c : cases) {
        TLogged log;
        const THandshakeResult result = TWebSocketHandshake::Parse(c.request, log.Sink());
        EXPECT_EQ(result.state, THandshakeState::Failed) << c.text;
        ASSERT_FALSE(log.lines.isEmpty()) << c.text;
        EXPECT_TRUE(
            log.lines.last().startsWith(QStringLiteral("2 EWebSocketHandshakeException: %1: ").arg(c.text)))
            << log.lines.last().left(200).toStdString();
    }
}

TEST(WsHandshake, IncompleteRequestsWaitAndLogNothing)
{
    // 346 bytes in all, so the cuts below leave 200, 214, 326 and 343. The third ends inside the
    // padding header, the fourth has five of key 3's eight bytes.
    const QByteArray whole = Padded("GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nOrigin: o\r\n"
                                    "Sec-WebSocket-Key1: 1 2\r\nSec-WebSocket-Key2: 3 4\r\n",
                                    "\r\n12345678");
    TLogged log;
    // Short of 215 bytes, short of the blank line, short of key 3's last bytes.
    for (const qsizetype size : {qsizetype(200), qsizetype(214), whole.size() - 20, whole.size() - 3}) {
        EXPECT_EQ(TWebSocketHandshake::Parse(whole.first(size), log.Sink()).state,
                  THandshakeState::Incomplete)
            << size;
    }
    EXPECT_TRUE(log.lines.isEmpty());
    // A complete request of fewer than 215 bytes is not looked at either.
    const QByteArray small = "GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nOrigin: o\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // The request is 104 bytes long; this guards the case against growing long enough to be
    // parsed.
    ASSERT_LT(small.size(), TWebSocketHandshake::kMinRequest);
    EXPECT_EQ(TWebSocketHandshake::Parse(small, {}).state, THandshakeState::Incomplete);
    EXPECT_EQ(TWebSocketHandshake::Parse(whole, log.Sink()).state, THandshakeState::Complete);
}

TEST(WsHandshake, HixieKeyNumbers)
{
    struct TCase
    {
        const char* key;
        // Empty for a key that cannot be used, which differs from 0: a lone blank has no digits
        // and gives 0 / 1 = 0, a valid number.
        std::optional<std::uint32_t> number;
    };
    // clang-format off
    const TCase cases[] = {
        {"4 @1  46546xW%0l 1 5", 829309203u},
        {"12998 5 Y3 1  .P00",   259970620u},
        {"8589934590 ",          std::nullopt},      // 2^33 - 2 over one blank
        {"8589934590  ",         4294967295u},       // over two blanks fits
        {"123",                  std::nullopt},      // no blank
        {" ",                    0u},
    };
    // clang-format on
    for (const TCase& c : cases)
        EXPECT_EQ(TWebSocketHandshake::HixieKeyNumber(c.key), c.number) << c.key;
}

} // namespace
} // namespace lm
