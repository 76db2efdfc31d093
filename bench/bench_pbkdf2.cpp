// PBKDF2-HMAC-SHA512 at 100,000 iterations, the floor of every unlock: the crypto component
// against the `openssl kdf` command in the same run. The command's start-up is measured with one
// iteration and taken off. Fails when the component is more than 10% slower.
#include "platform/components/Crypt2.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kIterations = 100000;
const QString kPassword = QStringLiteral("correct horse battery staple");
const QByteArray kSalt = QByteArray::fromHex("8a3f0c5e91d2476bb1e04f7a6c2d9e13");

std::vector<double> g_ours;
std::vector<double> g_openssl;
QByteArray g_oursKey;
QByteArray g_opensslKey;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

QByteArray OpensslKdf(int iterations)
{
    QProcess p;
    p.start("openssl", {"kdf", "-keylen", "64", "-kdfopt", "digest:SHA512", "-kdfopt", "pass:" + kPassword,
                        "-kdfopt", "hexsalt:" + QString::fromLatin1(kSalt.toHex()), "-kdfopt",
                        QStringLiteral("iter:%1").arg(iterations), "PBKDF2"});
    p.waitForFinished(-1);
    return p.readAllStandardOutput().trimmed().replace(":", "").toLower();
}

void BM_Crypt2Pbkdf2Sha512(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        lm::Crypt2 crypt;
        const lm::TCryptText key = crypt.Pbkdf2(kPassword, u"utf-8", u"sha512",
                                                QString::fromLatin1(kSalt.toHex()), kIterations, 512, u"hex");
        const double t = Seconds(start);
        g_ours.push_back(t);
        state.SetIterationTime(t);
        g_oursKey =
            QString(reinterpret_cast<const QChar*>(key.data()), qsizetype(key.size())).toLatin1().toLower();
    }
}

void BM_OpensslKdfCommand(benchmark::State& state)
{
    for (auto _ : state) {
        auto start = Clock::now();
        OpensslKdf(1);
        const double startup = Seconds(start);
        start = Clock::now();
        g_opensslKey = OpensslKdf(kIterations);
        const double t = std::max(Seconds(start) - startup, 1e-6);
        g_openssl.push_back(t);
        state.SetIterationTime(t);
    }
}

BENCHMARK(BM_Crypt2Pbkdf2Sha512)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslKdfCommand)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ours.empty() || g_openssl.empty())
        return 0; // a filter ran only one of them
    const double ours = Median(g_ours) * 1000;
    const double theirs = Median(g_openssl) * 1000;
    std::printf("PBKDF2-HMAC-SHA512 x %d: component %.1f ms, openssl kdf %.1f ms, ratio %.3f\n", kIterations,
                ours, theirs, ours / theirs);
    if (g_oursKey != g_opensslKey) {
        std::printf("derived keys differ: %s / %s\n", g_oursKey.constData(), g_opensslKey.constData());
        return 1;
    }
    return ours <= theirs * 1.10 ? 0 : 1;
}
