/*
 * Writes, checks and deletes the JSON manifests through which the browsers find the
 * native-messaging host. A manifest is built from fixed values, the host's path and a list of
 * extensions filtered from a template beside the program. No state is kept: whether the host is
 * registered is read from the Chrome-family files at each query, and a switch acts only when that
 * answer differs from the state wanted. Firefox's manifest is written and deleted along with the
 * others but not consulted.
 */
#include "integration/uNativeMessaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

namespace lm {

namespace {

// Chrome looks a host up by this file name, so it has to agree with the name field inside the
// manifest.
QString ManifestFileName()
{
    return QString::fromLatin1(TNativeMessaging::HostName) + QStringLiteral(".json");
}

// Ends in a slash, so that callers can append a file name: "/opt/app" becomes "/opt/app/".
QString ProgramFolder(const TBrowserEnv& env)
{
    QString folder = env.ProgramFolder;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

// The allowed list of the template beside the program, kept to identifiers of the form the
// browser takes: nothing wider reaches the host.
QJsonArray AllowedList(const QString& templatePath, bool chrome)
{
    // A Chrome extension identifier is 32 letters from a to p, so a wildcard origin does not
    // match.
    static const QRegularExpression chromeOrigin(QStringLiteral("^chrome-extension://[a-p]{32}/$"));
    static const QRegularExpression firefoxId(QStringLiteral("^[A-Za-z0-9._@{}-]{1,255}$"));
    // A template that does not parse as an object gives an empty list, and the manifest is then
    // written with no extension allowed.
    const QJsonObject manifest = QJsonDocument::fromJson(ReadBrowserFile(templatePath, 1024 * 1024)).object();
    QJsonArray allowed;
    for (const auto& entry : manifest.value(chrome ? u"allowed_origins" : u"allowed_extensions").toArray()) {
        const QString text = entry.toString();
        // An entry that is not a string reads as empty text, which neither pattern accepts.
        if ((chrome ? chromeOrigin : firefoxId).match(text).hasMatch())
            allowed.append(text);
    }
    return allowed;
}

bool WriteManifest(const QString& path, const TBrowserEnv& env, bool chrome)
{
    const QString templatePath = ProgramFolder(env) + (chrome ? QStringLiteral("ChromeManifest.json")
                                                              : QStringLiteral("FirefoxManifest.json"));
    QJsonObject manifest;
    manifest.insert(u"name", QString::fromLatin1(TNativeMessaging::HostName));
    manifest.insert(u"description", QStringLiteral("Lockmere"));
    manifest.insert(u"path", TNativeMessaging::HostPath(env));
    manifest.insert(u"type", QStringLiteral("stdio"));
    manifest.insert(chrome ? u"allowed_origins" : u"allowed_extensions", AllowedList(templatePath, chrome));
    // The folder is created when missing, so a manifest is written even for a browser that has not
    // made its own folder yet.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The data goes to a temporary file that replaces the manifest on commit. A failed write makes
    // commit return false and leaves the old manifest whole, so the result of this call needs no
    // test.
    file.write(QJsonDocument(manifest).toJson());
    return file.commit();
}

} // namespace

QStringList TNativeMessaging::ChromeManifestPaths(const TBrowserEnv& env)
{
    const QString config = env.ConfigHome.isEmpty() ? env.Home + QStringLiteral("/.config") : env.ConfigHome;
    return {config + QStringLiteral("/google-chrome/NativeMessagingHosts/") + ManifestFileName(),
            config + QStringLiteral("/chromium/NativeMessagingHosts/") + ManifestFileName()};
}

QString TNativeMessaging::FirefoxManifestPath(const TBrowserEnv& env)
{
    return env.Home + QStringLiteral("/.mozilla/native-messaging-hosts/") + ManifestFileName();
}

QString TNativeMessaging::HostPath(const TBrowserEnv& env)
{
    // The path is both written into manifests and compared as text with what they hold, so it has
    // to be spelled the same each time: "/opt/x/../app/" is reduced to "/opt/app/".
    return QDir::cleanPath(
        QFileInfo(ProgramFolder(env) + QString::fromLatin1(HostProgram)).absoluteFilePath());
}

bool TNativeMessaging::IsNativeMessagingHostRegistered(const TBrowserEnv& env)
{
    const QString host = HostPath(env);
    for (const QString& path : ChromeManifestPaths(env)) {
        const QJsonObject manifest = QJsonDocument::fromJson(ReadBrowserFile(path, 1024 * 1024)).object();
        // The whole path, not a prefix: another installation in a sub-folder is not ours.
        if (manifest.value(u"path").toString() == host)
            return true;
    }
    return false;
}

void TNativeMessaging::SetNativeMessagingHostRegistered(bool on, const TBrowserEnv& env)
{
    // A manifest that names another installation counts as not registered: switching off leaves it
    // alone, switching on overwrites it.
    if (on == IsNativeMessagingHostRegistered(env))
        return;
    if (on)
        Register(env);
    else
        Unregister(env);
}

void TNativeMessaging::Register(const TBrowserEnv& env)
{
    // A manifest that cannot be written is skipped; the next query tells what holds.
    for (const QString& path : ChromeManifestPaths(env))
        WriteManifest(path, env, true);
    WriteManifest(FirefoxManifestPath(env), env, false);
}

void TNativeMessaging::Unregister(const TBrowserEnv& env)
{
    for (const QString& path : ChromeManifestPaths(env))
        QFile::remove(path);
    QFile::remove(FirefoxManifestPath(env));
}

} // namespace lm
