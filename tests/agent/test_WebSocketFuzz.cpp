// Seeded random byte streams through the handshake parser and the frame reader: under the
// sanitizers (LM_SANITIZE) any read past a buffer or undefined step is a finding.
#include "agent/server/uWebSocketFrameReader.h"
#include "agent/server/uWebSocketHandshake.h"

#include "tests/agent/WsTestSupport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Throws seeded pseudo-random input at two WebSocket parsers. The frame reader gets raw noise and
// slightly damaged frames by turns, cut into pieces as a socket would deliver them; the handshake
// parser gets edited requests, once as a prefix and once whole. Each test starts its generator
// from a fixed number and hands it by reference to the helpers, so adding or moving one draw
// changes all the input after it. Both tests end by demanding at least one success, since a parser
// that refused everything at once would otherwise pass.
constexpr int kStreams = 3000;

QByteArray RandomBytes(QRandomGenerator& random, qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// Valid frames of random kinds and lengths, some of them damaged.
QByteArray FrameSoup(QRandomGenerator& random)
{
    // RFC 6455 defines 0, 1, 2, 8, 9 and 10; 3 and 15 are reserved, so frames the reader has to
    // refuse turn up too.
    static const std::uint8_t kOpcodes[] = {0, 1, 2, 8, 9, 10, 3, 15};
    QByteArray bytes;
    const int frames = random.bounded(1, 8);
    for (int i = 0; i < frames; ++i) {
        // About one frame in four has 60000 to 69999 bytes, on both sides of 65535, where the
        // 16-bit length field ends. The others have 0 to 199, on both sides of 125, where the
        // 7-bit length ends.
        const qsizetype size = random.bounded(4) == 0 ? random.bounded(60000, 70000) : random.bounded(200);
        bytes += TWebSocketFrameWriter::Frame(kOpcodes[random.bounded(8)], RandomBytes(random, size),
                                              random.bounded(2) == 0, random.bounded(2) == 0);
    }
    // Overwrites up to three bytes; a draw of 0 leaves the frames intact. The index draw needs a
    // non-empty array, which the minimum of one frame provides.
    for (int flips = random.bounded(4); flips > 0; --flips)
        bytes[random.bounded(bytes.size())] = char(random.bounded(256));
    return bytes;
}

// Keeps in pending what the reader has not used yet: each round appends a piece of 1 to 2999
// bytes, and the count Feed returns is cut from the front.
void FeedInPieces(TWebSocketFrameReader& reader, QRandomGenerator& random, const QByteArray& bytes)
{
    QByteArray pending;
    qsizetype at = 0;
    qint64 now = 0;
    while (at < bytes.size() && reader.Status() != TWebSocketFrameReader::TStatus::Closed) {
        const qsizetype size = std::min<qsizetype>(bytes.size() - at, random.bounded(1, 3000));
        pending += bytes.sliced(at, size);
        at += size;
        // The clock moves on by 100 with each piece, and the callback answers true about once in
        // eight calls, so both answers fall at varying points of a stream.
        const qsizetype used = reader.Feed(pending, now += 100, [&] { return random.bounded(8) == 0; });
        // A failed ASSERT leaves this helper but not the test that called it, which goes on with
        // its next stream.
        ASSERT_GE(used, 0);
        ASSERT_LE(used, pending.size());
        pending.remove(0, used);
    }
    reader.Expired(now + 60000);
}

TEST(WebSocketFuzz, FrameReaderTakesRandomStreams)
{
    QRandomGenerator random(20240611);
    qint64 messages = 0;
    for (int i = 0; i < kStreams; ++i) {
        const bool hixie = i % 5 == 0;
        TWebSocketFrameReader reader(hixie, {{},
                                             [&](const QByteArray& m) {
                                                 messages += 1;
                                                 EXPECT_LE(m.size(), kWsMaxMessage);
                                             },
                                             {}});
        // Periods 5 and 2 share no factor, so both reader modes meet both kinds of input: i = 0 is
        // hixie with noise, i = 5 hixie with frames, 1 and 2 the same without hixie.
        const QByteArray bytes = i % 2 ? FrameSoup(random) : RandomBytes(random, random.bounded(5000));
        FeedInPieces(reader, random, bytes);
    }
    EXPECT_GT(messages, 0);
}

TEST(WebSocketFuzz, HandshakeParserTakesRandomRequests)
{
    QRandomGenerator random(7);
    const QList<QByteArray> seeds = {
        test::RfcRequest(),
        "GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\nSec-WebSocket-Key2: 12998 5 Y3 1  "
        ".P00\r\n"
        "Upgrade: WebSocket\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nOrigin: http://example.com\r\n"
        "X-Pad: ppppppppppppppppppppppppppppppppppppppppppppppppp\r\n\r\n^n:ds[4U",
        "GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nUser-Agent: u\r\nOrigin: o\r\nSec-WebSocket-Key: k\r\n" +
            QByteArray(200, 'p') + "\r\n\r\n",
    };
    int complete = 0;
    for (int i = 0; i < kStreams; ++i) {
        QByteArray request = seeds[i % seeds.size()];
        for (int edits = random.bounded(6); edits > 0; --edits) {
            // The draw needs a non-empty request. Five edits remove at most 5 * 19 = 95 bytes, so
            // a seed must be longer than that.
            const qsizetype at = random.bounded(request.size());
            switch (random.bounded(3)) {
            case 0:
                request[at] = char(random.bounded(256));
                break;
            case 1:
                request.remove(at, random.bounded(1, 20));
                break;
            default:
                request.insert(at, RandomBytes(random, random.bounded(1, 20)));
                break;
            }
        }
        if (i % 7 == 0)
            request = RandomBytes(random, random.bounded(100, 3000));
        const qsizetype cut = random.bounded(request.size() + 1);
        // The cut may be anything from 0 to the full size, so requests that break off anywhere are
        // parsed as well; one request can add two to complete.
        for (const qsizetype size : {cut, request.size()}) {
            const THandshakeResult result = TWebSocketHandshake::Parse(request.first(size), {});
            if (result.state == THandshakeState::Complete) {
                ++complete;
                ASSERT_LE(result.consumed, size);
                EXPECT_FALSE(result.answer.isEmpty());
            }
        }
    }
    EXPECT_GT(complete, 0);
}

} // namespace
} // namespace lm
