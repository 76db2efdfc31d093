// Unlocking a new lmvault vault against the bare PBKDF2-HMAC-SHA512 of its iteration count, in
// turn, round by round in one run. Fails when the unlock's median needs more than 5% more time
// than the derivation alone.
#include "foundation/uSecureString.h"
#include "platform/components/Crypt2.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 21;

class TBenchVault : public lm::TKeychain
{
  public:
    explicit TBenchVault(const QString& path) { m_path = path; }
};

lm::ISecureStringW Password()
{
    return lm::NewSecureStringW(QStringView(u"correct horse battery staple"));
}

struct TFixture
{
    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<TBenchVault> vault;
    std::unique_ptr<lm::TKeychainFormat4> format;

    TFixture()
    {
        QDir().mkpath(dir.filePath(QStringLiteral("LM4CKF/default")));
        QFile templ(dir.filePath(QStringLiteral("LM4CKF/default/profile.js")));
        templ.open(QIODevice::WriteOnly);
        templ.write("var profile={};");
        templ.close();
        lm::TKeychainFormat4::SetTemplateFolder(dir.filePath(QStringLiteral("LM4CKF")));
        folder = dir.filePath(QStringLiteral("Bench.lmvault"));
        QDir().mkpath(folder + QStringLiteral("/default"));
        QFile::copy(dir.filePath(QStringLiteral("LM4CKF/default/profile.js")),
                    folder + QStringLiteral("/default/profile.js"));
        vault = std::make_unique<TBenchVault>(folder);
        format = std::make_unique<lm::TKeychainFormat4>(vault.get());
        format->CreateVault(folder, Password());
        format->LoadKeysFile(folder + format->KeysFilePath());
    }

    bool Unlock()
    {
        const bool ok = format->Unlock(Password());
        format->ForgetKeys();
        return ok;
    }

    bool Derive() const
    {
        const lm::ISecureStringA key =
            lm::DeriveKeyPbkdf2(Password(), format->Profile().Iterations, format->Profile().Salt);
        return key && key->Length() == 64;
    }
};

TFixture& Fixture()
{
    static TFixture fixture;
    return fixture;
}

void BM_LmVaultUnlock(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Fixture().Unlock());
}

void BM_Pbkdf2OfTheSameCount(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Fixture().Derive());
}

BENCHMARK(BM_LmVaultUnlock)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2OfTheSameCount)->Iterations(10)->Unit(benchmark::kMillisecond);

template <typename F> double Seconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    TFixture& fixture = Fixture();
    if (!fixture.Unlock() || !fixture.Derive()) {
        std::printf("the new vault does not unlock\n");
        return 1;
    }
    std::vector<double> unlock;
    std::vector<double> derive;
    for (int round = 0; round < kRounds; ++round) {
        unlock.push_back(Seconds([&] { fixture.Unlock(); }));
        derive.push_back(Seconds([&] { fixture.Derive(); }));
    }
    const double a = Median(unlock) * 1000;
    const double b = Median(derive) * 1000;
    std::printf(
        "lmvault unlock at %d iterations, median of %d rounds in turn: unlock %.2f ms, PBKDF2 alone %.2f ms, "
        "overhead %.1f%%\n",
        fixture.format->Profile().Iterations, kRounds, a, b, (a / b - 1) * 100);
    return a <= b * 1.05 ? 0 : 1;
}
