// The other program of the file-layer tests: it writes files through the safe writer (also
// under a file-size limit that stands for a full disk, or until it is killed), and plays a
// small broker that does the requested work through the broker client's own direct path.
#include "foundation/VqFile.h"
#include "foundation/uBroker.h"
#include "foundation/uBrokerConsts.h"
#include "foundation/uFileProcs.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinMutex.h"
#include "tests/foundation/FilePeerContent.h"

#include <QCoreApplication>
#include <QImage>

#include <csignal>
#include <cstdio>
#include <map>
#include <sys/resource.h>

using namespace lm;
using namespace lm::test;

namespace {

void Say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Writes new versions until killed; says when the first is on disk.
int RunLoop(const QString& path, qsizetype size)
{
    for (qint64 version = 1;; ++version) {
        if (!WriteTextFileSafely(path, VersionContent(version, size), true))
            return 1;
        if (version == 1)
            Say(QStringLiteral("written"));
    }
}

// `count` versions numbered from `first`; exit 0 when every write succeeded.
int RunWrites(const QString& path, qsizetype size, qint64 first, int count)
{
    for (int i = 0; i < count; ++i)
        if (!WriteTextFileSafely(path, VersionContent(first + i, size), true)) {
            Say(QStringLiteral("failed %1").arg(i));
            return 1;
        }
    return 0;
}

// The names a group of new files takes in its `round`.
QString GroupFileName(const QString& folder, qint64 round, int i)
{
    return folder + QStringLiteral("/r%1-%2.js").arg(round).arg(i);
}

// Groups of `count` new files (file i of a group has i + 1 lines, so that sizes differ), one
// group after another until killed, each name made where no file was; says when the first
// group is in place. With `rounds` the run stops after that many, and says how it ended.
int RunGroups(const QString& folder, int count, qint64 rounds)
{
    for (qint64 round = 1; rounds <= 0 || round <= rounds; ++round) {
        std::vector<QByteArray> contents;
        std::vector<TFileReplacement> files;
        contents.reserve(size_t(count));
        files.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            contents.push_back(VersionContent(round, qsizetype(i + 1) * kContentLine));
        for (int i = 0; i < count; ++i)
            files.push_back({GroupFileName(folder, round, i), contents[size_t(i)], true});
        qsizetype replaced = 0;
        if (!WriteFilesReplacing(files, 0600, replaced)) {
            Say(QStringLiteral("failed %1").arg(replaced));
            return 0;
        }
        if (round == 1)
            Say(QStringLiteral("written"));
    }
    Say(QStringLiteral("done"));
    return 0;
}

// Runs one write or copy with files limited to `limit` bytes, as on a disk that fills up.
int RunLimited(qint64 limit, const QStringList& args)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit bound{rlim_t(limit), rlim_t(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0)
        return 2;
    bool done = false;
    if (args.value(0) == QLatin1String("write"))
        done = WriteTextFileSafely(args.value(1), VersionContent(2, args.value(2).toLongLong()), false);
    else if (args.value(0) == QLatin1String("copy"))
        done = CopyFileReplacing(args.value(1), args.value(2));
    else if (args.value(0) == QLatin1String("group"))
        return RunGroups(args.value(1), args.value(2).toInt(), 1);
    Say(done ? QStringLiteral("done") : QStringLiteral("failed"));
    return 0;
}

// A broker for the commands the tests send, doing each through the direct path.
class TTestBroker
{
  public:
    void Handle(TMessage& message)
    {
        if (message.Msg == WM_CLOSE) {
            QCoreApplication::quit();
            return;
        }
        if (message.Msg != WM_COPYDATA || message.CopyData->cbData != DWORD(kBrokerMessageSize))
            return;
        TBrokerMessage request;
        std::memcpy(&request, message.CopyData->lpData, sizeof request);
        TBrokerMessage reply;
        reply.Command = request.Command;
        reply.ParamCount = 1;
        const bool replies = Run(request, reply);
        Say(QStringLiteral("command %1").arg(request.Command));
        if (!replies) {
            message.Result = 1;
            return;
        }
        const COPYDATASTRUCT data{0, DWORD(sizeof reply), &reply};
        message.Result = SendCopyData(HWND(quint32(message.WParam)), m_window, data);
    }

    HWND m_window;

  private:
    // Fills the reply; false for the commands that send none.
    bool Run(const TBrokerMessage& request, TBrokerMessage& reply)
    {
        const TBrokerParam* p = request.Params;
        TBrokerParam& result = reply.Params[0];
        switch (request.Command) {
        case bcFindFirst: {
            TSearchRec rec;
            const QString pattern = ReadBrokerParamString(p[0]);
            result.SetValue(FindFirst(pattern, p[1].Value(), rec));
            if (result.Value() == 0)
                Found(rec, reply);
            return true;
        }
        case bcFindNext: {
            ReadBrokerParamString(p[1]);
            const auto it = m_searches.find(p[2].Value());
            result.SetValue(it == m_searches.end() ? ERROR_NO_MORE_FILES : FindNext(it->second));
            if (result.Value() == 0)
                Found(it->second, reply, it->first);
            return true;
        }
        case bcFindClose:
            ReadBrokerParamString(p[1]);
            m_searches.erase(p[2].Value());
            return false;
        case bcWriteInteger:
            BrokerWriteInteger(ReadBrokerParamString(p[0]), ReadBrokerParamString(p[1]), p[2].Value());
            return false;
        case bcWriteString: {
            const QString key = ReadBrokerParamString(p[0]);
            const QString name = ReadBrokerParamString(p[1]);
            BrokerWriteString(key, name, ReadBrokerParamString(p[2]));
            return false;
        }
        case bcFileAge:
            result.SetValue(BrokerFileAge(ReadBrokerParamString(p[0])));
            return true;
        case bcWriteText: {
            const QString path = ReadBrokerParamString(p[0]);
            result.SetValue(BrokerWriteTextFile(path, ReadBrokerParamText(p[1])));
            return true;
        }
        case bcWriteStream: {
            const QString path = ReadBrokerParamString(p[0]);
            result.SetValue(WriteFileReplacing(path, ReadBrokerParamStream(p[1])));
            return true;
        }
        case bcCopyFile: {
            const QString source = ReadBrokerParamString(p[0]);
            result.SetValue(BrokerCopyFile(source, ReadBrokerParamString(p[1])));
            return true;
        }
        case bcCreateFolders:
            result.SetValue(BrokerForceFolders(ReadBrokerParamString(p[0])));
            return true;
        default:
            return true;
        }
    }

    void Found(TSearchRec& rec, TBrokerMessage& reply, qint32 handle = 0)
    {
        if (handle == 0) {
            handle = ++m_lastHandle;
            m_searches[handle] = rec;
        }
        reply.ParamCount = 5;
        reply.Params[1].SetValue(rec.Attr);
        WriteBrokerParamString(reply.Params[2], rec.Name);
        reply.Params[3].SetValue(handle);
        reply.Params[4].SetFindData(rec.FindData);
    }

    std::map<qint32, TSearchRec> m_searches;
    qint32 m_lastHandle = 0;
};

int RunBroker()
{
    const TMutexHandle mutex = CreateMutex(QString::fromLatin1(kBrokerMutexName));
    TMessageWindow window(QString::fromLatin1(kBrokerWindowClass));
    TTestBroker broker;
    broker.m_window = window.Handle();
    window.SetHandler([&broker](TMessage& message) { broker.Handle(message); });
    if (!mutex || !window.Handle())
        return 2;
    Say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("loop"))
        return RunLoop(args.value(1), args.value(2).toLongLong());
    if (mode == QLatin1String("writes"))
        return RunWrites(args.value(1), args.value(2).toLongLong(), args.value(3).toLongLong(),
                         args.value(4).toInt());
    if (mode == QLatin1String("groups"))
        return RunGroups(args.value(1), args.value(2).toInt(), 0);
    if (mode == QLatin1String("limited"))
        return RunLimited(args.value(1).toLongLong(), args.mid(2));
    if (mode == QLatin1String("broker"))
        return RunBroker();
    return 3;
}
