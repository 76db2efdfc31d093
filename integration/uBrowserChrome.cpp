/*
 * Works out Chrome's profiles, running state and installed extensions from the files in its data
 * folder, without asking Chrome itself. Local State gives the profile list and the last-used
 * profile, which lead to a profile path; the extension queries then walk the manifests below that
 * path and differ in what they do at each one. Files that do not parse as JSON are searched as
 * plain text where that is still useful. The one change made here is to the last-used profile, and
 * it is refused while Chrome runs.
 */
#include "integration/uBrowserChrome.h"

#include "foundation/uFileProcs.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "foundation/uTextHelpers.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace lm {

namespace {

// Bounds manifests and locale message files alike. A bigger file reads as empty, so its extension
// is passed over or keeps its unlocalized name.
constexpr qint64 kManifestLimit = 1024 * 1024;

QString LocalHostName()
{
    char name[256] = {};
    // gethostname may leave a cut name without a terminator; the zeroed last byte, kept out of the
    // given size, supplies it.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

QString ProfileFolderAt(const QString& folder)
{
    return GetChromeDataFolder() + u'/' + folder;
}

// Every manifest.json of <extensions>/<id>/<version>/, in name order, until `visit` says stop.
template <typename Visit> void WalkExtensions(const QString& extensionsFolder, Visit visit)
{
    const QDir root(extensionsFolder);
    // Name order is text order, so a version folder "10.0" is visited before "9.0". Callers that
    // stop at the first hit get the first by name, which need not be the newest.
    for (const QString& id : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir idFolder(root.filePath(id));
        for (const QString& version : idFolder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString folder = idFolder.filePath(version);
            const QByteArray manifest =
                ReadBrowserFile(folder + QStringLiteral("/manifest.json"), kManifestLimit);
            // The return leaves both loops: once the visitor answers false, no further version or
            // extension is read.
            if (!manifest.isEmpty() && !visit(id, folder, manifest))
                return;
        }
    }
}

// Accepts a single path component only, so a name read from a file cannot lead out of the folder
// it is appended to. Quotes, backslashes and control characters are refused too, because
// SetChromeLastUsedProfile may put the name unescaped into JSON text.
bool IsPlainName(const QString& name)
{
    if (name.isEmpty() || name == u"." || name == u".." || name.size() > 255)
        return false;
    for (const QChar c : name)
        if (c == u'/' || c == u'\\' || c == u'"' || c.unicode() < 0x20)
            return false;
    return true;
}

QString LocalizedName(const QString& folder, const QString& locale)
{
    if (!IsPlainName(locale))
        return {};
    const auto messages = ParseJSONObject(ReadBrowserFile(
        folder + QStringLiteral("/_locales/") + locale + QStringLiteral("/messages.json"), kManifestLimit));
    // Both spellings of the message key are tried in this order, and an empty message counts as
    // missing.
    for (const char* key : {"appName", "app_name"}) {
        const QString text = ReadJSONWideString(ReadJSONObject(messages.get(), key), "message");
        if (!text.isEmpty())
            return text;
    }
    return {};
}

// The "last_used" value position of a Local State text that does not parse; -1 when none.
qsizetype FindLastUsedValue(const QByteArray& text, qsizetype& length)
{
    static const QByteArray key = QByteArrayLiteral("\"last_used\": \"");
    const qsizetype hit = text.indexOf(key);
    if (hit < 0)
        return -1;
    const qsizetype start = hit + key.size();
    for (qsizetype i = start; i < text.size(); ++i) {
        // Steps over the escaped character, so that \" inside the value does not end it. For
        // "last_used": "Profile 1" at offset 0 the key takes 14 bytes, which gives position 14 and
        // length 9.
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            length = i - start;
            return start;
        }
    }
    return -1;
}

} // namespace

bool IsChromeInstalled()
{
    return QFileInfo(ReadSettingString(siChromeExe)).isFile();
}

QString GetChromeDataFolder()
{
    QString folder = ReadSettingString(siChromeDataDir);
    // The size test keeps a bare "/" from being cut down to an empty path.
    while (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\')))
        folder.chop(1);
    return folder;
}

QString GetChromeLocalStatePath()
{
    QString folder = ReadSettingString(siChromeDataDir);
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + QStringLiteral("Local State");
}

bool IsValidChromeProfileFolder(const QString& folder)
{
    return IsPlainName(folder);
}

TBrowserList GetChromeProfiles()
{
    TBrowserList list;
    const QByteArray text = ReadBrowserFile(GetChromeLocalStatePath());
    if (text.isEmpty())
        return list;
    QString lastUsed = QStringLiteral("Default");
    std::unique_ptr<TJSONObject> holder;
    const TJSONObject* cache = nullptr;
    if (auto state = ParseJSONObject(text)) {
        const TJSONObject* profile = ReadJSONObject(state.get(), "profile");
        lastUsed = ReadJSONWideString(profile, "last_used", u"Default");
        // The tree moves into holder because cache points into it; without that the tree would be
        // freed at the end of this branch, before the loop below reads it.
        holder = std::move(state);
        cache = ReadJSONObject(profile, "info_cache");
    } else {
        // A damaged file: cut the profile cache out by its indentation and parse that alone.
        static const QByteArray key = QByteArrayLiteral("\"info_cache\": {");
        const qsizetype at = text.indexOf(key);
        if (at >= 0) {
            qsizetype indent = 0;
            // Counts the spaces before the key, because the object's closing brace stands at the
            // same indentation. With two spaces the cut is made at a line break, two spaces and
            // "},", so nested objects, which are indented deeper, do not end it early.
            while (at - indent - 1 >= 0 && text[at - indent - 1] == ' ')
                ++indent;
            QByteArray part = "{" + text.mid(at);
            const qsizetype end = part.indexOf("\n" + QByteArray(indent, ' ') + "},");
            if (end >= 0) {
                part.truncate(end);
                // One brace closes info_cache, the other the "{" put in front of it, which makes
                // the piece a complete JSON object.
                part = part.trimmed() + "}}";
                holder = ParseJSONObject(part);
                cache = ReadJSONObject(holder.get(), "info_cache");
            }
        }
        lastUsed = QString::fromUtf8(ExtractJSONValueDef(text, "\"last_used\": \"", "Default"));
    }
    for (qsizetype i = 0; cache && i < cache->Count(); ++i) {
        const TJSONPair* pair = cache->PairAt(i);
        const auto* entry = dynamic_cast<const TJSONObject*>(pair->ValueNode());
        // An entry that is no object or has no name cannot be shown as a profile and is passed
        // over.
        if (!entry || !pair->NameNode() || !entry->FindPair("name"))
            continue;
        const QString folder = pair->NameNode()->Value();
        // The folder name comes from a file and later becomes part of a path, so it has to pass
        // the name check first.
        if (!IsValidChromeProfileFolder(folder))
            continue;
        list.push_back({folder, ReadJSONWideString(entry, "name"),
                        folder.compare(lastUsed, Qt::CaseInsensitive) == 0 ? 1 : 0});
    }
    return list;
}

QString GetChromeCurrentProfileFolder()
{
    const TBrowserList profiles = GetChromeProfiles();
    // A single profile is taken even when Local State names a different one as last used.
    if (profiles.size() == 1)
        return profiles.front().Name;
    for (const TBrowserListLine& line : profiles)
        if (line.Flag)
            return line.Name;
    return QStringLiteral("Default");
}

QString GetChromeCurrentProfilePath()
{
    return ProfileFolderAt(GetChromeCurrentProfileFolder());
}

QString GetChromeProfilePath(const QString& profileFolder)
{
    return ProfileFolderAt(profileFolder);
}

QString GetChromePreferencesPath()
{
    return GetChromeCurrentProfilePath() + QStringLiteral("/Preferences");
}

bool IsChromeRunning()
{
    const QString link = GetChromeDataFolder() + QStringLiteral("/SingletonLock");
    const QFileInfo info(link);
    // The link's target is a text and not a file that exists, so the test has to be for the link
    // itself; an existence test would follow it and fail.
    if (!info.isSymLink())
        return false;
    char buffer[512];
    const ssize_t size = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer - 1);
    if (size <= 0)
        return false;
    const QString target = QString::fromLocal8Bit(buffer, size);
    // The target reads host-pid, and a host name may hold dashes itself: "my-pc-1234" splits at
    // the last dash into "my-pc" and 1234. A dash at position 0 is refused, so an empty host can
    // never equal the empty name LocalHostName returns on failure.
    const qsizetype dash = target.lastIndexOf(u'-');
    if (dash <= 0)
        return false;
    bool ok = false;
    const qint64 pid = target.mid(dash + 1).toLongLong(&ok);
    if (!ok || target.left(dash) != LocalHostName())
        return false;
    return BrowserEnv().IsProcessAlive && BrowserEnv().IsProcessAlive(pid);
}

bool IsChromeProfileInUse(const QString& profileFolder)
{
    // Chrome holds the whole data folder, whichever of its profiles are open.
    return IsValidChromeProfileFolder(profileFolder) && IsChromeRunning();
}

QString GetChromeVersion()
{
    const auto state = ParseJSONObject(ReadBrowserFile(GetChromeLocalStatePath()));
    const TJSONObject* stability =
        ReadJSONObject(ReadJSONObject(state.get(), "user_experience_metrics"), "stability");
    const TJSONPair* pair = stability ? stability->FindPair("stats_version") : nullptr;
    // A JSON null counts as a missing version.
    if (!pair || !pair->ValueNode() || pair->ValueNode()->IsNull())
        return {};
    return pair->ValueNode()->Value();
}

QString ReadManifestValue(const QByteArray& text, const QString& name)
{
    // A manifest that parses is final: a missing member gives an empty text and the patterns below
    // are not tried. Members other than strings come back as their JSON text.
    if (const auto manifest = ParseJSONObject(text)) {
        const TJSONPair* pair = manifest->FindPair(name.toUtf8());
        if (!pair || !pair->ValueNode())
            return {};
        if (dynamic_cast<const TJSONString*>(pair->ValueNode()))
            return pair->ValueNode()->Value();
        return pair->ValueNode()->JsonText();
    }
    const QByteArray key = name.toUtf8();
    // Double or single quotes, each without and with a space after the colon.
    for (const QByteArray& pattern :
         {"\"" + key + "\":\"", "\"" + key + "\": \"", "'" + key + "':'", "'" + key + "': '"}) {
        if (text.contains(pattern))
            return QString::fromUtf8(ExtractJSONValue(text, pattern));
    }
    return {};
}

bool ChromeProfileHasExtension(int generation, const QString& profilePath)
{
    bool found = false;
    WalkExtensions(profilePath + QStringLiteral("/Extensions"), [&](const QString&, const QString&,
                                                                    const QByteArray& m) {
        // A version without a leading digit counts as generation 0 here. The walk has to stop at a
        // hit, because the next manifest would overwrite found.
        found = IsProductName(ReadManifestValue(m, QStringLiteral("name"))) &&
                VersionGeneration(ReadManifestValue(m, QStringLiteral("version")), 0) == generation;
        return !found;
    });
    return found;
}

bool CurrentChromeProfileHasExtension(int generation)
{
    return ChromeProfileHasExtension(generation, GetChromeCurrentProfilePath());
}

bool IsChromeExtension3Installed()
{
    return CurrentChromeProfileHasExtension(3);
}

bool IsChromeExtension4Installed()
{
    return CurrentChromeProfileHasExtension(4);
}

QString GetChromeProfileExtensionVersion(const QString& profilePath, int generation)
{
    QString result;
    WalkExtensions(profilePath + QStringLiteral("/Extensions"),
                   [&](const QString&, const QString&, const QByteArray& m) {
                       if (!IsProductName(ReadManifestValue(m, QStringLiteral("name"))))
                           return true;
                       const QString version = ReadManifestValue(m, QStringLiteral("version"));
                       // Generation 0 takes whatever version comes first. Otherwise the leading
                       // digit decides; the wanted generation is also the default, so a product
                       // version without a leading digit is accepted as well.
                       if (generation == 0 || VersionGeneration(version, generation) == generation) {
                           result = version;
                           return false;
                       }
                       return true;
                   });
    return result;
}

QString GetChromeExtensionVersion(int generation)
{
    return GetChromeProfileExtensionVersion(GetChromeCurrentProfilePath(), generation);
}

QString ListChromeExtensions()
{
    QStringList lines;
    WalkExtensions(GetChromeCurrentProfilePath() + QStringLiteral("/Extensions"),
                   [&](const QString&, const QString& folder, const QByteArray& text) {
                       const auto manifest = ParseJSONObject(text);
                       QString name = ReadJSONWideString(manifest.get(), "name");
                       if (name.isEmpty())
                           return true;
                       const QString locale = ReadJSONWideString(manifest.get(), "default_locale");
                       // An extension with a default locale often has only a message placeholder
                       // as its name, so the localized text replaces it when one is found.
                       if (!locale.isEmpty()) {
                           const QString localized = LocalizedName(folder, locale);
                           if (!localized.isEmpty())
                               name = localized;
                       }
                       lines << name + u' ' + ReadJSONWideString(manifest.get(), "version");
                       return true;
                   });
    return lines.join(QStringLiteral("\r\n"));
}

QStringList FindChromeExtensionIds(const QString& profileFolder, const QString& text, int generation)
{
    QStringList ids;
    if (!IsValidChromeProfileFolder(profileFolder))
        return ids;
    // Only the first character of the version is compared, so the generation has to be a single
    // digit: 4 becomes '4' and matches "4.7.5". An id with several version folders is listed once.
    const QChar digit(u'0' + generation);
    WalkExtensions(ProfileFolderAt(profileFolder) + QStringLiteral("/Extensions"),
                   [&](const QString& id, const QString&, const QByteArray& manifest) {
                       if (ReadManifestValue(manifest, QStringLiteral("name")).contains(text) &&
                           ReadManifestValue(manifest, QStringLiteral("version")).startsWith(digit) &&
                           !ids.contains(id))
                           ids << id;
                       return true;
                   });
    return ids;
}

bool SetChromeLastUsedProfile(const QString& profileFolder)
{
    // Chrome keeps Local State in memory and writes it back, so a change made while it runs would
    // be lost.
    if (!IsValidChromeProfileFolder(profileFolder) || IsChromeRunning())
        return false;
    const QString path = GetChromeLocalStatePath();
    QByteArray text = ReadBrowserFile(path);
    if (text.isEmpty())
        return false;
    if (auto state = ParseJSONObject(text)) {
        TJSONObject* profile = ReadJSONObject(state.get(), "profile");
        if (profile && ReadJSONWideString(profile, "last_used") == profileFolder)
            return true;
        if (!profile) {
            // The new object is handed over to the tree, so the pointer to it has to be read back
            // before it can be filled.
            SetJSONValue(state.get(), "profile", std::make_unique<TJSONObject>(), false);
            profile = ReadJSONObject(state.get(), "profile");
        }
        SetJSONWideString(profile, "last_used", profileFolder, false);
        return WriteTextFileSafely(path, JSONToText(state.get()), false);
    }
    qsizetype length = 0;
    const qsizetype start = FindLastUsedValue(text, length);
    if (start < 0)
        return false;
    if (QString::fromUtf8(text.mid(start, length)).compare(profileFolder, Qt::CaseInsensitive) == 0)
        return true;
    // Only the bytes between the quotes are exchanged, and the rest of the damaged file stays byte
    // for byte as it was.
    text.replace(start, length, profileFolder.toUtf8());
    return WriteTextFileSafely(path, text, false);
}

} // namespace lm
