/*
 * Turns a message frame into bytes and back, and names the socket file of a window. A reader adds
 * what it receives to a buffer and calls TakeFrame until nothing comes back. EncodeFrame and
 * TakeFrame must agree on each offset, as the layout is written out in both.
 */
#include "platform/win/WinMessageWire.h"

#include "platform/win/WinRuntimeDir.h"

#include <QtEndian>

namespace lm {

namespace {

constexpr quint32 kFrameMark = 0x4D574D4C; // "LMWM"
constexpr quint8 kHasData = 1;

} // namespace

QByteArray EncodeFrame(const TMessageFrame& frame)
{
    // The zero fill also covers bytes 6 and 7, which no field uses.
    QByteArray bytes(kFrameHeaderSize + frame.Data.size(), '\0');
    char* p = bytes.data();
    qToLittleEndian(kFrameMark, p);
    p[4] = char(frame.Kind);
    p[5] = char(frame.HasData ? kHasData : 0);
    qToLittleEndian(frame.Seq, p + 8);
    qToLittleEndian(frame.Msg, p + 12);
    qToLittleEndian(frame.WParam, p + 16);
    qToLittleEndian(frame.LParam, p + 24);
    qToLittleEndian(frame.DataId, p + 32);
    qToLittleEndian(quint32(frame.Data.size()), p + 40);
    if (!frame.Data.isEmpty())
        memcpy(p + kFrameHeaderSize, frame.Data.constData(), size_t(frame.Data.size()));
    return bytes;
}

std::optional<TMessageFrame> TakeFrame(QByteArray& buffer, bool& malformed)
{
    malformed = false;
    if (buffer.size() < kFrameHeaderSize)
        return std::nullopt;
    const char* p = buffer.constData();
    const auto kind = quint8(p[4]);
    const auto size = qFromLittleEndian<quint32>(p + 40);
    // The header is judged before the data is waited for, so a bad size is refused at once. The
    // buffer stays as it was.
    if (qFromLittleEndian<quint32>(p) != kFrameMark || kind < quint8(TFrameKind::Post) ||
        kind > quint8(TFrameKind::GetText) || size > kMaxFrameData) {
        malformed = true;
        return std::nullopt;
    }
    // With a data size of 5 the frame is whole at 49 bytes; until then the buffer is left for the
    // next call.
    if (buffer.size() < kFrameHeaderSize + qsizetype(size))
        return std::nullopt;
    TMessageFrame frame;
    frame.Kind = TFrameKind(kind);
    frame.HasData = (quint8(p[5]) & kHasData) != 0;
    frame.Seq = qFromLittleEndian<quint32>(p + 8);
    frame.Msg = qFromLittleEndian<quint32>(p + 12);
    frame.WParam = qFromLittleEndian<quint64>(p + 16);
    frame.LParam = qFromLittleEndian<qint64>(p + 24);
    frame.DataId = qFromLittleEndian<quint64>(p + 32);
    frame.Data = buffer.mid(kFrameHeaderSize, size);
    buffer.remove(0, kFrameHeaderSize + size);
    return frame;
}

QString WindowEndpointFolder()
{
    return PrivateRuntimeFolder(QStringLiteral("windows"));
}

QString WindowEndpointPath(HWND window)
{
    const QString folder = WindowEndpointFolder();
    if (folder.isEmpty() || !window)
        return {};
    // Window 0x1A2B gets the file name "w00001A2B".
    return folder + QStringLiteral("/w") +
           QStringLiteral("%1").arg(window.Value(), 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace lm
