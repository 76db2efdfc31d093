// Unlocking a new lmvault vault against the bare PBKDF2-HMAC-SHA512 of its iteration count and
// salt, in alternating pairs in one run. Fails when the median of the pairs' ratios says the
// unlock needs more than 5% more time than the derivation alone.
#include "foundation/uSecureString.h"
#include "platform/components/Crypt2.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The pairs timed in main, which alone decide the exit code; the ten-iteration benchmarks below
// are only reported.
constexpr int kPairs = 31;

// Exists to set m_path, inherited from TKeychain, to the bench folder.
class TBenchVault : public lm::TKeychain
{
  public:
    explicit TBenchVault(const QString& path) { m_path = path; }
};

lm::ISecureStringW Password()
{
    return lm::NewSecureStringW(QStringView(u"correct horse battery staple"));
}

// Members are destroyed in reverse order, so the format goes before the vault it points to, and
// the temporary folder is removed last.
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
        // QFile buffers its writes, so the template must be closed before it is copied below.
        templ.close();
        lm::TKeychainFormat4::SetTemplateFolder(dir.filePath(QStringLiteral("LM4CKF")));
        folder = dir.filePath(QStringLiteral("Bench.lmvault"));
        QDir().mkpath(folder + QStringLiteral("/default"));
        // QFile::copy creates no folders, hence the mkpath of the vault's default folder first.
        QFile::copy(dir.filePath(QStringLiteral("LM4CKF/default/profile.js")),
                    folder + QStringLiteral("/default/profile.js"));
        vault = std::make_unique<TBenchVault>(folder);
        format = std::make_unique<lm::TKeychainFormat4>(vault.get());
        format->CreateVault(folder, Password());
        format->LoadKeysFile(folder + format->KeysFilePath());
    }

    // Forgetting the keys leaves the format locked for the next call; this falls inside the
    // timing, as does building the password, which Derive does too.
    bool Unlock()
    {
        const bool ok = format->Unlock(Password());
        format->ForgetKeys();
        return ok;
    }

    // Takes count and salt from the loaded profile, so it repeats the unlock's own derivation; 64
    // bytes is one full SHA-512 output.
    bool Derive() const
    {
        const lm::ISecureStringA key =
            lm::DeriveKeyPbkdf2(Password(), format->Profile().Iterations, format->Profile().Salt);
        return key && key->Length() == 64;
    }
};

// Built at the first call and then shared, so both sides work on one vault with one salt.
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

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    TFixture& fixture = Fixture();
    // Checked once here because the timed calls below drop their results, and an early failure
    // could pass for a fast run.
    if (!fixture.Unlock() || !fixture.Derive()) {
        std::printf("the new vault does not unlock\n");
        return 1;
    }
    const lm::bench::TPairRatio unlock = lm::bench::PairRatio(
        kPairs, [&] { fixture.Unlock(); }, [&] { fixture.Derive(); });
    // A ratio of 1.03 prints as 3.0% overhead; being a median of ratios, it may differ from the
    // quotient of the two medians shown.
    std::printf(
        "lmvault unlock at %d iterations, %d pairs in alternating order: unlock %.2f ms, PBKDF2 alone "
        "%.2f ms (medians), overhead %.1f%% (median of the pairs' ratios)\n",
        fixture.format->Profile().Iterations, kPairs, unlock.SubjectMs, unlock.BareMs,
        (unlock.Ratio - 1) * 100);
    return unlock.Ratio <= 1.05 ? 0 : 1;
}
