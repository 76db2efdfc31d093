// The vault object over a generated vault of 10,000 items in each format: open and unlock next
// to the bare key derivation of the same vault in the same run, listing every overview, a title
// search over the listed overviews, and the resident memory after the unlock. Fails when the
// unlock adds 200 ms or more to the derivation, or a title search takes 20 ms or more.
#include "foundation/uExceptions.h"
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uKeychainFormat4.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kItems = 10000;
constexpr int kRounds = 7;
constexpr double kUnlockBudgetMs = 200;
constexpr double kSearchBudgetMs = 20;

lm::ISecureStringW Password()
{
    return lm::NewSecureStringW(QStringView(u"correct horse battery staple"));
}

template <typename F> double Ms(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <typename F> double MedianMs(F&& f)
{
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round)
        times.push_back(Ms(f));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

void CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

// The template folders lie beside the programs in bin/; the formats look beside the running
// program, which is bench/.
void ProvideTemplates()
{
    const QString programs = QCoreApplication::applicationDirPath();
    for (const char* name : {"LM3TKF", "LM4CKF"}) {
        const QString here = programs + u'/' + QLatin1String(name);
        if (!QFileInfo(here).isDir())
            CopyTree(programs + QStringLiteral("/../bin/") + QLatin1String(name), here);
    }
    lm::TKeychainFormat4::SetTemplateFolder(programs + QStringLiteral("/LM4CKF"));
}

// A vault folder of the kind holding kItems logins, made through the format's own writer.
QString MakeVault(const QString& base, bool lmvault)
{
    const QString folder = base + (lmvault ? QStringLiteral("/Bench.lmvault") : QStringLiteral("/Bench.tervakeychain"));
    QDir().mkpath(folder);
    CopyTree(QCoreApplication::applicationDirPath() + (lmvault ? QStringLiteral("/LM4CKF") : QStringLiteral("/LM3TKF")),
             folder);
    lm::TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    std::unique_ptr<lm::TCloudKeychainFormat> maker;
    if (lmvault)
        maker = std::make_unique<lm::TKeychainFormat4>(&vault);
    else
        maker = std::make_unique<lm::TKeychainFormat3>(&vault);
    maker->CreateVault(folder, Password());
    vault.Open(folder);
    if (!vault.Unlock(Password()))
        throw std::runtime_error("the new vault does not unlock");
    lm::TCloudKeychainFormat& format = *vault.GetFormat();
    for (int i = 0; i < kItems; ++i) {
        const QByteArray uuid = lm::NewUUID().toLatin1();
        const QString title = QStringLiteral("%1 account %2").arg(i % 10 == 0 ? QStringLiteral("Zebra") : QStringLiteral("Bank")).arg(i);
        const QByteArray details =
            QStringLiteral(R"({"fields":[{"designation":"password","value":"pw-%1"}]})").arg(i).toUtf8();
        if (!format.CreateItem(1, uuid, 1000 + i, 1000 + i, 0, false, {}, title,
                               QStringLiteral("https://site%1.example/").arg(i), {}, {}, "default",
                               lm::NewSecureStringA(details)) ||
            !format.CommitItem(uuid))
            throw std::runtime_error("an item could not be written");
    }
    return folder;
}

// The bare derivation of the vault's keys: the same format over a copy of its keys alone.
double DerivationMs(const QString& base, const QString& folder, bool lmvault)
{
    const QString keysOnly = base + (lmvault ? QStringLiteral("/Keys.lmvault") : QStringLiteral("/Keys.tervakeychain"));
    const QString keys = lm::VaultKeysFilePath(lmvault ? lm::LmVaultFormatKind : 0);
    QDir().mkpath(QFileInfo(keysOnly + keys).path());
    QFile::copy(folder + keys, keysOnly + keys);
    if (lmvault) {
        lm::TKeychainFormat4 format(nullptr);
        format.LoadKeysFile(keysOnly + keys);
        const lm::TProfile profile = format.Profile();
        return MedianMs([&] { lm::DeriveKeyPbkdf2(Password(), profile.Iterations, profile.Salt); });
    }
    lm::TKeychain vault;
    vault.Open(keysOnly);
    return MedianMs([&] {
        vault.GetFormat()->Unlock(Password());
        vault.GetFormat()->ForgetKeys();
    });
}

bool Run(const QString& base, bool lmvault)
{
    const char* name = lmvault ? "lmvault" : "tervakeychain";
    double made = 0;
    QString folder;
    made = Ms([&] { folder = MakeVault(base, lmvault); });
    const double derive = DerivationMs(base, folder, lmvault);
    const double openUnlock = MedianMs([&] {
        lm::TKeychain vault;
        vault.SetLockSound(nullptr);
        vault.Open(folder);
        vault.Unlock(Password());
    });
    const double rssBefore = ResidentMiB();
    lm::TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.Open(folder);
    vault.Unlock(Password());
    const double rss = ResidentMiB();
    std::printf("%s, %d items (made in %.0f ms):\n", name, kItems, made);
    std::printf("  open and unlock %.1f ms, bare key derivation %.1f ms, added %.1f ms (budget %.0f ms)\n", openUnlock,
                derive, openUnlock - derive, kUnlockBudgetMs);
    std::printf("  resident memory after unlock %.1f MiB (%.1f MiB before the open)\n", rss, rssBefore);
    bool ok = openUnlock - derive < kUnlockBudgetMs;
    try {
        lm::TLmOverviews overviews;
        const double firstList = Ms([&] { vault.GetOverviews(0, overviews); });
        const double list = MedianMs([&] { vault.GetOverviews(0, overviews); });
        int hits = 0;
        const double search = MedianMs([&] {
            hits = 0;
            for (const lm::TLmOverview& overview : overviews)
                hits += vault.ItemMatches(overview, u"zebra", false);
        });
        std::printf("  list all overviews %.1f ms the first time, then %.1f ms (%zu)\n", firstList, list,
                    overviews.size());
        std::printf("  title search %.2f ms (%d hits, budget %.0f ms)\n", search, hits, kSearchBudgetMs);
        ok = ok && search < kSearchBudgetMs && hits == kItems / 10 && int(overviews.size()) == kItems;
    } catch (const lm::ELockmere& e) {
        std::printf("  listing not available: %s\n", e.what());
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    lm::WriteSettingBool(lm::siSounds, false);
    ProvideTemplates();
    // Every item write is flushed to disk; a folder in memory keeps the generation short.
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    QTemporaryDir dir((shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) +
                      QStringLiteral("/lm_bench-XXXXXX"));
    bool ok = true;
    for (bool lmvault : {false, true}) {
        try {
            ok = Run(dir.path(), lmvault) && ok;
        } catch (const std::exception& e) {
            std::printf("%s: %s\n", lmvault ? "lmvault" : "tervakeychain", e.what());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
