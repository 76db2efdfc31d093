/*
 * Relays messages between the browser's descriptors and the agent's pipe, one thread for each
 * direction. Run, on the caller's thread, reads browser frames and writes them to the pipe,
 * connecting when it has to; ReadAgent, on m_reader, reads the pipe and writes frames to the
 * browser. Either side marks a dead connection in m_broken, and the next EnsureConnected then
 * joins the old reader before it opens a new pipe. Writes to the pipe, its replacement and the
 * kept record go under m_lock, the browser's output under m_outputLock.
 */
#include "external/nmhost/uNMHost.h"

#include "platform/win/WinProcess.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace lm {

namespace {

// A pipe may hand over fewer bytes than asked for, so this reads on until size is reached; an end
// of input partway counts as failure, like an error.
bool ReadAll(int fd, char* buffer, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Events only: message texts carry logins and never reach the browser's log.
void Note(const char* text)
{
    std::fprintf(stderr, "%s: %s\n", "Lockmere.NativeMessagingHost", text);
}

} // namespace

std::optional<QByteArray> ReadBrowserMessage(int fd, quint32 maxSize)
{
    quint32 length = 0;
    if (!ReadAll(fd, reinterpret_cast<char*>(&length), sizeof length))
        return std::nullopt;
    // Checked before the buffer is made, so that a bad length cannot ask for gigabytes. The stream
    // no longer stands at a frame's start after a refusal, which is why Run ends on it.
    if (length == 0 || length > maxSize)
        return std::nullopt;
    QByteArray text(qsizetype(length), '\0');
    if (!ReadAll(fd, text.data(), length))
        return std::nullopt;
    return text;
}

bool WriteBrowserMessage(int fd, QByteArrayView text)
{
    if (text.isEmpty() || text.size() > qsizetype(kBrowserMaxMessage))
        return false;
    // The browser reads the length in the machine's own order.
    const quint32 length = quint32(text.size());
    // Length and text go into one buffer: a text of 5 bytes makes a frame of 9, without a
    // terminator.
    QByteArray frame(qsizetype(sizeof length) + text.size(), '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    std::memcpy(frame.data() + sizeof length, text.data(), size_t(text.size()));
    return WriteAll(fd, frame.constData(), size_t(frame.size()));
}

TNMHost::TNMHost(QString pipeName, int input, int output, TReadableSwitch setReadable)
    : m_pipeName(std::move(pipeName)), m_input(input), m_output(output), m_setReadable(std::move(setReadable))
{
}

void TNMHost::SetReadable(bool readable)
{
    // The exchange lets the switch run only on a change of state, so ReadAgent can call this for
    // each message.
    if (m_readable.exchange(readable) != readable && m_setReadable)
        m_setReadable(readable);
}

TNMHost::~TNMHost()
{
    Disconnect();
}

QString TNMHost::SessionPipeName()
{
    DWORD session = 0;
    if (!ProcessIdToSessionId(DWORD(::getpid()), &session))
        session = 0;
    return QStringLiteral("lockmere4.%1").arg(session);
}

void TNMHost::Disconnect()
{
    {
        const std::lock_guard guard(m_lock);
        if (m_pipe)
            m_pipe->Disconnect();
    }
    // Joined without m_lock, because the reader takes that lock to keep a record and would
    // otherwise never finish. The handle is freed only afterwards, since the reader uses it
    // through a raw pointer.
    if (m_reader.joinable())
        m_reader.join();
    const std::lock_guard guard(m_lock);
    m_pipe.reset();
}

bool TNMHost::EnsureConnected()
{
    {
        const std::lock_guard guard(m_lock);
        if (m_pipe && !m_broken)
            return true;
    }
    Disconnect();
    // A new agent checks us afresh.
    SetReadable(true);
    TPipeHandle pipe = CreatePipeClient(m_pipeName);
    if (!pipe) {
        Note("the agent is not running");
        return false;
    }
    // The old reader is joined by now, so its final store to m_broken cannot land here later and
    // condemn the new connection.
    m_broken = false;
    {
        const std::lock_guard guard(m_lock);
        m_pipe = std::make_unique<TPipeHandle>(std::move(pipe));
        // A new agent learns the pairing the old one made.
        if (!m_lastRecord.isEmpty() && !WritePipeMessage(*m_pipe, m_lastRecord)) {
            // No reader runs yet; the flag makes the next call drop this pipe and start again.
            m_broken = true;
            return false;
        }
    }
    m_reader = std::thread([this, raw = m_pipe.get()] { ReadAgent(raw); });
    return true;
}

void TNMHost::ReadAgent(TPipeHandle* pipe)
{
    for (;;) {
        std::optional<QByteArray> text = ReadPipeMessage(*pipe, kHostMaxMessage);
        if (!text)
            break;
        SetReadable(false);
        // A record is kept for the next connection, the latest replacing the one before, and is
        // not passed to the browser.
        if (text->startsWith('~')) {
            const std::lock_guard guard(m_lock);
            m_lastRecord = *text;
            continue;
        }
        const std::lock_guard guard(m_outputLock);
        if (text->size() > qsizetype(kBrowserMaxMessage)) {
            Note("a message too long for the browser was dropped");
            continue;
        }
        if (!WriteBrowserMessage(m_output, *text))
            break;
    }
    m_broken = true;
}

int TNMHost::Run()
{
    for (;;) {
        std::optional<QByteArray> text = ReadBrowserMessage(m_input, kHostMaxMessage);
        if (!text)
            break;
        if (!EnsureConnected())
            continue;
        bool sent = false;
        {
            const std::lock_guard guard(m_lock);
            sent = WritePipeMessage(*m_pipe, *text);
        }
        // The agent went away between two messages: once more on a new connection.
        if (!sent) {
            // Without this EnsureConnected would take the dead pipe for a working one and return
            // at once.
            m_broken = true;
            if (EnsureConnected()) {
                const std::lock_guard guard(m_lock);
                sent = WritePipeMessage(*m_pipe, *text);
            }
        }
        if (!sent)
            Note("a message could not reach the agent");
    }
    Disconnect();
    return 0;
}

} // namespace lm
