#include "integration/uAgentProcs.h"

#include "foundation/uDropbox.h"
#include "foundation/uFileProcs.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uRegImport.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinRegEdit.h"
#include "platform/win/WinRegistry.h"
#include "platform/win/WinShell.h"
#include "vault/uVaultFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include <signal.h>
#include <unistd.h>

namespace lm {

namespace {

QString WithSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// Runs this thread's events for `ms`, so that what the closing agent sends here is answered.
void PumpFor(int ms)
{
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        QThread::msleep(ulong(ms));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    ModalLoop(TLoopSite::AgentProcsPump, loop);
}

bool ProcessRuns(DWORD pid)
{
    return pid != 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// One argument of an Exec line, quoted as the desktop entry format asks, "%" doubled, and
// the entry's own escapes on top.
QString ExecArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return quoted;
}

// The program an Exec line starts: its first argument with the entry's and the quoting's
// escapes undone; empty when the line is malformed.
QString ExecProgram(const QString& exec)
{
    QString line;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == u'\\' && i + 1 < exec.size()) {
            const QChar next = exec[++i];
            line += next == u's'   ? QChar(u' ')
                    : next == u'n' ? QChar(u'\n')
                    : next == u't' ? QChar(u'\t')
                                   : next;
        } else {
            line += exec[i];
        }
    }
    QString program;
    qsizetype i = 0;
    if (line.startsWith(u'"')) {
        for (i = 1; i < line.size() && line[i] != u'"'; ++i) {
            if (line[i] == u'\\' && i + 1 < line.size())
                ++i;
            program += line[i];
        }
        if (i >= line.size())
            return {};
    } else {
        for (; i < line.size() && line[i] != u' ' && line[i] != u'\t'; ++i)
            program += line[i];
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// The Exec key of a desktop entry file's [Desktop Entry] group; empty when none.
QString EntryExec(const QString& path)
{
    QString group;
    for (const QByteArray& raw : ReadFileRaw(path).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'['))
            group = line;
        else if (group == u"[Desktop Entry]" && line.startsWith(u"Exec="))
            return line.mid(5);
    }
    return {};
}

QString DataHome()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data;
}

QString ApplicationsFolder()
{
    return DataHome() + QStringLiteral("/applications");
}

// A word that an Exec line holds as it is: no character the entry format reserves, no field
// code, nothing its string escapes would change.
bool IsPlainExecWord(const QString& word)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%");
    return !word.isEmpty() && std::none_of(word.begin(), word.end(), [](QChar c) {
        return reserved.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
}

// A link to `program` at `link`, placed by rename so that a running start never meets none.
bool PlaceProgramLink(const QString& link, const QString& program)
{
    if (!QDir().mkpath(QFileInfo(link).path()))
        return false;
    if (QFileInfo(link).symLinkTarget() == program)
        return true;
    const QByteArray temporary = QFile::encodeName(link + QStringLiteral(".new"));
    ::unlink(temporary.constData());
    return ::symlink(QFile::encodeName(program).constData(), temporary.constData()) == 0 &&
           ::rename(temporary.constData(), QFile::encodeName(link).constData()) == 0;
}

// The Exec line's program: the path as it is when it needs no quoting. A path that does is
// reached through a link of a plain name in the data folder, because xdg-open without a
// desktop's own tools splits the line at every blank, quoted or not; where no such link can be
// made, the path quoted, which every launcher that reads the entry format takes.
QString ExecProgramWord(const QString& program)
{
    if (IsPlainExecWord(program))
        return program;
    const QString link = DataHome() + QStringLiteral("/Tervalon/") + QFileInfo(program).fileName();
    if (IsPlainExecWord(link) && PlaceProgramLink(link, program))
        return link;
    return ExecArgument(program);
}

bool WriteEntry(const QString& path, const QString& name, const QString& program, const QString& scheme,
                bool hidden)
{
    QString entry = QStringLiteral("[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=%1\n"
                                   "Exec=%2 %u\n"
                                   "MimeType=x-scheme-handler/%3;\n"
                                   "Terminal=false\n")
                        .arg(name, ExecProgramWord(program), scheme);
    if (hidden)
        entry += QStringLiteral("NoDisplay=true\n");
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(entry.toUtf8()) >= 0 && file.commit();
}

// xdg-mime's default for the scheme; false when the tool is missing or fails.
bool SetSchemeDefault(const QString& entryName, const QString& scheme)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty())
        return false;
    TProcessHandle process = CreateProcess(
        tool, {QStringLiteral("default"), entryName, QStringLiteral("x-scheme-handler/") + scheme});
    DWORD code = 1;
    return process && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0 &&
           GetExitCodeProcess(process, &code) && code == 0;
}

} // namespace

QString OwnProgramFolder()
{
    if (QCoreApplication::instance())
        return WithSlash(QCoreApplication::applicationDirPath());
    return WithSlash(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2));
}

QString AgentProgramPath(const QString& programFolder)
{
    return WithSlash(programFolder) + QLatin1String(kAgentProgramName);
}

bool RestartAgent(const QString& programFolder)
{
    const QDeadlineTimer deadline(kAgentCloseWaitMs);
    HWND agent = FindWindow(QLatin1String(kAgentWindowClass));
    DWORD pid = 0;
    if (agent)
        GetWindowThreadProcessId(agent, &pid);
    for (int polls = kAgentCloseWaitMs / kAgentClosePollMs; agent && polls > 0; --polls) {
        PostMessage(agent, WM_CLOSE, 0, 1);
        PumpFor(kAgentClosePollMs);
        agent = FindWindow(QLatin1String(kAgentWindowClass));
    }
    // A closed window is not yet an ended agent: a new one would meet the old one's mutex.
    while (!agent && pid != DWORD(getpid()) && ProcessRuns(pid) && !deadline.hasExpired())
        PumpFor(kAgentClosePollMs / 4);
    const QString program = AgentProgramPath(programFolder);
    if (!IsExistingFile(program))
        return false;
    return ShellExecute(HWND{}, QStringLiteral("open"), program, {QStringLiteral("-no-update")}) > 32;
}

bool RestartAgent()
{
    return RestartAgent(OwnProgramFolder());
}

bool IsAgentInRunKey(const QString& programFolder)
{
    const QString agent = AgentProgramPath(programFolder);
    TRegistry registry(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKeyReadOnly(QLatin1String(kRunKey)))
        return false;
    for (const QString& name : registry.GetValueNames()) {
        TRegDataInfo info;
        if (!registry.GetDataInfo(name, info) || (info.RegData != REG_SZ && info.RegData != REG_EXPAND_SZ))
            continue;
        if (registry.ReadString(name) == agent && ExecProgram(EntryExec(AutostartEntryPath(name))) == agent)
            return true;
    }
    return false;
}

bool IsAgentInRunKey()
{
    return IsAgentInRunKey(OwnProgramFolder());
}

bool AddAgentToRunKey(const QString& programFolder)
{
    TRegImport import(HKEY_LOCAL_MACHINE);
    if (!import.AddString(QLatin1String(kRunKey), QLatin1String(kAgentProgramName),
                          AgentProgramPath(programFolder)))
        return false;
    const bool imported = import.Import();
    WriteLinkHandlerEntries(programFolder, false);
    return imported;
}

bool AddAgentToRunKey()
{
    return AddAgentToRunKey(OwnProgramFolder());
}

bool InstallAgent(const QString& programFolder)
{
    const bool registered = IsAgentInRunKey(programFolder) || AddAgentToRunKey(programFolder);
    if (FindWindow(QLatin1String(kAgentWindowClass)))
        return registered;
    const QString program = AgentProgramPath(programFolder);
    return IsExistingFile(program) &&
           ShellExecute(HWND{}, QStringLiteral("open"), program, {QStringLiteral("-no-update")}) > 32 &&
           registered;
}

bool InstallAgent()
{
    return InstallAgent(OwnProgramFolder());
}

bool WriteLinkHandlerEntries(const QString& programFolder, bool onlyMissing)
{
    const QString folder = ApplicationsFolder();
    if (!QDir().mkpath(folder))
        return false;
    const struct
    {
        const char* program;
        const char* name;
        const char* scheme;
        bool hidden;
    } entries[] = {{kMainProgramName, "Lockmere", "lockmere", false},
                   {kAgentProgramName, "Lockmere Helper", "lockmere4-extension", true}};
    bool all = true;
    for (const auto& e : entries) {
        const QString entryName = QLatin1String(e.program) + QStringLiteral(".desktop");
        const QString path = folder + u'/' + entryName;
        if (onlyMissing && QFileInfo::exists(path))
            continue;
        const QString program = WithSlash(programFolder) + QLatin1String(e.program);
        all = WriteEntry(path, QLatin1String(e.name), program, QLatin1String(e.scheme), e.hidden) &&
              SetSchemeDefault(entryName, QLatin1String(e.scheme)) && all;
    }
    return all;
}

void WriteDropboxVaultPointer(const QString& vaultPath)
{
    const QString vault = QDir::cleanPath(vaultPath);
    if (CheckVaultFolder(vault, true) != vcsUsable || !IsDropboxInstalled())
        return;
    const QString dropbox = GetDropboxFolder();
    const QByteArray text = DropboxPointerText(dropbox, vault);
    if (text.isEmpty() || ReadDropboxVaultPointer(dropbox) == vault)
        return;
    WriteTextFileSafely(dropbox + QLatin1String(kDropboxPointerFile), text, true);
}

} // namespace lm
