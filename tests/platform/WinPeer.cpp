// The other program of the platform/win tests: it owns windows, reads atoms and sections,
// holds mutexes, writes the registry and opens connections, as a test asks on its command
// line, and reports on its standard output.
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMapping.h"
#include "platform/win/WinMessageWire.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinMutex.h"
#include "platform/win/WinPipe.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinRegistry.h"
#include "platform/win/WinTextPassing.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace lm;

namespace {

// Prints one line of the text protocol that the test reads from the other end of a pipe.
void Say(const QString& line)
{
    // The flush is needed because standard output is fully buffered when it is a pipe. Without it
    // a test waiting for "ready" would see nothing until this process ended.
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Gives 64 lowercase hex digits, so a payload of any size and with any bytes, line breaks
// included, can be reported within one output line.
QString Sha256(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Blocks until the test closes our standard input (or kills us).
void WaitForStdinClose()
{
    // The bytes read are ignored. End of input gives 0 and an error gives -1, and both end the
    // wait.
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

// Messages of the window mode.
constexpr UINT kAdd = WM_APP + 0x100;      // sent: wParam * 1000 + lParam
constexpr UINT kCallBack = WM_APP + 0x101; // sent: send a 1648-byte record back to wParam's window
constexpr UINT kPing = WM_APP + 0x102;     // posted: post kPong with lParam + 1 to wParam's window
// No case in the window handler below answers this one; it goes out as the reply to kPing.
constexpr UINT kPong = WM_APP + 0x103;
constexpr UINT kSenderPid = WM_APP + 0x104; // sent: the sender's pid
constexpr UINT kSlow = WM_APP + 0x105;      // sent: answers after lParam milliseconds

// Runs a message window until WM_CLOSE arrives, whose lParam becomes the exit code of the process.
// Exit code 2 also reports that the window could not be made.
int RunWindow(const QString& className, const QString& title)
{
    // The handler is installed before the "ready" line goes out, so a test that has read the
    // handle can send at once.
    TMessageWindow window(className, title);
    window.SetHandler([](TMessage& m) {
        switch (m.Msg) {
        case kAdd:
            // For example, wParam 2 and lParam 3 give 2003, which shows that both values arrived
            // and were not swapped.
            m.Result = LRESULT(m.WParam) * 1000 + m.LParam;
            break;
        case kSenderPid:
            m.Result = m.SenderPid;
            break;
        // The sleep blocks the only thread, so this window handles nothing else until the time is
        // over.
        case kSlow:
            ::usleep(useconds_t(m.LParam) * 1000);
            m.Result = 1;
            break;
        // Reports the record as its dwData, its size and its hash, which lets the test compare the
        // content without sending it back.
        case WM_COPYDATA: {
            const QByteArrayView data(static_cast<const char*>(m.CopyData->lpData), m.CopyData->cbData);
            Say(QStringLiteral("copydata %1 %2 %3")
                    .arg(m.CopyData->dwData)
                    .arg(data.size())
                    .arg(Sha256(data)));
            // The answer is the number of bytes received, so an empty record is answered with 0.
            m.Result = m.CopyData->cbData;
            break;
        }
        case kCallBack: {
            // All bytes are zero except the first, which carries the low byte of lParam, so the
            // test can tell one record from another.
            QByteArray record(1648, '\0');
            record[0] = char(m.LParam);
            const COPYDATASTRUCT data{0, DWORD(record.size()), record.constData()};
            // This is a send from inside a handler: the first sender is still waiting for its
            // answer while the record travels the other way. The result is one more than the inner
            // answer, so an inner answer of 1648 comes back as 1649.
            m.Result = SendCopyData(HWND(quint32(m.WParam)), HWND(), data) + 1;
            break;
        }
        case kPing:
            // Posting does not wait for the other window; the reply reaches it as a separate
            // message, with lParam 4 answered by 5.
            PostMessage(HWND(quint32(m.WParam)), kPong, 0, m.LParam + 1);
            break;
        case WM_CLOSE:
            QCoreApplication::exit(int(m.LParam));
            break;
        default:
            break;
        }
    });
    if (!window.Handle())
        return 2;
    // The handle is printed as a decimal number, the form in which the other modes take it on
    // their command line.
    Say(QStringLiteral("ready %1").arg(window.Handle().Value()));
    return QCoreApplication::exec();
}

// Connects to a window's or a pipe's socket as the user nobody and sends one message. Exit
// 0: the connection was closed without an answer; 1: no connection; 2: an answer came.
int RunRawAsNobody(const QString& socketPath, bool pipe)
{
    // The group has to change first: once the process has given up root as its user, it may no
    // longer change its group. Both calls need root, and exit code 3 says that the change of user
    // failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        return 3;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    // A well-formed request that the window mode answers, so a connection closed in silence is not
    // the result of a broken frame.
    TMessageFrame frame;
    frame.Kind = TFrameKind::Send;
    frame.Seq = 1;
    frame.Msg = kAdd;
    frame.WParam = 1;
    // The pipe message is a 4-byte little-endian length of 2 and then the two bytes "{}". The
    // explicit size of 6 is needed because the literal contains zero bytes.
    const QByteArray bytes = pipe ? QByteArray("\x02\0\0\0{}", 6) : EncodeFrame(frame);
    // The other side may already have closed the connection. MSG_NOSIGNAL turns that into an error
    // return, where SIGPIPE would end the process before it could exit with 0.
    if (::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
        return 0;
    pollfd p{fd, POLLIN, 0};
    // Neither an answer nor a close within five seconds gives 3, apart from the three results
    // listed above.
    if (::poll(&p, 1, 5000) <= 0)
        return 3;
    char reply[64];
    // End of stream (0) and a reset connection (-1) both count as closed without an answer.
    return ::recv(fd, reply, sizeof reply, 0) > 0 ? 2 : 0;
}

// Opens a loopback connection and keeps it until the test closes the input. The line it prints
// carries the local port, by which the test can find this end of the connection.
int RunTcpConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 1;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    Say(QStringLiteral("connected %1").arg(ntohs(local.sin_port)));
    WaitForStdinClose();
    return 0;
}

// Writes count values named prefix0, prefix1 and so on, each holding its own index: prefix "a" and
// count 2 give a0 = 0 and a1 = 1. With a count of 0 it writes nothing and still reports "done".
int RunRegistryWriter(const QString& key, const QString& prefix, int count)
{
    for (int i = 0; i < count; ++i) {
        // The object lives for one round of the loop, so every value goes through its own open,
        // write and destruction, which lets several writers interleave.
        TRegistry registry(HKEY_CURRENT_USER);
        if (!registry.OpenKey(key, true))
            return 1;
        registry.WriteInteger(prefix + QString::number(i), i);
    }
    Say(QStringLiteral("done"));
    return 0;
}

int RunMutex(const QString& name)
{
    TMutexHandle mutex = CreateMutex(name);
    if (!mutex)
        return 1;
    // The handle is a local variable and stays alive during the wait below, so the test decides
    // when it goes away by closing the input.
    Say(mutex.AlreadyExisted() ? QStringLiteral("exists") : QStringLiteral("created"));
    WaitForStdinClose();
    return 0;
}

int RunSectionRead(const QString& name, qint64 length)
{
    TFileMapping section = OpenFileMapping(FILE_MAP_READ, name);
    TMappedView view = MapViewOfFile(section, FILE_MAP_READ);
    // A view may be larger than asked for but not smaller; the hash covers exactly the first
    // length bytes.
    if (!view || view.Size() < length)
        return 1;
    Say(QStringLiteral("section %1").arg(Sha256(QByteArrayView(view.Data(), length))));
    return 0;
}

// Sends each text as one message on the pipe, then prints the one answer.
int RunPipeClient(const QString& name, const QStringList& texts)
{
    TPipeHandle pipe = CreatePipeClient(name);
    if (!pipe)
        return 1;
    QByteArray all;
    for (const QString& text : texts) {
        const QByteArray utf8 = text.toUtf8();
        QByteArray message(4, '\0');
        // The length counts UTF-8 bytes, not characters: "é" is announced as 2.
        qToLittleEndian(quint32(utf8.size()), message.data());
        all += message + utf8;
    }
    // Both messages in one write, as a host may send them.
    if (!pipe.Write(all))
        return 2;
    const auto answer = ReadPipeMessage(pipe, 1 << 20);
    if (!answer)
        return 3;
    Say(QStringLiteral("answer ") + QString::fromUtf8(*answer));
    return 0;
}

} // namespace

// Picks one mode by the first argument; the exit code and the printed lines are its result. A
// missing argument reads as an empty string, or 0 where a number is expected.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("window"))
        return RunWindow(args.value(1), args.value(2));
    if (mode == QLatin1String("raw-as-nobody"))
        return RunRawAsNobody(args.value(1), args.value(2) == QLatin1String("pipe"));
    if (mode == QLatin1String("tcp-connect"))
        return RunTcpConnect(quint16(args.value(1).toUInt()));
    if (mode == QLatin1String("registry-writer"))
        return RunRegistryWriter(args.value(1), args.value(2), args.value(3).toInt());
    if (mode == QLatin1String("mutex"))
        return RunMutex(args.value(1));
    if (mode == QLatin1String("section-read"))
        return RunSectionRead(args.value(1), args.value(2).toLongLong());
    if (mode == QLatin1String("atom-text")) {
        const QByteArray text = GlobalAtomToString(ATOM(args.value(1).toUInt()), args.value(2).toInt());
        Say(QStringLiteral("text %1 %2").arg(text.size()).arg(Sha256(text)));
        return 0;
    }
    if (mode == QLatin1String("atom-add")) {
        Say(QStringLiteral("atom %1").arg(StringToGlobalAtom(args.value(1).toUtf8())));
        return 0;
    }
    if (mode == QLatin1String("pipe-client"))
        return RunPipeClient(args.value(1), args.mid(2));
    // Were this call to return, no later mode would match and the exit code would be 64.
    if (mode == QLatin1String("exit"))
        ExitProcess(args.value(1).toUInt());
    // Closing the input does not end this mode: it then pauses until a signal comes, so a test has
    // to kill it.
    if (mode == QLatin1String("sleep")) {
        Say(QStringLiteral("sleeping"));
        WaitForStdinClose();
        ::pause();
        return 0;
    }
    if (mode == QLatin1String("args-to")) {
        // Writes the working folder and every further argument, one per line, to the file,
        // which appears whole.
        QFile file(args.value(1) + QStringLiteral(".part"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QDir::currentPath().toUtf8() + '\n');
        for (const QString& argument : args.mid(2))
            file.write(argument.toUtf8() + '\n');
        file.close();
        // QFile::rename does not replace an existing file, so a target left from an earlier run
        // gives 1.
        return file.rename(args.value(1)) ? 0 : 1;
    }
    // The exit code is 1 when the variable is set and 0 when it is not, the reverse of the usual
    // meaning of success.
    if (mode == QLatin1String("env-has"))
        return qEnvironmentVariableIsSet(qPrintable(args.value(1))) ? 1 : 0;
    if (mode == QLatin1String("post-and-exit")) {
        // Exits at once: the receiver reads the message only after we are gone.
        const bool posted = PostMessage(HWND(args.value(1).toUInt()), UINT(args.value(2).toUInt()), 0,
                                        LPARAM(args.value(3).toLongLong()));
        return posted ? 0 : 1;
    }
    if (mode == QLatin1String("find")) {
        Say(QStringLiteral("found %1").arg(FindWindow(args.value(1), args.value(2)).Value()));
        return 0;
    }
    // An unknown mode, kept apart from the codes 0 to 3 that the modes above use for their own
    // results.
    return 64;
}
