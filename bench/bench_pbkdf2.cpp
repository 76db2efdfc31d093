// PBKDF2-HMAC-SHA512 at 100,000 iterations, the floor of every unlock: the crypto component
// against the `openssl kdf` command in the same run. Both run as child processes on one CPU, as a
// pair each round, one right after the other and in alternating order, and are timed by the CPU
// time the kernel reports for the child, so that load elsewhere on the machine falls on both
// alike; each side's start-up (the same run at one iteration) is taken off. Fails when the median
// of the pairs' ratios shows the component needing more than 10% more time.
#include "platform/components/Crypt2.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kIterations = 100000;
constexpr int kRounds = 15;
const char* const kPassword = "correct horse battery staple";
const char* const kSaltHex = "8a3f0c5e91d2476bb1e04f7a6c2d9e13";

struct TChild
{
    QByteArray output;
    double cpuSeconds = -1;
};

double CpuSeconds(const rusage& usage)
{
    auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Reads the child's output to its end, then reaps it with its own resource usage.
TChild Collect(pid_t pid, int out)
{
    TChild child;
    char buf[4096];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0)
        child.output.append(buf, n);
    close(out);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        child.cpuSeconds = CpuSeconds(usage);
    return child;
}

QByteArray OursKey(int iterations = kIterations)
{
    lm::Crypt2 crypt;
    const lm::TCryptText key = crypt.Pbkdf2(QString::fromLatin1(kPassword), u"utf-8", u"sha512",
                                            QString::fromLatin1(kSaltHex), iterations, 512, u"hex");
    return QString(reinterpret_cast<const QChar*>(key.data()), qsizetype(key.size())).toLatin1().toLower();
}

TChild RunOurs(int iterations)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        const QByteArray key = OursKey(iterations);
        const bool written = write(pipeFds[1], key.constData(), size_t(key.size())) == key.size();
        _exit(written ? 0 : 1);
    }
    close(pipeFds[1]);
    return pid > 0 ? Collect(pid, pipeFds[0]) : TChild{};
}

TChild RunOpenssl(int iterations)
{
    const std::string pass = std::string("pass:") + kPassword;
    const std::string salt = std::string("hexsalt:") + kSaltHex;
    const std::string iter = "iter:" + std::to_string(iterations);
    const char* argv[] = {"openssl",       "kdf",        "-keylen",    "64",      "-kdfopt",
                          "digest:SHA512", "-kdfopt",    pass.c_str(), "-kdfopt", salt.c_str(),
                          "-kdfopt",       iter.c_str(), "PBKDF2",     nullptr};
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return {};
    }
    TChild child = Collect(pid, pipeFds[0]);
    child.output = child.output.trimmed().replace(":", "").toLower();
    return child;
}

// CPU seconds of one derivation through the component in a child, its start-up taken off.
double OursSeconds(QByteArray* key)
{
    const TChild startup = RunOurs(1);
    const TChild full = RunOurs(kIterations);
    *key = full.output;
    return std::max(full.cpuSeconds - startup.cpuSeconds, 1e-6);
}

// CPU seconds of one derivation by the command, its start-up taken off.
double OpensslSeconds(QByteArray* key = nullptr)
{
    const TChild startup = RunOpenssl(1);
    const TChild full = RunOpenssl(kIterations);
    if (key)
        *key = full.output;
    return std::max(full.cpuSeconds - startup.cpuSeconds, 1e-6);
}

void BM_Crypt2Pbkdf2Sha512(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OursKey());
}

void BM_OpensslKdfCommand(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(OpensslSeconds());
}

BENCHMARK(BM_Crypt2Pbkdf2Sha512)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslKdfCommand)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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

    std::vector<double> ours, theirs;
    QByteArray oursKey, theirsKey;
    // One CPU for both, inherited by every child, so neither is placed on a quieter core.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(sched_getcpu(), &cpus);
    sched_setaffinity(0, sizeof cpus, &cpus);
    OursKey(1); // the libraries are loaded and set up before the children are forked
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            ours.push_back(OursSeconds(&oursKey));
            theirs.push_back(OpensslSeconds(&theirsKey));
        } else {
            theirs.push_back(OpensslSeconds(&theirsKey));
            ours.push_back(OursSeconds(&oursKey));
        }
        ratios.push_back(ours.back() / theirs.back());
    }
    if (oursKey.isEmpty() || oursKey != theirsKey) {
        std::printf("derived keys differ: '%s' / '%s'\n", oursKey.constData(), theirsKey.constData());
        return 1;
    }
    const double ratio = Median(ratios);
    std::printf("PBKDF2-HMAC-SHA512 x %d, %d pairs in alternating order: median CPU time component "
                "%.1f ms, openssl kdf %.1f ms; median of the pairs' ratios %.3f (bound: 1.10)\n",
                kIterations, kRounds, Median(ours) * 1000, Median(theirs) * 1000, ratio);
    return ratio <= 1.10 ? 0 : 1;
}
