/*
 * Answers questions about the user's Firefox straight from its files, the App Paths entries and
 * PATH, keeping no state between calls. GetFirefoxProfiles turns profiles.ini into a list of
 * checked folders, and the add-on, prefs.js and lock queries walk that list in its order. The
 * program and version queries start from GetFirefoxPath instead. Add-on details come from a zip
 * package or an unpacked folder and end up in the same TFirefoxAddonInfo.
 */
#include "integration/uBrowserFirefox.h"

#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRegImport.h"
#include "integration/uBrowserRegistry.h"
#include "platform/components/Zip2Entry.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace lm {

namespace {

// Bounds both a zip entry and an unpacked install.rdf, so the two forms of an add-on share one
// limit of 1 MiB.
constexpr qint64 kPackageEntryLimit = 1024 * 1024;
constexpr qsizetype kPathLimit = 4096;

// Only exactly 4 selects the newer id; 3, 0 or even 5 gives the older one.
QString AddonId(int generation)
{
    return QString::fromLatin1(generation == 4 ? kFirefoxAddonId4 : kFirefoxAddonId3);
}

bool HasControlCharacter(const QString& text)
{
    // Covers the codes below 0x20 and 0x7f; other characters, such as accented letters, pass.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// A profile folder from profiles.ini, or empty for one that we do not follow: too long, with
// control characters, or relative and climbing out of the data folder.
QString ProfileFolder(QString path, bool relative, const QString& dataFolder)
{
    if (path.isEmpty() || path.size() > kPathLimit || HasControlCharacter(path))
        return {};
    if (relative) {
        // Compares whole segments: "x/../y" is refused, while a folder called "a..b" is accepted.
        // A leading "/" contradicts the relative flag and is refused too.
        if (path.startsWith(u'/') || path.split(u'/').contains(QStringLiteral("..")))
            return {};
        // Plain joining works because the data folder ends with "/": "Profiles/ab" becomes
        // "<home>/.mozilla/firefox/Profiles/ab".
        path = dataFolder + path;
    } else if (!QDir::isAbsolutePath(path)) {
        return {};
    }
    // Callers append "/extensions" or "/prefs.js", and GetFirefoxProfiles finds duplicates by
    // comparing text, so "/a/b//" has to become "/a/b". The size test keeps a lone "/" from
    // turning empty.
    while (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\')))
        path.chop(1);
    return path;
}

void ReadManifest(const QByteArray& text, TFirefoxAddonInfo& info)
{
    const auto manifest = ParseJSONObject(text);
    // Text that does not parse leaves info as the caller reset it, with empty fields.
    if (!manifest)
        return;
    info.Name = ReadJSONWideString(manifest.get(), "name");
    info.Version = ReadJSONWideString(manifest.get(), "version");
    const TJSONObject* gecko = ReadJSONObject(ReadJSONObject(manifest.get(), "applications"), "gecko");
    info.Id = ReadJSONWideString(gecko, "id");
}

void ReadInstallRdf(const QByteArray& text, TFirefoxAddonInfo& info)
{
    const QString rdf = QString::fromUtf8(text);
    info.Id = ReadRdfElement(rdf, QStringLiteral("em:id"));
    info.Name = ReadRdfElement(rdf, QStringLiteral("em:name"));
    info.Version = ReadRdfElement(rdf, QStringLiteral("em:version"));
}

bool IsLockHolderAlive(const QString& link)
{
    char buffer[256];
    // readlink does not follow the link and writes no terminating zero, so the text is built from
    // the returned size. A target longer than 255 bytes is cut there.
    const ssize_t size = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer - 1);
    if (size <= 0)
        return false;
    const QByteArray text(buffer, size);
    const qsizetype plus = text.lastIndexOf('+');
    if (plus < 0)
        return true; // a lock of a form we do not know: take it as held
    bool ok = false;
    const qint64 pid = text.mid(plus + 1).toLongLong(&ok);
    // Text after the "+" that is not a number counts as not held, and so does an environment
    // without IsProcessAlive. IsFirefoxProfileLocked then still asks about .parentlock.
    return ok && BrowserEnv().IsProcessAlive && BrowserEnv().IsProcessAlive(pid);
}

// Asks the kernel whether another process holds a conflicting lock, without taking one. F_GETLK
// does not report locks owned by the calling process itself.
bool IsParentLockHeld(const QString& file)
{
    const QByteArray name = QFile::encodeName(file);
    // O_NOFOLLOW refuses a symbolic link under this name. When the file cannot be opened for
    // writing, read-only access is tried next; if both fail, the lock counts as free.
    int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct flock query = {};
    // A write lock conflicts with read and write locks alike, so either kind is noticed. Start and
    // length stay zero, which together with SEEK_SET means the whole file.
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    // The kernel overwrites the query: l_type becomes F_UNLCK when nothing conflicts, otherwise it
    // describes the lock in the way.
    const bool held = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace

QString GetFirefoxPath()
{
    // A registered path wins without a check that the file exists; IsFirefoxFound makes that
    // check.
    const QString registered = ReadAppPath(QStringLiteral("firefox.exe"));
    if (!registered.isEmpty())
        return registered;
    QString path = FindOnPath(QStringLiteral("firefox"));
    if (path.isEmpty())
        path = FindOnPath(QStringLiteral("firefox-esr"));
    return path;
}

bool SetFirefoxAppPath(const QString& path)
{
    TRegImport import(HKEY_LOCAL_MACHINE);
    if (!import.AddString(QString::fromUtf16(kAppPathsKey) + QStringLiteral("firefox.exe"), {}, path))
        return false;
    return import.Import();
}

namespace {

// The version in the application.ini beside the program that `path` leads to; nullopt without one.
std::optional<QString> VersionBeside(const QString& path)
{
    // Follows links first, because application.ini lies beside the real program: a link
    // /usr/bin/firefox to /usr/lib/firefox/firefox leads to /usr/lib/firefox. A missing file gives
    // an empty path.
    const QString real = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return std::nullopt;
    const QString file = QFileInfo(real).path() + QStringLiteral("/application.ini");
    if (!QFileInfo(file).isFile())
        return std::nullopt;
    for (const TIniSection& section : ParseIni(ReadBrowserFile(file, 1024 * 1024)))
        if (section.Name == u"App")
            return section.Value(QStringLiteral("Version")).trimmed();
    // The ini exists but has no App section. An empty string, unlike nullopt, makes
    // GetFirefoxVersion stop here rather than try its next candidate.
    return QString();
}

} // namespace

QString GetFirefoxVersion()
{
    const QString path = GetFirefoxPath();
    if (path.isEmpty())
        return {};
    // Debian's "firefox" is a script that starts "firefox.real" or "firefox-esr": the version is
    // beside the program it starts.
    for (const QString& program :
         {path, path + QStringLiteral(".real"), FindOnPath(QStringLiteral("firefox-esr"))})
        if (const std::optional<QString> version = VersionBeside(program))
            return *version;
    return {};
}

bool IsFirefoxFound()
{
    return QFileInfo(GetFirefoxPath()).isFile();
}

// A bound of 0 is not checked, and with both at 0 the version is not even read. Unless
// skipProfiles is set, profiles.ini must exist as well, so a Firefox that has never been started
// does not count.
bool IsFirefoxInstalled(int minimumMajor, int maximumMajor, bool skipProfiles)
{
    if (!IsFirefoxFound())
        return false;
    if (!skipProfiles && !QFileInfo(GetFirefoxDataFolder() + QStringLiteral("profiles.ini")).isFile())
        return false;
    if (minimumMajor == 0 && maximumMajor == 0)
        return true;
    const QString major = GetFirefoxVersion().section(u'.', 0, 0);
    bool ok = false;
    const int value = major.toInt(&ok);
    // "115.3.0" gives 115. When the major number cannot be read, the bound itself takes its place,
    // so an unknown version passes both tests.
    if (minimumMajor != 0 && (ok ? value : minimumMajor) < minimumMajor)
        return false;
    if (maximumMajor != 0 && (ok ? value : maximumMajor) > maximumMajor)
        return false;
    return true;
}

QString GetFirefoxDataFolder()
{
    return BrowserEnv().Home + QStringLiteral("/.mozilla/firefox/");
}

TBrowserList GetFirefoxProfiles()
{
    TBrowserList list;
    const QString dataFolder = GetFirefoxDataFolder();
    const QByteArray ini = ReadBrowserFile(dataFolder + QStringLiteral("profiles.ini"), 1024 * 1024);
    for (const TIniSection& section : ParseIni(ini)) {
        // Sections without a Path, such as General, describe no profile.
        if (!section.Has(QStringLiteral("Path")))
            continue;
        // A missing IsRelative means relative; text that is not a number reads as 0 and so means
        // absolute.
        const bool relative = section.Value(QStringLiteral("IsRelative"), QStringLiteral("1")).toInt() != 0;
        const QString folder = ProfileFolder(section.Value(QStringLiteral("Path")), relative, dataFolder);
        if (folder.isEmpty())
            continue;
        bool known = false;
        // Two sections may lead to the same folder; the first keeps its place and its name.
        for (const TBrowserListLine& line : list)
            known = known || line.Value == folder;
        if (!known)
            list.push_back({section.Value(QStringLiteral("Name")), folder, 1});
    }
    return list;
}

QString GetFirefoxAddonId(int generation)
{
    return AddonId(generation);
}

bool IsFirefoxAddonInstalled(int generation, const QString& profileName)
{
    const TBrowserList profiles = GetFirefoxProfiles();
    const QString id = AddonId(generation);
    // Settled before the search, since a name that is not listed, or an empty one, must widen the
    // search to all profiles rather than find nothing.
    bool named = false;
    for (const TBrowserListLine& line : profiles)
        named = named || (!profileName.isEmpty() && line.Name == profileName);
    for (const TBrowserListLine& line : profiles) {
        if (named && line.Name != profileName)
            continue;
        const QString extensions = line.Value + QStringLiteral("/extensions/");
        // The add-on may be installed as a package named after its id or as an unpacked folder of
        // that name.
        if (QFileInfo(extensions + id + QStringLiteral(".xpi")).isFile() ||
            QFileInfo(extensions + id + QStringLiteral("/install.rdf")).isFile())
            return true;
    }
    return false;
}

// Takes the first profile that yields an answer, looking at the unpacked folder before the
// package. A folder's version is returned even when empty, whereas a package that cannot be read
// lets the search go on to the next profile.
QString GetFirefoxAddonVersion(int generation)
{
    const QString id = AddonId(generation);
    for (const TBrowserListLine& line : GetFirefoxProfiles()) {
        const QString extensions = line.Value + QStringLiteral("/extensions/");
        TFirefoxAddonInfo info;
        if (QFileInfo(extensions + id + QStringLiteral("/install.rdf")).isFile()) {
            ReadFirefoxAddonFolder(extensions + id, info);
            return info.Version;
        }
        if (QFileInfo(extensions + id + QStringLiteral(".xpi")).isFile() &&
            ReadFirefoxAddonPackage(extensions + id + QStringLiteral(".xpi"), info))
            return info.Version;
    }
    return {};
}

// A plain text search, not an XML parser: the opening tag must match exactly, without attributes,
// and entities stay undecoded. In "<em:version>4.1</em:version>" the tag is 12 characters long, so
// the text from 12 up to the "<" at 15 is "4.1".
QString ReadRdfElement(const QString& text, const QString& element)
{
    const QString open = u'<' + element + u'>';
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return {};
    const qsizetype from = start + open.size();
    const qsizetype end = text.indexOf(u'<', from);
    return end < 0 ? QString() : text.mid(from, end - from);
}

bool ReadFirefoxAddonPackage(const QString& xpiFile, TFirefoxAddonInfo& info)
{
    // Cleared first, so that a failed read leaves nothing from an earlier package.
    info = {};
    QByteArray entry;
    // A manifest.json that can be read decides the result, even when its content does not parse;
    // install.rdf is tried only when this entry cannot be read.
    if (ReadZipEntry(xpiFile, QStringLiteral("manifest.json"), kPackageEntryLimit, entry)) {
        ReadManifest(entry, info);
        return true;
    }
    if (ReadZipEntry(xpiFile, QStringLiteral("install.rdf"), kPackageEntryLimit, entry)) {
        ReadInstallRdf(entry, info);
        return true;
    }
    return false;
}

bool ReadFirefoxAddonFolder(const QString& folder, TFirefoxAddonInfo& info)
{
    info = {};
    const QString rdf = folder + QStringLiteral("/install.rdf");
    if (!QFileInfo(rdf).isFile())
        return false;
    // The file's presence alone decides the return value: an install.rdf over the limit gives
    // empty fields and still true.
    ReadInstallRdf(ReadBrowserFile(rdf, kPackageEntryLimit), info);
    return true;
}

// Rows are gathered first because the column widths depend on all of them. Entries that read as
// neither kind of add-on are left out.
QString ListFirefoxAddons()
{
    std::vector<std::array<QString, 4>> rows;
    for (const TBrowserListLine& line : GetFirefoxProfiles()) {
        const QDir extensions(line.Value + QStringLiteral("/extensions"));
        const auto entries = extensions.entryInfoList(
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QFileInfo& entry : entries) {
            TFirefoxAddonInfo info;
            const bool read = entry.isDir() ? ReadFirefoxAddonFolder(entry.filePath(), info)
                                            : ReadFirefoxAddonPackage(entry.filePath(), info);
            if (read)
                rows.push_back({info.Name, info.Version, info.Id, line.Name});
        }
    }
    // Each column is as wide as its longest value: with the names "Ab" and "Abcd", "Ab" is padded
    // to four characters.
    std::array<qsizetype, 4> widths = {};
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QStringList lines;
    for (const auto& row : rows) {
        QStringList columns;
        for (size_t i = 0; i < row.size(); ++i)
            columns << row[i].leftJustified(widths[i], u' ');
        lines << QStringLiteral("> ") + columns.join(QStringLiteral("  |  "));
    }
    return lines.join(QStringLiteral("\r\n"));
}

TBrowserList GetFirefoxPrefsFiles()
{
    TBrowserList list;
    for (const TBrowserListLine& line : GetFirefoxProfiles()) {
        const QString prefs = line.Value + QStringLiteral("/prefs.js");
        if (QFileInfo(prefs).isFile())
            list.push_back({line.Name, prefs, 0});
    }
    return list;
}

bool IsFirefoxProfileLocked(const QString& folder)
{
    // The folder may come from any caller, so it is trimmed here the same way as in ProfileFolder.
    QString path = folder;
    while (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\')))
        path.chop(1);
    if (path.isEmpty())
        return false;
    const QFileInfo lock(path + QStringLiteral("/lock"));
    // isSymLink looks at the link itself; an existence test would follow it to a target that is no
    // file. A link left by a dead process proves nothing, so .parentlock is asked next.
    if (lock.isSymLink() && IsLockHolderAlive(lock.filePath()))
        return true;
    return IsParentLockHeld(path + QStringLiteral("/.parentlock"));
}

bool IsFirefoxRunning()
{
    for (const TBrowserListLine& line : GetFirefoxProfiles())
        if (IsFirefoxProfileLocked(line.Value))
            return true;
    return false;
}

} // namespace lm
