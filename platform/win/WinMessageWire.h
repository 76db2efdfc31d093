// The records that carry window messages between programs over a window's endpoint socket:
// a fixed little-endian header and, for WM_COPYDATA, the copied bytes. Also where the
// endpoints of this user's windows lie.
#pragma once

#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace lm {

enum class TFrameKind : quint8 {
    Post = 1,
    Send = 2,
    Reply = 3,
    GetText = 4,
};

struct TMessageFrame
{
    TFrameKind Kind = TFrameKind::Post;
    quint32 Seq = 0;
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0; // the result, in a reply
    quint64 DataId = 0;
    bool HasData = false;
    QByteArray Data; // WM_COPYDATA's bytes; the window text in a reply to GetText
};

constexpr int kFrameHeaderSize = 44;
// No copy-data record is larger; a peer that announces more is dropped.
constexpr quint32 kMaxFrameData = 16u << 20;

QByteArray EncodeFrame(const TMessageFrame& frame);

// Takes the first whole frame off the front of `buffer`. Nothing while the frame is still
// incomplete; `malformed` is set for bytes that are no frame (bad mark, kind or size).
std::optional<TMessageFrame> TakeFrame(QByteArray& buffer, bool& malformed);

// The folder of the endpoint sockets, and the socket of one window.
QString WindowEndpointFolder();
QString WindowEndpointPath(HWND window);

} // namespace lm
