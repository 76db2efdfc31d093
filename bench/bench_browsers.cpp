// The browser queries that start-up makes, over a generated home of 10 Chrome profiles whose
// current one holds 200 extensions, and a Firefox with two profiles. Prints the median time of
// one round of all of them; the target is under 50 ms.
#include "bench/BenchTiming.h"
#include "foundation/uSettings.h"
#include "integration/uBrowserChrome.h"
#include "integration/uBrowserEnv.h"
#include "integration/uBrowserFirefox.h"
#include "integration/uBrowsers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void Write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir config, home;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    lm::TBrowserEnv env = lm::SystemBrowserEnv();
    env.Home = home.path();
    env.ConfigHome = home.path() + "/.config";
    env.Path = {home.path() + "/bin"};
    env.IsProcessAlive = [](qint64) { return false; };
    lm::SetBrowserEnv(env);

    const QString data = env.ConfigHome + "/chromium";
    QByteArray cache;
    for (int i = 0; i < 10; ++i)
        cache += QByteArray(i ? "," : "") + "\"Profile " + QByteArray::number(i) + "\":{\"name\":\"P" +
                 QByteArray::number(i) + "\",\"avatar_icon\":\"chrome://theme/IDR_PROFILE_AVATAR_26\"}";
    Write(data + "/Local State",
          "{\"profile\":{\"info_cache\":{" + cache + "},\"last_used\":\"Profile 3\"}}");
    QByteArray settings;
    for (int i = 0; i < 200; ++i) {
        const QByteArray id = QByteArray::number(i).rightJustified(32, 'a');
        Write(data + "/Profile 3/Extensions/" + id + "/1." + QByteArray::number(i) + "_0/manifest.json",
              "{\"name\":\"Extension " + QByteArray::number(i) +
                  "\",\"version\":\"1.0\",\"manifest_version\":3,\"permissions\":[\"tabs\",\"storage\"]}");
        settings += QByteArray(i ? "," : "") + "\"" + id + "\":{\"path\":\"/x/" + id + "\",\"state\":1}";
    }
    Write(data + "/Profile 3/Preferences", "{\"extensions\":{\"settings\":{" + settings + "}}}");
    lm::WriteSettingString(lm::siChromeDataDir, data);
    Write(env.Home + "/.mozilla/firefox/profiles.ini",
          "[Profile0]\nName=a\nPath=a\n[Profile1]\nName=b\nPath=b\n");

    bool sink = false;
    const double ms = lm::bench::MedianMs(
        [&] {
            sink ^= lm::IsChromeInstalled();
            sink ^= lm::IsChromeExtension4Installed();
            sink ^= lm::IsChromeExtension3Installed();
            sink ^= lm::IsOldChromeExtensionInstalled();
            sink ^= lm::IsFirefoxFound();
            sink ^= lm::IsFirefoxAddonInstalled(4);
            sink ^= lm::IsFirefoxAddonInstalled(3);
            sink ^= lm::IsOldFirefoxAddonInstalled();
        },
        15);
    std::printf("start-up browser queries: %.2f ms (target < 50 ms)%s\n", ms, sink ? "" : " ");
    return ms < 50 ? 0 : 1;
}
