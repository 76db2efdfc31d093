// Named pipes of this user's session: "\\.\pipe\<name>" is a stream socket in the private
// runtime folder, admitting programs of the same user only. Messages on the agent's pipe are
// a 4-byte little-endian length and that many bytes of UTF-8 text.
#pragma once

#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <optional>

namespace lm {

constexpr DWORD ERROR_OPERATION_ABORTED = 995;

// One connected end of a pipe.
class TPipeHandle
{
  public:
    TPipeHandle() = default;
    TPipeHandle(TPipeHandle&&) noexcept = default;
    TPipeHandle& operator=(TPipeHandle&&) noexcept = default;

    bool IsValid() const { return m_fd.IsValid(); }
    explicit operator bool() const { return IsValid(); }
    // The program at the other end.
    DWORD PeerProcessId() const { return m_peerPid; }
    // The inode of the other end's socket, which tells every process that holds it; 0 when
    // unknown.
    quint64 PeerSocketInode() const;

    // Waits for bytes and takes what has arrived, at most `size`; 0 when the other end has
    // closed (last error ERROR_BROKEN_PIPE), -1 on a failure.
    qint64 Read(char* buffer, qint64 size);
    // Writes every byte; false when the other end has gone.
    bool Write(QByteArrayView bytes);
    // Ends the connection for both sides; a Read waiting on another thread returns 0.
    void Disconnect();
    void Close() { m_fd.Reset(); }
    // The other end has closed or will send no more; asked without waiting or reading.
    bool PeerGone() const;

  private:
    friend class TNamedPipeServer;
    friend TPipeHandle CreatePipeClient(const QString& name);
    TFileDescriptor m_fd;
    DWORD m_peerPid = 0;
};

class TNamedPipeServer
{
  public:
    TNamedPipeServer() = default;
    ~TNamedPipeServer();
    TNamedPipeServer(const TNamedPipeServer&) = delete;
    TNamedPipeServer& operator=(const TNamedPipeServer&) = delete;

    // Takes the name; false when another server holds it or the folder cannot be used. The
    // socket left by a server that died is taken over.
    bool Create(const QString& name);
    // The next client of this user, waiting at most timeoutMs; an invalid handle on a time-out
    // (ERROR_TIMEOUT) or once Stop was called (ERROR_OPERATION_ABORTED). Clients of other users
    // are turned away.
    TPipeHandle Connect(DWORD timeoutMs);
    // From any thread: ends a waiting Connect and takes the name away; clients connected
    // before keep their handles.
    void Stop();

  private:
    TFileDescriptor m_listen;
    TFileDescriptor m_wake;
    QString m_path;
    std::atomic<bool> m_stopped{false};
};

// Connects to the server of the name; ERROR_FILE_NOT_FOUND when none serves it.
TPipeHandle CreatePipeClient(const QString& name);
// Where a pipe of that name lies (the "\\.\pipe\" prefix is optional).
QString PipePath(const QString& name);

// The length and the text in one write.
bool WritePipeMessage(TPipeHandle& pipe, QByteArrayView text);
// Exactly one message; nothing when the pipe closed or a length exceeds maxSize
// (last error ERROR_INVALID_DATA).
std::optional<QByteArray> ReadPipeMessage(TPipeHandle& pipe, quint32 maxSize);

} // namespace lm
