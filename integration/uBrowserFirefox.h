// Firefox: the program, its version, the profiles of profiles.ini and the product's add-on in
// them. Every answer is read anew from the browser's own files.
#pragma once

#include "integration/uBrowserEnv.h"

#include <QByteArray>
#include <QString>

namespace lm {

// Generation 4 and every older generation.
inline constexpr char kFirefoxAddonId4[] = "lockmere4@tervalon.com";
inline constexpr char kFirefoxAddonId3[] = "lockmere@tervalon.com";

// App Paths\firefox.exe, else firefox or firefox-esr on PATH; empty when none.
QString GetFirefoxPath();
// The user's own choice of Firefox program, kept in App Paths of the machine hive.
bool SetFirefoxAppPath(const QString& path);
// "Version" of application.ini beside the real program file; empty when unknown.
QString GetFirefoxVersion();
bool IsFirefoxFound();
bool IsFirefoxInstalled(int minimumMajor, int maximumMajor, bool skipProfiles);
// ~/.mozilla/firefox/ with its trailing "/".
QString GetFirefoxDataFolder();
// Name=folder lines, every line flagged 1; empty when profiles.ini is missing.
TBrowserList GetFirefoxProfiles();
QString GetFirefoxAddonId(int generation);
// In the named profile when it is listed, else in any profile.
bool IsFirefoxAddonInstalled(int generation, const QString& profileName = {});
QString GetFirefoxAddonVersion(int generation);
// The characters after the first <element> up to the next "<"; empty when missing.
QString ReadRdfElement(const QString& text, const QString& element);
QString ListFirefoxAddons();
// Profile name=prefs.js path for the profiles that have one.
TBrowserList GetFirefoxPrefsFiles();
// Firefox holds the profile: its "lock" link names a live process, or another process holds
// the lock of its ".parentlock".
bool IsFirefoxProfileLocked(const QString& folder);
// Some profile is held by a running Firefox.
bool IsFirefoxRunning();

// An add-on package's entries: the manifest.json of the new kind, else install.rdf.
struct TFirefoxAddonInfo
{
    QString Name, Version, Id;
};
bool ReadFirefoxAddonPackage(const QString& xpiFile, TFirefoxAddonInfo& info);
bool ReadFirefoxAddonFolder(const QString& folder, TFirefoxAddonInfo& info);

} // namespace lm
