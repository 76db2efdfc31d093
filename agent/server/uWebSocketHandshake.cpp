/*
 * Parses a WebSocket opening request and builds the server's answer to it. Parse runs a new
 * THandshakeParser over the bytes received so far; the parser leaves by TNeedMore if the request
 * is incomplete and by EWebSocketHandshakeException if it is unacceptable, and Parse turns both
 * into results. The first three lines are expected in a fixed order, and the third line or the key
 * headers decide which dialect is spoken. Answer then proves that the key was read, with a SHA-1
 * accept value or, for hixie-76, an MD5 digest.
 */
#include "agent/server/uWebSocketHandshake.h"

#include "agent/server/uWebSocketExceptions.h"
#include "foundation/uMD5.h"
#include "platform/components/Crypt2.h"

#include <QList>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <utility>

namespace lm {

namespace {

// The fixed string that RFC 6455 has the server append to the client's key before hashing.
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Thrown inside the parser when the request has not all come yet.
struct TNeedMore
{
};

QString Text(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
}

bool StartsWith(QByteArrayView line, QByteArrayView prefix)
{
    // The size is compared first because first() must not be asked for more bytes than the line
    // has.
    return line.size() >= prefix.size() &&
           line.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

bool Equals(QByteArrayView line, QByteArrayView text)
{
    return line.compare(text, Qt::CaseInsensitive) == 0;
}

// The value of a "Name: value" line: what stands after the name and one blank.
QByteArrayView After(QByteArrayView line, QByteArrayView name)
{
    // For "Host: a" and the name "Host:" the value starts at index 6 and is "a". A line with
    // nothing behind the name gives an empty view, which the callers treat as a missing header.
    return line.size() > name.size() + 1 ? line.sliced(name.size() + 1) : QByteArrayView();
}

// Goes through the request once, with m_pos at the first unread byte. The request data and the
// collected lines are views into the caller's bytes, so those must outlive the parser.
class THandshakeParser
{
  public:
    explicit THandshakeParser(QByteArrayView data) : m_data(data) {}

    THandshakeResult Run()
    {
        ReadRequestLine();
        ReadSecondLine();
        ReadThirdLine();
        if (m_request.mode == TWebSocketRequest::wsRfc6455UserAgent)
            ReadUserAgentHeaders();
        else
            ReadHeaders();
        THandshakeResult result;
        // Answer has to run before the request is moved into the result. It can throw as well,
        // when a hixie-76 key is unusable, and the request then fails like one with a missing
        // header.
        result.answer = TWebSocketHandshake::Answer(m_request);
        result.state = THandshakeState::Complete;
        // Bytes from here on belong to the first frames, not to the handshake.
        result.consumed = m_pos;
        result.request = std::move(m_request);
        return result;
    }

    qsizetype Position() const { return m_pos; }

    // Every line read, logged once the request is judged.
    void Flush(const TWsLog& log) const
    {
        if (!log)
            return;
        log(QStringLiteral("Handshake: RcvdCount: %1").arg(m_data.size()), wsInfo);
        for (const QByteArrayView line : m_lines)
            log(QStringLiteral("Handshake: ") + Text(line), wsInfo);
    }

  private:
    [[noreturn]] static void Fail(const QString& message) { throw EWebSocketHandshakeException(message); }

    // The next line without its trailing CR and LF bytes.
    QByteArrayView NextLine()
    {
        // The search for a line end stops at the limit, so a request whose lines run past it fails
        // even if all its bytes are there.
        const qsizetype limit = std::min(m_data.size(), TWebSocketHandshake::kMaxRequest);
        const qsizetype end = m_pos < limit ? m_data.first(limit).indexOf('\n', m_pos) : -1;
        // Only the first three bytes can be judged this early: "GE" may still become "GET" and
        // waits, while "PO" fails at once.
        if (end < 0) {
            // Bytes that cannot begin a request line need not wait for the rest of it.
            const QByteArrayView start = m_data.first(std::min<qsizetype>(m_data.size(), 3));
            if (m_pos == 0 && !StartsWith("GET", start))
                Fail(QStringLiteral("GET / HTTP/1.1 missing from handshake (%1)")
                         .arg(Text(m_data.first(limit))));
            // At the limit more bytes cannot help, so waiting would never end.
            if (m_data.size() >= TWebSocketHandshake::kMaxRequest)
                Fail(QStringLiteral("Handshake longer than %1 bytes.").arg(TWebSocketHandshake::kMaxRequest));
            throw TNeedMore();
        }
        QByteArrayView line = m_data.sliced(m_pos, end - m_pos);
        m_pos = end + 1;
        // A bare CR LF becomes an empty line, which is how the header loops recognise the end of
        // the headers.
        while (!line.isEmpty() && (line.back() == '\r' || line.back() == '\n'))
            line.chop(1);
        m_lines.append(line);
        return line;
    }

    void ReadRequestLine()
    {
        const QByteArrayView line = NextLine();
        // The length test protects last(8), the size of "HTTP/1.1". The final digit is left open,
        // so HTTP/1.0 passes too.
        if (line.size() < 8 || !StartsWith(line, "GET") || !StartsWith(line.last(8), "HTTP/1."))
            Fail(QStringLiteral("GET / HTTP/1.1 missing from handshake (%1)").arg(Text(line)));
        const qsizetype slash = line.indexOf('/');
        const qsizetype version = line.size() - 8;
        // In "GET /chat HTTP/1.1" the slash is at 4 and the version at 10, which gives the
        // resource "chat" without its slash. In "GET HTTP/1.1" the only slash lies inside the
        // version, so the resource stays empty.
        if (slash >= 3 && slash < version) {
            QByteArrayView path = line.sliced(slash + 1);
            const qsizetype blank = path.indexOf(' ');
            m_request.resource = Text(blank < 0 ? path : path.first(blank));
        }
    }

    void ReadSecondLine()
    {
        const QByteArrayView line = NextLine();
        // Either Host or Upgrade may stand here. When it is Upgrade, ReadHeaders has to find the
        // host later.
        if (StartsWith(line, "Host:"))
            m_request.host = Text(After(line, "Host:"));
        else if (!Equals(line, "Upgrade: WebSocket"))
            Fail(QStringLiteral("Upgrade: WebSocket missing from handshake (%1)").arg(Text(line)));
    }

    void ReadThirdLine()
    {
        const QByteArrayView line = NextLine();
        // A User-Agent in this place selects the mode for which Run calls ReadUserAgentHeaders;
        // otherwise the line must be Connection: Upgrade.
        if (StartsWith(line, "User-Agent:"))
            m_request.mode = TWebSocketRequest::wsRfc6455UserAgent;
        else if (!Equals(line, "Connection: Upgrade"))
            Fail(QStringLiteral("Connection: Upgrade missing from handshake (%1)").arg(Text(line)));
    }

    // Tells whether the line was an origin header under either name, so that the caller can stop
    // examining it. If both names occur, the later line wins.
    bool ReadOrigin(QByteArrayView line)
    {
        if (StartsWith(line, "Origin:"))
            m_request.origin = Text(After(line, "Origin:"));
        else if (StartsWith(line, "Sec-WebSocket-Origin:"))
            m_request.origin = Text(After(line, "Sec-WebSocket-Origin:"));
        else
            return false;
        return true;
    }

    void ReadUserAgentHeaders()
    {
        // Runs to the empty line; if that has not come yet, NextLine throws and the whole request
        // is parsed again later. Headers not looked for are passed over.
        for (QByteArrayView line = NextLine(); !line.isEmpty(); line = NextLine()) {
            if (!ReadOrigin(line) && StartsWith(line, "Sec-WebSocket-Key:"))
                m_request.key = After(line, "Sec-WebSocket-Key:").toByteArray();
        }
        if (m_request.origin.isEmpty())
            Fail(QStringLiteral("Sec-WebSocket-Origin: missing from handshake."));
        if (m_request.key.isEmpty())
            Fail(QStringLiteral("Sec-WebSocket-Key: missing from handshake."));
    }

    void ReadHeaders()
    {
        for (QByteArrayView line = NextLine(); !line.isEmpty(); line = NextLine()) {
            if (ReadOrigin(line))
                continue;
            if (StartsWith(line, "Host:")) {
                m_request.host = Text(After(line, "Host:"));
            } else if (StartsWith(line, "Sec-WebSocket-Key:")) {
                m_request.key = After(line, "Sec-WebSocket-Key:").toByteArray();
                // The kind of key header sets the dialect; if several kinds occur, the last one
                // counts.
                m_request.mode = TWebSocketRequest::wsRfc6455;
            } else if (StartsWith(line, "Sec-WebSocket-Key1:")) {
                m_request.key1 = After(line, "Sec-WebSocket-Key1:").toByteArray();
                m_request.mode = TWebSocketRequest::wsHixie76;
            } else if (StartsWith(line, "Sec-WebSocket-Key2:")) {
                m_request.key2 = After(line, "Sec-WebSocket-Key2:").toByteArray();
                m_request.mode = TWebSocketRequest::wsHixie76;
            }
        }
        if (m_request.host.isEmpty())
            Fail(QStringLiteral("Host: missing from handshake."));
        if (m_request.origin.isEmpty())
            Fail(QStringLiteral("Origin: missing from handshake."));
        // The two numbered keys and the eight bytes behind the headers exist in hixie-76 alone.
        if (m_request.mode != TWebSocketRequest::wsHixie76)
            return;
        if (m_request.key1.isEmpty())
            Fail(QStringLiteral("Sec-WebSocket-Key1: missing from handshake."));
        if (m_request.key2.isEmpty())
            Fail(QStringLiteral("Sec-WebSocket-Key2: missing from handshake."));
        ReadKey3();
    }

    void ReadKey3()
    {
        const qsizetype left = m_data.size() - m_pos;
        if (left == 0)
            Fail(QStringLiteral("Last eight bytes missing from handshake (%1)")
                     .arg(Text(m_data.sliced(m_pos))));
        // Part of key 3 has come: the rest is on its way.
        if (left < 8)
            throw TNeedMore();
        // These are raw bytes and not a line, so they are taken by count: NextLine would cut them
        // at a 0x0A. Moving m_pos past them keeps them out of the first frame.
        m_request.key3 = m_data.sliced(m_pos, 8).toByteArray();
        m_pos += 8;
    }

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    TWebSocketRequest m_request;
    QList<QByteArrayView> m_lines;
};

} // namespace

THandshakeResult TWebSocketHandshake::Parse(QByteArrayView data, const TWsLog& log)
{
    if (data.size() < kMinRequest)
        return {};
    // Declared outside the try block because the failure branch still needs its lines and
    // position.
    THandshakeParser parser(data);
    try {
        THandshakeResult result = parser.Run();
        parser.Flush(log);
        return result;
    } catch (const TNeedMore&) {
        // Nothing is logged for an incomplete request, or its lines would appear again on each
        // attempt. The next call must bring the same bytes with more behind them, as parsing
        // starts from the first byte again.
        return {};
    } catch (const EWebSocketHandshakeException& e) {
        parser.Flush(log);
        if (log) {
            log(QStringLiteral("%1: %2: %3")
                    .arg(QString::fromLatin1(e.ClassName()), e.Message(),
                         Text(data.sliced(parser.Position()))),
                wsError);
        }
        THandshakeResult failed;
        failed.state = THandshakeState::Failed;
        return failed;
    }
}

QByteArray TWebSocketHandshake::AcceptKey(QByteArrayView key)
{
    Crypt2 crypt;
    if (!crypt.SetHashAlgorithm(u"sha1") || !crypt.SetEncoding(u"base64"))
        return {};
    // Blanks around the key would change the hash, so they are trimmed first. The 20-byte SHA-1
    // result is 28 characters in base64.
    const QByteArray text = key.trimmed().toByteArray() + kGuid;
    return crypt.HashBytesEncoded(text).toLatin1();
}

// Joins the digits of the key into one number and divides it by the count of blanks; other
// characters are ignored. "1x2 3 4" holds the digits 1234 and two blanks, which gives 617.
std::optional<std::uint32_t> TWebSocketHandshake::HixieKeyNumber(QByteArrayView key)
{
    std::uint64_t number = 0;
    std::uint64_t blanks = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : key) {
        if (c == ' ') {
            ++blanks;
        } else if (c >= '0' && c <= '9') {
            const unsigned digit = unsigned(c - '0');
            // Tested before multiplying, since an overflow would wrap silently and yield a wrong
            // number.
            if (number > (kMax - digit) / 10)
                return std::nullopt;
            number = number * 10 + digit;
        }
    }
    // A key without blanks would mean dividing by zero, and the quotient has to fit the four bytes
    // that HixieDigest gives it.
    if (blanks == 0 || number / blanks > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return std::uint32_t(number / blanks);
}

QByteArray TWebSocketHandshake::HixieDigest(std::uint32_t number1, std::uint32_t number2, QByteArrayView key3)
{
    QByteArray challenge(8, '\0');
    // Each number takes four bytes in network order, 617 being 00 00 02 69. With an eight-byte key
    // 3 behind them, 16 bytes are hashed.
    qToBigEndian(number1, challenge.data());
    qToBigEndian(number2, challenge.data() + 4);
    challenge += key3;
    TMd5Stream md5;
    md5.Write(challenge);
    return md5.GetDigestString();
}

QByteArray TWebSocketHandshake::Answer(const TWebSocketRequest& request)
{
    // Both RFC 6455 modes share this answer; they differ only in how the request was read.
    if (request.mode != TWebSocketRequest::wsHixie76) {
        return "HTTP/1.1 101 Switching Protocols\r\n"
               "Upgrade: websocket\r\n"
               "Connection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " +
               AcceptKey(request.key) + "\r\n\r\n";
    }
    const auto number1 = HixieKeyNumber(request.key1);
    if (!number1)
        throw EWebSocketHandshakeException(
            QStringLiteral("Sec-WebSocket-Key1: unusable in handshake (%1)").arg(Text(request.key1)));
    const auto number2 = HixieKeyNumber(request.key2);
    if (!number2)
        throw EWebSocketHandshakeException(
            QStringLiteral("Sec-WebSocket-Key2: unusable in handshake (%1)").arg(Text(request.key2)));
    // The slash that ReadRequestLine cut off is put back before the resource. The digest follows
    // the empty line directly, as the body of the answer.
    return "HTTP/1.1 101 Web Socket Protocol Handshake\r\n"
           "Upgrade: WebSocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Origin: " +
           request.origin.toUtf8() + "\r\nSec-WebSocket-Location: ws://" + request.host.toUtf8() + "/" +
           request.resource.toUtf8() + "\r\nSec-WebSocket-Protocol: *\r\n\r\n" +
           HixieDigest(*number1, *number2, request.key3);
}

} // namespace lm
