// Whether the browsers start our native-messaging host: Chrome, Chromium and Firefox find a
// host through a manifest file in their folder of the user's configuration, which names the
// host program by its absolute path and the extensions allowed to start it.
#pragma once

#include "integration/uBrowserEnv.h"

#include <QString>
#include <QStringList>

namespace lm {

class TNativeMessaging
{
  public:
    static constexpr char HostName[] = "7qzm4k1x9d.com.tervalon.lockmere";
    static constexpr char HostProgram[] = "Lockmere.NativeMessagingHost";

    // The Chrome-family manifests (Google Chrome, Chromium), then Firefox's.
    static QStringList ChromeManifestPaths(const TBrowserEnv& env = BrowserEnv());
    static QString FirefoxManifestPath(const TBrowserEnv& env = BrowserEnv());
    static QString HostPath(const TBrowserEnv& env = BrowserEnv());

    // A Chrome-family manifest names our host in our program folder.
    static bool IsNativeMessagingHostRegistered(const TBrowserEnv& env = BrowserEnv());
    // Writes or deletes the manifests; nothing when the state already is the one wanted.
    static void SetNativeMessagingHostRegistered(bool on, const TBrowserEnv& env = BrowserEnv());

  private:
    static void Register(const TBrowserEnv& env);
    static void Unregister(const TBrowserEnv& env);
};

} // namespace lm
