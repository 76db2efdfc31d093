// The test program standing for the browser helper library: built as "iexplore" beside the
// test program, it owns a helper window, sends the agent the records its standard input asks
// for, answers the agent's requests, and reports on its standard output.
//
//   connect FRAME TAB [WINDOW]   seal an identifier, derive the key (in WINDOW), send request 1
//   req ID NARGS SLOT...         SLOT: n:NUMBER, t:PERCENT-ENCODED-TEXT, x:LENGTH (a text of "a")
//   url TEXT                     the page address answered to request 4 ("-" for none)
#include "foundation/uAgentRequest.h"
#include "foundation/uChilkat.h"
#include "foundation/uSecret.h"
#include "platform/win/WinMessages.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QUrl>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

using namespace lm;

namespace {

// Serves two inputs from one event loop: command lines, which main cuts out of standard input for
// THelper::Command, and window messages, which THelper::Receive decodes. Both report through this
// function, which flushes each line so that a reader on a pipe gets it at once. The commands leave
// state for the messages: connect stores the session key that a later fill is opened with, and url
// stores the address given back when the agent asks. A connect therefore has to come before a fill
// that should be readable.
void Say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Encoding keeps spaces and line breaks out of a report, so it stays one line with fields split at
// spaces: "a b" becomes "a%20b".
QString Pct(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

class THelper
{
  public:
    explicit THelper(const QString& agentClass)
        : m_agentClass(agentClass), m_window(QStringLiteral("LmIEHelperTest"))
    {
        // The handler captures this object, which must stay in place while the window can receive;
        // in main it outlives the event loop.
        m_window.SetHandler([this](TMessage& message) { Receive(message); });
    }

    void Command(const QString& line)
    {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        if (words[0] == u"connect" && words.size() >= 3)
            Connect(words[1].toUInt(), words[2].toUInt(), words.size() > 3 ? words[3] : QString());
        else if (words[0] == u"req" && words.size() >= 3)
            Request(words);
        else if (words[0] == u"url" && words.size() >= 2)
            m_url = words[1] == u"-" ? QString() : QUrl::fromPercentEncoding(words[1].toLatin1());
        else if (words[0] == u"quit")
            QCoreApplication::quit();
        // Printed after any line with a word in it, even an unknown or incomplete command, so the
        // driver can take it as the end of that command's output.
        Say(QStringLiteral("ready"));
    }

  private:
    LRESULT Send(const TAgentRequest& request)
    {
        // The structure only points into these bytes, so they stay in a local until the call
        // returns.
        const QByteArray bytes = request.ToBytes();
        COPYDATASTRUCT data;
        data.cbData = DWORD(bytes.size());
        data.lpData = bytes.constData();
        // The agent's window is looked up for each send, not remembered, so it may appear after
        // this program has started.
        return SendCopyData(FindWindow(m_agentClass), m_window.Handle(), data);
    }

    void Connect(quint32 frame, quint32 tab, const QString& window)
    {
        ICrypt2 crypt = CreateChilkatCrypt();
        const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const ISecureStringW machineKey = BuildMachineKey(7);
        const QString sealed = EncryptSecretWithCrypt(*crypt, identifier, machineKey->Text(), 4);
        // A window counts ten-second steps: 170000000 stands for second 1700000000. Naming one
        // makes the key independent of the clock, and its number then travels as a fourth
        // argument.
        const qint64 seconds = window.isEmpty() ? LocalClockSeconds() : window.toLongLong() * 10;
        const ISecureStringW key = MakeSessionToken(*crypt, identifier, seconds);
        // Stored before the request goes out, so a fill that follows finds the new key. If no key
        // could be made, this is empty and fills are reported unopened.
        m_key = key ? key->Text() : QString();
        TAgentRequest request = MakeAgentRequest(kAgentConnect, window.isEmpty() ? 3 : 4);
        SetAgentArgNumber(request.Args[0], frame);
        SetAgentArgNumber(request.Args[1], tab);
        // Held in a named local so that it lives until Send below has returned.
        const TAgentArgMapping mapping = SetAgentArgText(request.Args[2], sealed);
        if (!window.isEmpty())
            SetAgentArgNumber(request.Args[3], window.toUInt());
        Say(QStringLiteral("result %1 key %2").arg(Send(request)).arg(m_key));
    }

    void Request(const QStringList& words)
    {
        // The argument count is sent as given and not compared with the slots that follow, so a
        // test can send a count that does not match.
        TAgentRequest request = MakeAgentRequest(words[1].toInt(), words[2].toInt());
        std::vector<TAgentArgMapping> mappings;
        // Slots start at the fourth word, and those beyond the record's room are ignored. A word
        // with an unknown prefix still uses up its place: in "req 5 2 - n:7" the 7 lands in
        // Args[1].
        for (qsizetype i = 3; i < words.size() && i - 3 < kAgentArgSlots; ++i) {
            TAgentArg& arg = request.Args[size_t(i - 3)];
            const QString& slot = words[i];
            if (slot.startsWith(u"n:"))
                SetAgentArgNumber(arg, slot.mid(2).toUInt());
            else if (slot.startsWith(u"t:"))
                mappings.push_back(SetAgentArgText(arg, QUrl::fromPercentEncoding(slot.mid(2).toLatin1())));
            else if (slot.startsWith(u"x:"))
                mappings.push_back(SetAgentArgText(arg, QString(slot.mid(2).toInt(), u'a')));
        }
        Say(QStringLiteral("result %1").arg(Send(request)));
    }

    void Receive(TMessage& message)
    {
        if (message.Msg != WM_COPYDATA)
            return;
        const std::optional<TAgentRequest> request = TAgentRequest::FromCopyData(message.CopyData);
        if (!request)
            return;
        // Taken as handled unless the default case below sets it back to 0, so the sender can tell
        // a known request from an unknown one.
        message.Result = 1;
        switch (request->ID) {
        case kAgentActiveURL: {
            Say(QStringLiteral("asked url"));
            // The address travels as a request of its own with the same ID, sent before this
            // message's result is returned; the result itself only says that the question was
            // understood.
            TAgentRequest answer = MakeAgentRequest(kAgentActiveURL, 1);
            const TAgentArgMapping mapping = SetAgentArgText(answer.Args[0], m_url);
            Send(answer);
            break;
        }
        case kAgentFill: {
            const QString overview = GetAgentArgText(request->Args[0]);
            const QString data = GetAgentArgText(request->Args[1]);
            const QString options = GetAgentArgText(request->Args[2]);
            ICrypt2 crypt = CreateChilkatCrypt();
            // No key yet, or data that does not open with it, both leave this null and are
            // reported as "-".
            const ISecureStringW plain =
                m_key.isEmpty() ? nullptr : DecryptSecretWithCrypt(*crypt, data, m_key, 1);
            // The three texts go into one arg call on purpose. Chained calls would search text
            // already inserted, and a "%20" from the encoding would be taken for a placeholder.
            Say(QStringLiteral("fill nargs=%1 datalen=%2 overview=%3 options=%4 plain=%5")
                    .arg(request->nArgs)
                    .arg(data.size())
                    .arg(Pct(overview), Pct(options), plain ? Pct(plain->Text()) : QStringLiteral("-")));
            break;
        }
        case kAgentManualSave:
            Say(QStringLiteral("collect"));
            break;
        case kAgentDisconnect:
            Say(QStringLiteral("disconnected"));
            break;
        default:
            message.Result = 0;
            break;
        }
    }

    QString m_agentClass;
    TMessageWindow m_window;
    QString m_url;
    QString m_key;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    THelper helper(QString::fromLocal8Bit(argv[1]));
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero means the writer closed the pipe, so the program ends with its driver instead of
        // staying behind; a read error ends it too.
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, qsizetype(got));
        // A read may bring several lines or part of one: "url a", a line break and "req" runs the
        // first and keeps "req" for the next read. Decoding whole lines also keeps a UTF-8
        // character split between reads intact.
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            helper.Command(line);
        }
    });
    // Said once the window and the input notifier exist, so a driver that waits for it can go on
    // to either.
    Say(QStringLiteral("started"));
    return app.exec();
}
