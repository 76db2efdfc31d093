// Reads the frames of one connection from the bytes as they come: RFC 6455 frames (text,
// continuation, close, ping; other opcodes are logged and skipped) or hixie-76 0x00 ... 0xFF
// frames. A frame is taken apart once its header is whole and its payload is gathered here,
// so a frame of any size up to the message limit arrives however the bytes are split.
#pragma once

#include "agent/server/uWebSocketFrameWriter.h"
#include "agent/server/uWebSocketTypes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lm {

// The state of the frame being read and of the message being assembled.
struct TFrameInfo
{
    // The payload of the message collected so far.
    QByteArray message;
    // Payload length of the current frame.
    quint64 length = 0;
    bool masked = false;
    TWebSocketFrameWriter::TMask mask{};
    // When the current frame began to wait for its remaining bytes.
    std::optional<qint64> waitStart;
    // The last data frame had FIN clear: the message goes on in the next one.
    bool continued = false;
};

class TWebSocketFrameReader
{
  public:
    enum class TStatus {
        Open,
        // The agent sent a close frame and waits for the peer's; messages are dropped.
        Closing,
        // The connection is to be cut: the peer closed, or a time-out.
        Closed,
    };

    struct TEvents
    {
        TWsLog log;
        // A whole text message.
        std::function<void(const QByteArray& text)> message;
        // Bytes to write to the peer (pongs and close frames).
        std::function<void(const QByteArray& bytes)> send;
    };

    TWebSocketFrameReader(bool hixie, TEvents events);
    ~TWebSocketFrameReader();
    TWebSocketFrameReader(const TWebSocketFrameReader&) = delete;
    TWebSocketFrameReader& operator=(const TWebSocketFrameReader&) = delete;

    // Reads from `data` until it is used up or the connection ends; after each message it
    // also stops when `stop` says so. Answers the number of bytes used; the rest is for the
    // next call.
    qsizetype Feed(QByteArrayView data, qint64 nowMs, const std::function<bool()>& stop = {});
    // True, with its log lines, when an unfinished frame has waited too long: the connection
    // is then Closed.
    bool Expired(qint64 nowMs);
    // Starts the wait of an unfinished frame again (after a pause, which is not its fault).
    void RestartWait(qint64 nowMs);
    // What this reader's messages count against, shared with the server's other readers.
    void SetBudget(std::shared_ptr<TWsBudget> budget)
    {
        m_budget = std::move(budget);
        Account();
    }
    // Ends the reading: what comes later is ignored.
    void Close() { m_status = TStatus::Closed; }

    TStatus Status() const { return m_status; }
    const TFrameInfo& Info() const { return m_info; }
    bool MidFrame() const;
    // While a message is handed over: the bytes of this feed that follow it, still to be read.
    QByteArrayView UnreadAfterMessage() const { return m_unread; }
    // Whether whole frames in `bytes`, read from a frame's start, include the peer's close.
    static bool HasCloseFrame(QByteArrayView bytes, bool hixie);

  private:
    enum class TPhase {
        Header,
        Payload,
        Skip,
    };

    qsizetype ReadHeader(QByteArrayView data);
    void StartFrame();
    qsizetype ReadPayload(QByteArrayView data);
    bool EndFrame();
    void Deliver();
    // Hands the message over once its bytes are counted, so that the handler knows what follows.
    void HandOver(QByteArrayView unread);
    void TooBig(quint64 size);
    void CloseWith(std::uint16_t code, const QString& line);
    void Account();
    // True, with the message dropped, when all connections' unfinished messages hold too much.
    bool OverBudget();
    void HixieClose();
    qsizetype ReadHixie(QByteArrayView data);
    void Log(const QString& text, int level) const;
    void WaitIfUnfinished(qint64 nowMs);

    bool m_hixie;
    TEvents m_events;
    TStatus m_status = TStatus::Open;
    TPhase m_phase = TPhase::Header;
    TFrameInfo m_info;
    QByteArray m_header;
    QByteArray m_control;
    std::uint8_t m_opcode = 0;
    bool m_fin = false;
    quint64 m_received = 0;
    // Continuation frames of a message whose opcode was refused are skipped too.
    bool m_skipMessage = false;
    bool m_inHixieFrame = false;
    bool m_delivered = false;
    QByteArray m_ready;
    QByteArrayView m_unread;
    // When the first frame of the message in assembly ended: the whole message has the frame's
    // budget, so a peer cannot hold its bytes by trickling fragments.
    std::optional<qint64> m_messageStart;
    std::shared_ptr<TWsBudget> m_budget;
    // What this reader counts in the budget.
    qint64 m_accounted = 0;
    // What the budget held when this reader's message was dropped over it.
    qint64 m_heldWhenDropped = 0;
};

} // namespace lm
