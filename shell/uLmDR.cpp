/*
 * Gathers the pieces of an error report and hands them to the desktop's mail program. Report files
 * share one folder, whose path is kept behind a mutex, made on first request and deleted by a
 * static object's destructor. ReportFileName clears the way for a file, which WriteReportFile or,
 * in GetAgentLog, the agent then creates. The settings export, folder listing and section filter
 * only build strings with CRLF line ends; storing them is left to the caller.
 */
#include "shell/uLmDR.h"

#include "foundation/uFileVersion.h"
#include "foundation/uLocale.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/components/Zip2.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinRuntimeDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lm {

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr UINT kAgentLogTimeoutMs = 5000;

// The report folder of this run; removed at a normal end unless kept.
struct TReportFolderState
{
    // Guards Path and Keep, which any thread may reach through the static methods of TLmDR.
    std::mutex Lock;
    QString Path;
    bool Keep = false;

    ~TReportFolderState()
    {
        // Runs during static destruction, so an abort or _exit leaves the folder behind even when
        // Keep is false.
        if (!Path.isEmpty() && !Keep)
            QDir(Path).removeRecursively();
    }
};

TReportFolderState& FolderState()
{
    static TReportFolderState state;
    return state;
}

QString MakeReportFolder()
{
    const QString base = PrivateRuntimeFolder(QStringLiteral("reports"));
    if (base.isEmpty())
        return {};
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable buffer, and the
    // same buffer afterwards holds the real path.
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/report-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return {};
    return QFile::decodeName(pattern);
}

QString ProgramFileName()
{
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString name = QFileInfo(exe).fileName();
    return name.isEmpty() ? QStringLiteral("Lockmere") : name;
}

// One "name"=value line, with "@" standing for the key's unnamed default value. An empty result
// means the type has no text form here, and ExportRegistryKey then drops the value.
QString ValueLine(TRegistry& registry, const QString& name, const TRegDataInfo& info)
{
    const QString prefix = name.isEmpty() ? QStringLiteral("@=") : QStringLiteral("\"%1\"=").arg(name);
    switch (info.RegData) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return prefix + TLmDR::QuoteRegText(registry.ReadString(name), QLatin1Char('"'));
    case REG_DWORD:
        // Eight hex digits, padded with zeros: 26 becomes dword:0000001a.
        return prefix +
               QStringLiteral("dword:%1").arg(quint32(registry.ReadInteger(name)), 8, 16, QLatin1Char('0'));
    case REG_BINARY: {
        // Only the first 256 bytes are exported, so a large binary value appears shortened without
        // any mark.
        const QByteArray data = registry.ReadBinaryData(name).left(256);
        QStringList pairs;
        // The cast to quint8 keeps bytes from 0x80 up in the range 0 to 255 where char is signed;
        // the bytes 01 and FF give hex:01,ff.
        for (const char byte : data)
            pairs << QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
        return prefix + QStringLiteral("hex:") + pairs.join(QLatin1Char(','));
    }
    default:
        return {};
    }
}

struct TListingLine
{
    QString Text;
    qint64 SortKey = -1; // none for folders
};

QString AttributeText(bool folder, bool readOnly)
{
    return QString(folder ? QLatin1Char('d') : QLatin1Char('-')) + QLatin1Char('r') +
           (readOnly ? QLatin1Char('-') : QLatin1Char('w'));
}

// Walks the tree depth first and appends each folder's line before its contents, one tab deeper
// per level. A caller that keeps the order of `lines` can therefore read the nesting from the
// tabs.
void ListFolder(const QString& folder, int depth, QList<TListingLine>& lines)
{
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const QString tabs(depth, QLatin1Char('\t'));
    for (const QFileInfo& entry : entries) {
        // Permissions of a link are those of its target, so a link is never marked read-only.
        const bool readOnly = !entry.isSymLink() && !(entry.permissions() & QFileDevice::WriteOwner);
        // A link to a folder falls through to the file branch. Following it could leave the tree
        // or recurse without end through a link to a parent.
        if (entry.isDir() && !entry.isSymLink()) {
            lines.append({tabs + AttributeText(true, readOnly) + QLatin1Char('\t') + entry.fileName(), -1});
            ListFolder(entry.filePath(), depth + 1, lines);
            continue;
        }
        const QDateTime written = entry.lastModified().toLocalTime();
        // Rounds up, so only an empty file shows 0: 1 byte and 1024 bytes both give 1, 1025 bytes
        // give 2.
        const qint64 kilobytes = (entry.size() + 1023) / 1024;
        lines.append({tabs + AttributeText(false, readOnly) + QLatin1Char('\t') +
                          written.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\t') +
                          QStringLiteral("%1 Kb").arg(kilobytes, 6) + QLatin1Char('\t') + entry.fileName(),
                      written.toMSecsSinceEpoch()});
    }
}

// A header is a line ending in ":" with a line starting with "-" right below it. The last line can
// never be one, as nothing follows it.
bool IsSectionHeader(const QStringList& lines, qsizetype index)
{
    return lines[index].endsWith(QLatin1Char(':')) && index + 1 < lines.size() &&
           lines[index + 1].startsWith(QLatin1Char('-'));
}

bool IsWantedHeader(const QString& header, const QStringList& sections)
{
    // An empty name is skipped because every string starts with the empty string, and it would let
    // all sections through.
    return std::any_of(sections.begin(), sections.end(),
                       [&](const QString& name) { return !name.isEmpty() && header.startsWith(name); });
}

} // namespace

QString TLmDR::CombinePath(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    QString head = folder;
    // The size check keeps a lone "/" intact, so the root folder and "a" combine to "/a" in the
    // last line instead of losing the root.
    while (head.endsWith(QLatin1Char('/')) && head.size() > 1)
        head.chop(1);
    QString tail = name;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    return head.endsWith(QLatin1Char('/')) ? head + tail : head + QLatin1Char('/') + tail;
}

QString TLmDR::ReportFolder()
{
    TReportFolderState& state = FolderState();
    const std::lock_guard guard(state.Lock);
    // The stored path is checked on every call, and a new folder replaces one that
    // EnsurePrivateFolder does not accept. After a failure Path stays empty, so the next call
    // tries again.
    if (state.Path.isEmpty() || !EnsurePrivateFolder(state.Path))
        state.Path = MakeReportFolder();
    return state.Path;
}

void TLmDR::KeepReportFolder()
{
    TReportFolderState& state = FolderState();
    const std::lock_guard guard(state.Lock);
    state.Keep = true;
}

QString TLmDR::ReportFileName(const QString& suffix)
{
    const QString folder = ReportFolder();
    if (folder.isEmpty())
        return {};
    // The old file has to go first, because WriteReportFile opens with O_EXCL and fails on an
    // existing name. The result of unlink is ignored, since usually there is nothing to delete.
    const QString path = CombinePath(folder, ProgramFileName() + suffix);
    ::unlink(QFile::encodeName(path).constData());
    return path;
}

bool TLmDR::WriteReportFile(const QString& path, QByteArrayView text)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    bool ok = true;
    // write may take only part of the data, so the loop continues from `done`. An interrupted call
    // is repeated, while a return of zero counts as failure and prevents an endless loop. Empty
    // text skips the loop and leaves a valid empty file.
    while (ok && done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, size_t(text.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        done += ok ? written : 0;
    }
    // close stands first so that the descriptor is released even after a failed write; its own
    // error also makes the file count as failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(native.constData());
    return ok;
}

QString TLmDR::SafeNamePart(const QString& name)
{
    // The cut to 64 characters comes before the escaping, so it cannot split an escape sequence.
    const QString escaped = EscapedFileName(name.left(64));
    return escaped.isEmpty() ? QStringLiteral("profile") : escaped;
}

// Asks the agent's window to save its log and waits for the answer. `file` receives the path even
// when the result is false, so callers must go by the result.
bool TLmDR::GetAgentLog(QString& file)
{
    file = ReportFileName(QStringLiteral(".agent.log.txt"));
    const HWND agent = FindWindow(QStringLiteral("TFrmLmAgent"));
    if (file.isEmpty() || !agent)
        return false;
    const QByteArray path = QFile::encodeName(file);
    if (path.size() > kMaxAtomNameLength)
        return false;
    // The message carries only integers, and a pointer would mean nothing in the agent's process,
    // so the path travels as a global atom. That is why its encoded length is limited above.
    const ATOM atom = GlobalAddAtomA(path);
    if (!atom)
        return false;
    LRESULT answer = 0;
    if (!SendMessageTimeout(agent, LM_AGENT_SAVE_LOG, 0, LPARAM(atom), kAgentLogTimeoutMs, &answer)) {
        GlobalDeleteAtom(atom);
        return false;
    }
    // The agent writes the file itself; only a regular file counts, never a link put there.
    const QFileInfo written(file);
    // The agent's answer value is not consulted; the file decides. ReportFileName deleted any
    // older one, so a file found here was written after this call began.
    return written.isFile() && !written.isSymLink();
}

QString TLmDR::ReportVaultDataFolder()
{
    const QString vault = ReadSettingString(siLocation);
    // The profile file tells the two folder layouts apart: with it the data lies in
    // <vault>/default, without it in <vault>/data/default.
    const bool lmvault = QFileInfo::exists(CombinePath(vault, QStringLiteral("default/profile.js")));
    QString folder =
        CombinePath(vault, lmvault ? QStringLiteral("default/") : QStringLiteral("data/default/"));
    while (folder.endsWith(QLatin1Char('/')) && folder.size() > 1)
        folder.chop(1);
    return folder;
}

QString TLmDR::RootKeyName(HKEY root)
{
    switch (root) {
    case HKEY_CLASSES_ROOT:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    case HKEY_LOCAL_MACHINE:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    case 0x80000003:
        return QStringLiteral("HKEY_USERS");
    default:
        return QStringLiteral("HKEY_CURRENT_USER");
    }
}

QString TLmDR::QuoteRegText(const QString& text, QChar quote)
{
    QString result = text;
    // Backslashes must be doubled before the quotes are escaped, or the backslashes added for
    // quotes would be doubled too. With a double quote as `quote`, a\b"c becomes "a\\b\"c".
    result.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    result.replace(quote, QString(QLatin1Char('\\')) + quote);
    return quote + result + quote;
}

QString TLmDR::ExportRegistryKey(HKEY root, const QString& key)
{
    TRegistry registry(root);
    if (!registry.OpenKeyReadOnly(QLatin1Char('\\') + key))
        return {};
    QString text = QStringLiteral("[%1\\%2]").arg(RootKeyName(root), key);
    for (const QString& name : registry.GetValueNames()) {
        TRegDataInfo info;
        if (IsPrivateSettingName(name) || !registry.GetDataInfo(name, info))
            continue;
        const QString line = ValueLine(registry, name, info);
        if (!line.isEmpty())
            text += QLatin1String(kCrLf) + line;
    }
    text += QLatin1String(kCrLf) + QLatin1String(kCrLf);
    // Each sub-key adds its own complete block after this one. A sub-key that cannot be opened
    // adds nothing, and the others still follow.
    for (const QString& sub : registry.GetKeyNames())
        text += ExportRegistryKey(root, key + QLatin1Char('\\') + sub);
    return text;
}

QString TLmDR::SettingsExport()
{
    return QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n") +
           ExportRegistryKey(HKEY_CURRENT_USER, GetProductRegistryKeyFor(1)) +
           ExportRegistryKey(HKEY_CURRENT_USER, GetProductRegistryKeyFor(0));
}

QString TLmDR::FolderListing(const QString& folder, bool sort)
{
    QList<TListingLine> lines;
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        ListFolder(folder, 0, lines);
    // Descending keys put the newest file first and folder lines, with their key of -1, at the
    // end. The stable sort keeps the tree order among equal keys. The tabs stay, though a line no
    // longer stands below its folder.
    if (sort)
        std::stable_sort(lines.begin(), lines.end(),
                         [](const TListingLine& a, const TListingLine& b) { return a.SortKey > b.SortKey; });
    QStringList texts;
    for (const TListingLine& line : lines)
        if (!line.Text.isEmpty())
            texts << line.Text;
    return texts.join(QLatin1String(kCrLf));
}

bool TLmDR::ZipFiles(const QString& zipFile, const QStringList& files)
{
    if (files.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(zipFile);
    ::unlink(native.constData());
    // A zip whose mode cannot be set to 0600 counts as failed, as others might be able to read it.
    return WriteZipOfFiles(zipFile, files) && ::chmod(native.constData(), 0600) == 0;
}

QString TLmDR::FilterReportSections(const QString& log, const QStringList& sections, bool prompt)
{
    QStringList lines = log.split(QLatin1Char('\n'));
    // The carriage returns must go before the headers are looked for, since IsSectionHeader
    // expects ":" as a line's last character.
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    QStringList kept;
    bool keeping = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The state changes only at a header and then holds for all lines up to the next one.
        // Lines before the first header are therefore dropped.
        if (IsSectionHeader(lines, i))
            keeping = IsWantedHeader(lines[i], sections);
        if (keeping)
            kept << lines[i];
    }
    QString body = kept.join(QLatin1String(kCrLf));
    if (prompt)
        body = Translate("If you can provide any additional information about what Lockmere was doing when "
                         "the problem occurred, please type it here (replacing this sentence).") +
               QLatin1String(kCrLf) + QLatin1String(kCrLf) + body;
    return body;
}

QString TLmDR::ReportSubject()
{
    return QStringLiteral("%1 %2 error report").arg(QStringLiteral("Lockmere"), GetModuleVersionText());
}

QString TLmDR::SupportAddress()
{
    return QStringLiteral("support@tervalon.com");
}

bool TLmDR::SendMail(const QString& subject, const QString& body, const QStringList& attachments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty())
        return false;
    // The arguments go to the program as a list without a shell, so quotes and line breaks in the
    // body need no escaping.
    QStringList arguments{QStringLiteral("--utf8"), QStringLiteral("--subject"), subject,
                          QStringLiteral("--body"), body};
    for (const QString& file : attachments)
        arguments << QStringLiteral("--attach") << file;
    arguments << SupportAddress();
    QProcess mail;
    mail.start(program, arguments);
    // Blocks the caller for up to 30 seconds; a timeout, a crash of the program and a non-zero
    // exit code all count as failure.
    return mail.waitForFinished(30000) && mail.exitStatus() == QProcess::NormalExit && mail.exitCode() == 0;
}

} // namespace lm
