// The browser queries that start-up makes, over a generated home of 10 Chrome profiles whose
// current one holds 200 extensions, and a Firefox with two profiles: one round of all of them,
// against the bare operation, every file of that home read once and each JSON file among them
// parsed, in pairs of alternating order. Fails when the median of the pairs' ratios is above its
// budget.
#include "bench/BenchTiming.h"
#include "foundation/uSettings.h"
#include "integration/uBrowserChrome.h"
#include "integration/uBrowserEnv.h"
#include "integration/uBrowserFirefox.h"
#include "integration/uBrowsers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kPairs = 15;
// Four runs on a loaded 8-core machine gave 4.56 to 4.91; the budget is about a quarter above the
// highest, room for the load to fall unevenly on the two sides of a pair.
constexpr double kBudget = 6.2;

QStringList g_written;

void Write(const QString& path, const QByteArray& data)
{
    g_written << path;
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
    qsizetype bytes = 0;
    const lm::bench::TPairRatio pairs = lm::bench::PairRatio(
        kPairs,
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
        [&] {
            for (const QString& path : g_written) {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray text = file.readAll();
                bytes += text.size();
                if (path.endsWith(u"/Local State") || path.endsWith(u"/Preferences") ||
                    path.endsWith(u".json"))
                    sink ^= QJsonDocument::fromJson(text).isObject();
            }
        });
    std::printf("start-up browser queries: %.2f ms; every file read once and the JSON ones parsed: %.2f ms; "
                "ratio %.2f "
                "(median of %d pairs' ratios in alternating order, budget %.1f)%s\n",
                pairs.SubjectMs, pairs.BareMs, pairs.Ratio, kPairs, kBudget, sink || bytes > 0 ? "" : " ");
    return pairs.Ratio <= kBudget ? 0 : 1;
}
