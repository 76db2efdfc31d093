/*
 * Gathers what the browser code needs from the system in one replaceable record: folders, search
 * paths, and functions for processes and waiting. Callers reach it through BrowserEnv, which gives
 * the environment set by SetBrowserEnv or else a live one built once. The file, path, desktop
 * entry and package helpers read their folders from that record, so a replaced environment
 * redirects them too. Wrapper scripts are read as text and never run to find the program behind
 * them.
 */
#include "integration/uBrowserEnv.h"

#include "foundation/uFileProcs.h"
#include "foundation/uProgramFolder.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

#include <unistd.h>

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
    // A relative value is ignored as if the variable were unset, as the XDG base directory rules
    // ask.
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : fallback;
}

QString QueryDefaultBrowser()
{
    const QString tool = FindOnPath(QStringLiteral("xdg-settings"));
    if (tool.isEmpty())
        return {};
    QProcess process;
    process.start(tool, {QStringLiteral("get"), QStringLiteral("default-web-browser")});
    // Bounds how long a hanging tool can hold the caller: five seconds for an answer, then one
    // more for the killed process to end.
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
    // Signal 0 delivers nothing and only tests the process; EPERM means that it exists but belongs
    // to another user. The range test above matters: 0 and negative numbers address process
    // groups, and 4294967297 would be cut to pid 1 by the cast.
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
        // Windows go on painting during the wait, but user input and socket events are held back
        // so that neither can start other work in the middle of the caller's. Without an
        // application object this merely sleeps.
        if (QCoreApplication::instance())
            ModalProcessEvents(TLoopSite::BrowserPaintWait,
                               QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
        // Sleeping in steps saves the processor but can overrun: a wait of 50 ms ends after about
        // 60.
        QThread::msleep(20);
    }
}

QStringList RunningPrograms()
{
    QStringList programs;
    const DWORD user = DWORD(::getuid());
    for (const TProcessEntry& entry : CreateToolhelp32Snapshot()) {
        QString path;
        // Other users' processes are left out. Canonical paths let the caller compare programs
        // without regard to symbolic links.
        if (entry.UserId == user && QueryFullProcessImageName(entry.th32ProcessID, path))
            programs << QFileInfo(path).canonicalFilePath();
    }
    return programs;
}

// A wrapper is a small script; nothing bigger is read as one.
constexpr qint64 kWrapperLimit = 256 * 1024;
// Wrappers of wrappers are followed this deep.
constexpr int kWrapperDepth = 4;

// The folder a leading "$NAME", "${NAME}" or "${0%/*}" of the exec target stands for.
QString WrapperFolder(const QString& name, const QStringList& lines, const QString& scriptFolder)
{
    for (const QString& line : lines) {
        if (!line.startsWith(name + u'='))
            continue;
        QString value = line.mid(name.size() + 1).trimmed();
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // The script is not executed, so a value that needs the shell to expand it is unusable and
        // the search goes on. HERE="/opt/app" gives /opt/app, while a HERE computed by a command
        // ends in the fallback, the script's own folder.
        if (QDir::isAbsolutePath(value) && !value.contains(u'$') && !value.contains(u'`'))
            return QDir::cleanPath(value);
    }
    return scriptFolder;
}

// The program a script's last exec line starts; empty when it names none.
QString WrapperTarget(const QString& script)
{
    const QByteArray text = ReadBrowserFile(script, kWrapperLimit);
    if (!text.startsWith("#!"))
        return {};
    QStringList lines = QString::fromUtf8(text).split(u'\n');
    for (QString& line : lines)
        line = line.trimmed();
    const QString folder = QFileInfo(script).absolutePath();
    // Searches from the end, as a script may hold earlier exec lines in branches. The line exec -a
    // "$0" "$HERE/app" "$@" loses its option and the shown name, which leaves $HERE/app: name
    // "HERE", rest "/app".
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!lines[i].startsWith(QLatin1String("exec ")))
            continue;
        const QStringList words = SplitDesktopExec(lines[i].mid(5));
        qsizetype at = 0;
        // exec's own options; -a takes the name the program is shown under.
        while (at < words.size() && words[at].startsWith(u'-'))
            at += words[at] == u"-a" ? 2 : 1;
        if (at >= words.size())
            return {};
        QString target = words[at];
        if (target.startsWith(u'$')) {
            QString name;
            QString rest;
            if (target.startsWith(QLatin1String("${"))) {
                const qsizetype close = target.indexOf(u'}');
                name = target.mid(2, close - 2);
                rest = close < 0 ? QString() : target.mid(close + 1);
            } else {
                qsizetype end = 1;
                while (end < target.size() && (target[end].isLetterOrNumber() || target[end] == u'_'))
                    ++end;
                name = target.mid(1, end - 1);
                rest = target.mid(end);
            }
            // A variable must be followed by a path. "$@" has no name and "$CMD" no rest, and a
            // brace that is never closed leaves the rest empty too, so all of them give no target.
            if (name.isEmpty() || !rest.startsWith(u'/'))
                return {};
            // "$0" cut to its folder ("${0%/*}") is the script's own folder.
            target = (name.startsWith(u'0') ? folder : WrapperFolder(name, lines, folder)) + rest;
        }
        // A bare command name is looked up in the search path, as the shell would do.
        return target.contains(u'/') ? QDir::cleanPath(target) : FindOnPath(target);
    }
    return {};
}

} // namespace

QString CanonicalProgram(const QString& path)
{
    QString program = QFileInfo(path).canonicalFilePath();
    // Follows wrapper after wrapper until a program is no script, names no existing target or
    // names itself. The depth limit also ends a circle of two scripts that start each other. A
    // path that does not exist gives an empty result.
    for (int depth = 0; depth < kWrapperDepth && !program.isEmpty(); ++depth) {
        const QString target = WrapperTarget(program);
        const QString canonical = target.isEmpty() ? QString() : QFileInfo(target).canonicalFilePath();
        if (canonical.isEmpty() || canonical == program)
            break;
        program = canonical;
    }
    return program;
}

QString PackageVersionOf(const QString& program, const QString& prefix)
{
    const QString folder = BrowserEnv().DpkgFolder;
    // A package may list either the link or the file behind it, so both paths are searched for.
    const QStringList named{program, QFileInfo(program).canonicalFilePath()};
    if (folder.isEmpty() || program.isEmpty())
        return {};
    const QString status = QString::fromUtf8(ReadBrowserFile(folder + QStringLiteral("/status")));
    for (const QString& stanza : status.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        QHash<QString, QString> fields;
        for (const QString& line : stanza.split(u'\n')) {
            const qsizetype colon = line.indexOf(u':');
            // Lines that begin with a space continue the field before them and are no fields of
            // their own.
            if (colon > 0 && !line.front().isSpace())
                fields.insert(line.left(colon), line.mid(colon + 1).trimmed());
        }
        const QString package = fields.value(QStringLiteral("Package"));
        // The space before "installed" matters: it keeps "not-installed" from passing.
        if (!package.startsWith(prefix) || !fields.value(QStringLiteral("Status")).endsWith(u" installed"))
            continue;
        // Multi-arch packages name their list after the architecture too.
        for (const QString& list : {package, package + u':' + fields.value(QStringLiteral("Architecture"))}) {
            const QStringList files = QString::fromUtf8(ReadBrowserFile(folder + QStringLiteral("/info/") +
                                                                        list + QStringLiteral(".list")))
                                          .split(u'\n');
            if (std::any_of(named.begin(), named.end(), [&files](const QString& file) {
                    return !file.isEmpty() && files.contains(file);
                })) {
                const QString version = fields.value(QStringLiteral("Version"));
                // Drops the epoch: "1:120.0-1" gives "120.0-1". Without a colon indexOf gives -1,
                // so the text is taken from 0 and stays whole.
                return version.mid(version.indexOf(u':') + 1);
            }
        }
    }
    return {};
}

TBrowserEnv SystemBrowserEnv()
{
    TBrowserEnv env;
    env.Home = QDir::homePath();
    env.ConfigHome = XdgFolder("XDG_CONFIG_HOME", env.Home + QStringLiteral("/.config"));
    for (const QString& folder : qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            env.Path << folder;
    // The user's own folder comes first, so that DesktopEntryProgram finds a personal entry before
    // the system's entry of the same name.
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
    env.DpkgFolder = QStringLiteral("/var/lib/dpkg");
    // Stored and not called: QueryDefaultBrowser gets back to BrowserEnv through FindOnPath, and
    // that must not happen while BrowserEnv is still building its static record.
    env.DefaultBrowserEntry = QueryDefaultBrowser;
    env.ProcessNames = GetProcessNames;
    env.ProcessPrograms = RunningPrograms;
    env.IsProcessAlive = IsAlive;
    env.StartProgram = Start;
    env.Wait = WaitPainting;
    return env;
}

const TBrowserEnv& BrowserEnv()
{
    if (TestEnv())
        return *TestEnv();
    // Built at the first call that finds no replacement, then kept, so later changes to the
    // environment variables are not noticed.
    static const TBrowserEnv live = SystemBrowserEnv();
    return live;
}

void SetBrowserEnv(const TBrowserEnv& env)
{
    // An environment without a home folder is the signal to drop the replacement and return to the
    // live one.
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
    // The regular-file test comes before the open, which could block on a pipe. A missing,
    // unreadable or oversized file gives the same empty result as an empty one.
    if (!info.isFile() || info.size() > limit || !file.open(QIODevice::ReadOnly))
        return {};
    // Asks for one byte more than allowed, so a file that grew after the size test is noticed and
    // refused instead of being cut short.
    QByteArray data = file.read(limit + 1);
    if (data.size() > limit)
        return {};
    return data;
}

QString FindOnPath(const QString& name)
{
    if (name.isEmpty())
        return {};
    // A name with a slash is not searched for: it has to be the absolute path of an executable
    // file.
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

// Splits on spaces and tabs outside double quotes; a backslash escapes only inside them. For
// example, "/opt/My App/run" --x=%% %U gives the two words /opt/My App/run and --x=%.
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
            // Marks a word at the opening quote already, so that "" yields an empty word instead
            // of none.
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
    // Keeps the lookup inside the application folders, since the name becomes part of a path.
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
        // The first folder with a non-empty entry decides, even when that entry has no usable
        // section; later folders are not asked.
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

// Tells a key with an empty value from a missing one, which Value without a default cannot do.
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
        // Lines before the first section have nowhere to go and are dropped, as are lines without
        // a key. The first "=" separates, so a=b=c gives the value "b=c".
        if (eq <= 0 || sections.empty())
            continue;
        const QString key = QString::fromUtf8(line.left(eq)).trimmed();
        // The first of several equal keys in a section wins. A repeated section header starts a
        // new section instead of adding to the earlier one.
        if (!sections.back().Has(key))
            sections.back().Values.emplace_back(key, QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    return sections;
}

bool IsProductName(const QString& name)
{
    static const QString product = QStringLiteral("Lockmere");
    // Compares the beginning only, so names with a suffix after the product's name pass too.
    return name.size() >= product.size() &&
           QStringView(name).left(product.size()).compare(product, Qt::CaseInsensitive) == 0;
}

int VersionGeneration(const QString& version, int def)
{
    // isDigit also accepts digits of other scripts, for which the subtraction below would give a
    // large number; the limit of 127 leaves 0 to 9. Only the first digit counts: "4.7.5" gives 4
    // and "10.2" gives 1.
    if (version.isEmpty() || !version[0].isDigit() || version[0].unicode() > 127)
        return def;
    return version[0].unicode() - u'0';
}

} // namespace lm
