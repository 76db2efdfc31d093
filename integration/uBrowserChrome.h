// Chrome: the data folder of setting 88, its profiles from Local State, whether Chrome holds
// the folder, and the product's extensions in a profile.
#pragma once

#include "integration/uBrowserEnv.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lm {

bool IsChromeInstalled();
// Setting 88 without a trailing "/".
QString GetChromeDataFolder();
QString GetChromeLocalStatePath();
// Folder=display-name lines; the last-used profile is flagged 1. Folders that cannot name a
// sub-folder of the data folder are left out.
TBrowserList GetChromeProfiles();
// The one profile, else the last-used one, else "Default".
QString GetChromeCurrentProfileFolder();
QString GetChromeCurrentProfilePath();
QString GetChromeProfilePath(const QString& profileFolder);
QString GetChromePreferencesPath();
// A profile folder name that stays inside the data folder.
bool IsValidChromeProfileFolder(const QString& folder);
// Chrome holds the data folder: its SingletonLock link names a live process of this host.
bool IsChromeRunning();
bool IsChromeProfileInUse(const QString& profileFolder);
// "stats_version" of Local State's stability metrics; empty when missing.
QString GetChromeVersion();

bool ChromeProfileHasExtension(int generation, const QString& profilePath);
bool CurrentChromeProfileHasExtension(int generation);
bool IsChromeExtension3Installed();
bool IsChromeExtension4Installed();
QString GetChromeProfileExtensionVersion(const QString& profilePath, int generation);
QString GetChromeExtensionVersion(int generation);
// The member's text when the manifest parses, else the first of four plain-text patterns.
QString ReadManifestValue(const QByteArray& text, const QString& name);
QString ListChromeExtensions();
QStringList FindChromeExtensionIds(const QString& profileFolder, const QString& text, int generation);
// Makes the folder Chrome's last-used profile; true when Local State says so afterwards.
// Nothing is written while Chrome runs or when the value is already the folder.
bool SetChromeLastUsedProfile(const QString& profileFolder);

} // namespace lm
