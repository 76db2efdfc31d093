// The pipe's splitter over any bytes cut into reads, and over messages made from the bytes:
// what a client sends with lengths comes out whole and in order however the reads fall, and no
// message is empty or passes the length limit.
#include "agent/server/uNMServer.h"
#include "platform/win/fuzz/FuzzCheck.h"

#include <QtEndian>

namespace {

// Splits the bytes in reads of `cut` bytes; false when the splitter refused one.
bool Split(QByteArrayView bytes, qsizetype cut, QList<QByteArray>& messages)
{
    lm::TPipeSplitState state;
    for (qsizetype at = 0; at < bytes.size(); at += cut)
        if (!lm::SplitPipeRead(state, bytes.sliced(at, std::min(cut, bytes.size() - at)), messages))
            return false;
    return true;
}

// The bytes cut at each 0xFF into JSON-looking bodies, and the stream a client writes of them.
QList<QByteArray> Bodies(QByteArrayView bytes, QByteArray& stream)
{
    QList<QByteArray> bodies;
    for (const QByteArray& piece : bytes.toByteArray().split('\xff')) {
        const QByteArray body = "{" + piece;
        bodies.append(body);
        char length[4];
        qToLittleEndian(quint32(body.size()), length);
        stream += QByteArrayView(length, 4);
        stream += body;
    }
    return bodies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype cut = data[0] + 1;
    const QByteArrayView bytes = lm::FuzzBytes(data + 1, size - 1);
    QList<QByteArray> messages;
    Split(bytes, cut, messages);
    for (const QByteArray& message : messages)
        LM_FUZZ_CHECK(!message.isEmpty() && message.size() <= qsizetype(lm::kPipeMaxMessage));

    QByteArray stream;
    const QList<QByteArray> bodies = Bodies(bytes, stream);
    QList<QByteArray> received;
    LM_FUZZ_CHECK(Split(stream, cut, received));
    LM_FUZZ_CHECK(received == bodies);
    return 0;
}
