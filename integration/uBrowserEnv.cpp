#include "integration/uBrowserEnv.h"

#include "foundation/uFileProcs.h"
#include "foundation/uProgramFolder.h"
#include "platform/win/WinProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <optional>

namespace lm {

namespace {

std::optional<TBrowserEnv>& TestEnv()
{
    static std::optional<TBrowserEnv> env;
    return env;
}

QString XdgFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : fallback;
}

QString QueryDefaultBrowser()
{
    const QString tool = FindOnPath(QStringLiteral("xdg-settings"));
    if (tool.isEmpty())
        return {};
    QProcess process;
    process.start(tool, {QStringLiteral("get"), QStringLiteral("default-web-browser")});
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput().left(4096)).section(u'\n', 0, 0).trimmed();
}

bool IsAlive(qint64 pid)
{
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool Start(const QString& program, const QStringList& arguments)
{
    if (!QDir::isAbsolutePath(program))
        return false;
    TProcessHandle process = CreateProcess(program, arguments);
    return process.IsValid();
}

void WaitPainting(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                            QEventLoop::ExcludeSocketNotifiers);
        QThread::msleep(20);
    }
}

} // namespace

TBrowserEnv SystemBrowserEnv()
{
    TBrowserEnv env;
    env.Home = QDir::homePath();
    env.ConfigHome = XdgFolder("XDG_CONFIG_HOME", env.Home + QStringLiteral("/.config"));
    for (const QString& folder : qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            env.Path << folder;
    env.ApplicationDirs << XdgFolder("XDG_DATA_HOME", env.Home + QStringLiteral("/.local/share")) +
                               QStringLiteral("/applications");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& folder : dataDirs.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            env.ApplicationDirs << QDir::cleanPath(folder) + QStringLiteral("/applications");
    env.ProgramFolder = FindProgramFolder();
    env.ProgramFilesFolder = GetProgramFilesFolder();
    const QString own = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    env.RegSvr32Program = own.isEmpty() ? QString() : own + QStringLiteral("/regsvr32");
    env.DefaultBrowserEntry = QueryDefaultBrowser;
    env.ProcessNames = GetProcessNames;
    env.IsProcessAlive = IsAlive;
    env.StartProgram = Start;
    env.Wait = WaitPainting;
    return env;
}

const TBrowserEnv& BrowserEnv()
{
    if (TestEnv())
        return *TestEnv();
    static const TBrowserEnv live = SystemBrowserEnv();
    return live;
}

void SetBrowserEnv(const TBrowserEnv& env)
{
    if (env.Home.isEmpty())
        TestEnv().reset();
    else
        TestEnv() = env;
}

QByteArray ReadBrowserFile(const QString& path, qint64 limit)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > limit || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.read(limit + 1);
    if (data.size() > limit)
        return {};
    return data;
}

QString FindOnPath(const QString& name)
{
    if (name.isEmpty())
        return {};
    if (name.contains(u'/')) {
        const QFileInfo info(name);
        return info.isAbsolute() && info.isFile() && info.isExecutable() ? QDir::cleanPath(name) : QString();
    }
    for (const QString& folder : BrowserEnv().Path) {
        const QFileInfo info(folder + u'/' + name);
        if (info.isFile() && info.isExecutable())
            return QDir::cleanPath(info.filePath());
    }
    return {};
}

QStringList SplitDesktopExec(const QString& exec)
{
    QStringList words;
    QString word;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < exec.size()) {
                word += exec[++i];
            } else if (c == u'"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == u'"') {
            quoted = inWord = true;
        } else if (c == u' ' || c == u'\t') {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (c == u'%' && i + 1 < exec.size()) {
            // A field code stands for what the launcher fills in; "%%" is a percent sign.
            if (exec[++i] == u'%') {
                word += u'%';
                inWord = true;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

QString DesktopEntryProgram(const QString& entryName)
{
    QString name = entryName.trimmed();
    if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.'))
        return {};
    if (!name.endsWith(QLatin1String(".desktop")))
        name += QLatin1String(".desktop");
    for (const QString& folder : BrowserEnv().ApplicationDirs) {
        const QByteArray text = ReadBrowserFile(folder + u'/' + name, 1024 * 1024);
        if (text.isEmpty())
            continue;
        for (const TIniSection& section : ParseIni(text)) {
            if (section.Name != u"Desktop Entry")
                continue;
            const QStringList words = SplitDesktopExec(section.Value(QStringLiteral("Exec")));
            return words.isEmpty() ? QString() : FindOnPath(words.first());
        }
        return {};
    }
    return {};
}

QString TIniSection::Value(const QString& key, const QString& def) const
{
    for (const auto& [name, value] : Values)
        if (name == key)
            return value;
    return def;
}

bool TIniSection::Has(const QString& key) const
{
    for (const auto& pair : Values)
        if (pair.first == key)
            return true;
    return false;
}

std::vector<TIniSection> ParseIni(const QByteArray& text)
{
    std::vector<TIniSection> sections;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            sections.push_back({QString::fromUtf8(line.mid(1, line.size() - 2)).trimmed(), {}});
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0 || sections.empty())
            continue;
        const QString key = QString::fromUtf8(line.left(eq)).trimmed();
        if (!sections.back().Has(key))
            sections.back().Values.emplace_back(key, QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    return sections;
}

bool IsProductName(const QString& name)
{
    static const QString product = QStringLiteral("Lockmere");
    return name.size() >= product.size() &&
           QStringView(name).left(product.size()).compare(product, Qt::CaseInsensitive) == 0;
}

int VersionGeneration(const QString& version, int def)
{
    if (version.isEmpty() || !version[0].isDigit() || version[0].unicode() > 127)
        return def;
    return version[0].unicode() - u'0';
}

} // namespace lm
