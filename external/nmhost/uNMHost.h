// The relay between a browser, which starts this program and speaks to it on standard input
// and output (a 32-bit length in the machine's order and JSON), and the agent's pipe of this
// session. It keeps the agent's last connection state record and hands it back when it has to
// connect again, so that a restarted agent knows the paired extension.
#pragma once

#include "platform/win/WinPipe.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace lm {

// Longest message a browser takes from a host.
inline constexpr quint32 kBrowserMaxMessage = 1024 * 1024;
// Longest message taken from either side.
inline constexpr quint32 kHostMaxMessage = 16u * 1024 * 1024;

// One browser frame from the descriptor; nothing at its end or on a bad length.
std::optional<QByteArray> ReadBrowserMessage(int fd, quint32 maxSize);
bool WriteBrowserMessage(int fd, QByteArrayView text);

class TNMHost
{
  public:
    // Lets processes of our user read this one (its program and descriptors), or not.
    using TReadableSwitch = std::function<void(bool readable)>;

    // The pipe's name, and the browser's descriptors. The agent tells the host's browser from
    // what it reads of the host when it connects, so the host stays readable from each connect
    // until the agent's first answer, which comes only after that check; then it hides itself.
    TNMHost(QString pipeName, int input, int output, TReadableSwitch setReadable = {});
    ~TNMHost();
    TNMHost(const TNMHost&) = delete;
    TNMHost& operator=(const TNMHost&) = delete;

    // Relays until the browser closes standard input; the exit code.
    int Run();
    // "lockmere4." and the session of this process.
    static QString SessionPipeName();

  private:
    bool EnsureConnected();
    void ReadAgent(TPipeHandle* pipe);
    void Disconnect();
    void SetReadable(bool readable);

    QString m_pipeName;
    int m_input;
    int m_output;
    std::mutex m_lock;
    std::unique_ptr<TPipeHandle> m_pipe;
    std::thread m_reader;
    std::atomic<bool> m_broken{false};
    TReadableSwitch m_setReadable;
    std::atomic<bool> m_readable{true};
    QByteArray m_lastRecord;
    std::mutex m_outputLock;
};

} // namespace lm
