// Filling every category and running the four audits over a tervakeychain vault of 10,000
// items, and the duplicate-password grouping alone from 10,000 to 160,000 passwords, whose
// complexity the report shows (it must be linear).
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "vault/uAuditRules.h"
#include "vault/uBeaconry.h"
#include "vault/uCategories.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat3.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kItems = 10000;

lm::ISecureStringW Password()
{
    return lm::NewSecureStringW(QStringView(u"correct horse battery staple"));
}

QString FastTempTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return (shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) + QStringLiteral("/lm_bench-XXXXXX");
}

void CopyTemplate(const QString& folder)
{
    const QString source = lm::TKeychainFormat3::TemplateFolder();
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = folder + file.mid(source.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

// 10,000 items: 6,000 logins (every third shares a password with another, one in ten weak,
// some on listed sites), the rest spread over the other kinds, 50 folders, 300 favourites.
struct TFixture
{
    QTemporaryDir dir{FastTempTemplate()};
    lm::TKeychain vault;
    QString database;

    TFixture()
    {
        lm::WriteSettingBool(lm::siSounds, false);
        vault.SetLockSound(nullptr);
        vault.SetAgentLink(nullptr);
        const QString folder = dir.filePath(QStringLiteral("Bench.tervakeychain"));
        QDir().mkpath(folder);
        CopyTemplate(folder);
        vault.ChooseFormat(folder);
        vault.GetFormat()->CreateVault(folder, Password());
        vault.Open(folder);
        vault.Unlock(Password());
        lm::TCloudKeychainFormat& format = *vault.GetFormat();
        std::vector<QByteArray> folders;
        for (int i = 0; i < 50; ++i) {
            folders.push_back(lm::NewUUID().toLatin1());
            format.CreateFolder(folders.back(), i % 5 ? folders[std::size_t(i - i % 5)] : QByteArray(), false, 1000,
                                1000, QStringLiteral("Folder %1").arg(i));
            format.CommitFolder(folders.back());
        }
        static const int kinds[] = {2, 3, 4, 5, 6, 8, 11, 23};
        for (int i = 0; i < kItems; ++i) {
            const bool login = i < 6000;
            const int kind = login ? 1 : kinds[i % 8];
            const QString pw = i % 10 == 0 ? QStringLiteral("weak%1").arg(i % 7)
                                           : QStringLiteral("Strong-Pass-%1-Xq9!").arg(i % 3 == 0 ? i / 3 : i);
            const QByteArray details =
                QStringLiteral(R"({"fields":[{"designation":"password","name":"p","value":"%1"}]})").arg(pw).toUtf8();
            const QString url = i % 50 == 0   ? QStringLiteral("https://www.yahoo.com/")
                                : i % 45 == 0 ? QStringLiteral("https://shop.vulnerable.example/")
                                              : QStringLiteral("https://site%1.example/").arg(i);
            const QByteArray uuid = lm::NewUUID().toLatin1();
            format.CreateItem(kind, uuid, i % 50 == 0 ? 1396000000 : 1500000000 + i, 1500000000 + i,
                              i % 33 == 0 ? i : 0, false, i % 4 == 0 ? folders[std::size_t(i % 50)] : QByteArray(),
                              QStringLiteral("Item %1").arg(i), login ? url : QString(), {}, {}, "default",
                              lm::NewSecureStringA(QByteArrayView(details)));
            format.CommitItem(uuid);
        }
        database = dir.filePath(QStringLiteral("vuln.sqlite"));
        const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        lm::RefreshBeaconryDatabase(QFileInfo(exe).dir().filePath(QStringLiteral("vuln.beaconry")), database);
    }
};

TFixture& Fixture()
{
    static TFixture fixture;
    return fixture;
}

template <typename Get> void RefreshOne(benchmark::State& state, Get get)
{
    TFixture& fixture = Fixture();
    lm::TLmCategories categories(&fixture.vault);
    categories.GetBeaconry()->SetDatabasePath(fixture.database);
    lm::TLmCustomSystemCategory* category = get(categories);
    for (auto _ : state) {
        category->RefreshAll();
        benchmark::DoNotOptimize(category->Count(true));
    }
    state.counters["items"] = category->ItemCount();
    state.counters["count"] = category->Count(true);
}

#define LM_CATEGORY_BENCH(name, getter)                                                                                 \
    void BM_##name(benchmark::State& state)                                                                            \
    {                                                                                                                  \
        RefreshOne(state, [](lm::TLmCategories& c) -> lm::TLmCustomSystemCategory* { return c.getter(); });           \
    }                                                                                                                  \
    BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)->Iterations(3)

LM_CATEGORY_BENCH(Logins, GetLogins);
LM_CATEGORY_BENCH(Wallet, GetWallet);
LM_CATEGORY_BENCH(Favorites, GetFavorites);
LM_CATEGORY_BENCH(WeakPasswords, GetWeakPasswords);
LM_CATEGORY_BENCH(DuplicatePasswords, GetDuplicatePasswords);
LM_CATEGORY_BENCH(Heartbleed, GetHeartbleed);
LM_CATEGORY_BENCH(Beaconry, GetBeaconry);

// Every category, the folders and the audits, as the main window fills them after an unlock.
void BM_FillEverything(benchmark::State& state)
{
    TFixture& fixture = Fixture();
    for (auto _ : state) {
        lm::TLmCategories categories(&fixture.vault);
        categories.GetBeaconry()->SetDatabasePath(fixture.database);
        const std::initializer_list<lm::TLmCustomSystemCategory*> all{
            categories.GetLogins(),          categories.GetWallet(),         categories.GetAccounts(),
            categories.GetSoftware(),        categories.GetSecureNotes(),    categories.GetIdentities(),
            categories.GetGeneratedPasswords(), categories.GetFavorites(),   categories.GetWeakPasswords(),
            categories.GetDuplicatePasswords(), categories.GetHeartbleed(),  categories.GetBeaconry()};
        for (lm::TLmCustomSystemCategory* category : all)
            category->RefreshAll();
        categories.GetAll()->RefreshAll();
        categories.GetUnassigned()->RefreshAll();
        categories.GetTrash()->RefreshAll();
        categories.GetUserFolders()->Load();
        benchmark::DoNotOptimize(categories.GetAll()->ItemCount());
    }
}
BENCHMARK(BM_FillEverything)->Unit(benchmark::kMillisecond)->Iterations(2);

// The grouping alone, to show that it grows linearly.
void BM_DuplicateGrouping(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<lm::ISecureStringW> passwords;
    for (int i = 0; i < n; ++i)
        passwords.push_back(lm::NewSecureStringW(QStringLiteral("password-%1").arg(i % (n / 3 + 1))));
    for (auto _ : state) {
        lm::TDuplicatePasswordGroups groups;
        std::vector<int> hits;
        for (int i = 0; i < n; ++i)
            groups.Add(i, passwords[std::size_t(i)], hits);
        benchmark::DoNotOptimize(hits.size());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_DuplicateGrouping)->RangeMultiplier(2)->Range(10000, 160000)->Complexity()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
