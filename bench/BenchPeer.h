// CPU and wall cost of a call or a child process, paired against a bare operation, and the
// generated logins, for the import, export and backup benchmarks.
#pragma once

#include "bench/BenchTiming.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>

namespace lm::bench {

struct TCost
{
    double WallMs = 0;
    double CpuMs = 0;
};

inline double CpuMsOf(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

inline double CpuMsNow(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return CpuMsOf(usage);
}

// The call's wall time and the CPU time of this process (all its threads) meanwhile.
template <typename F> TCost Cost(F&& f)
{
    const double cpu = CpuMsNow(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    f();
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return {wall, CpuMsNow(RUSAGE_SELF) - cpu};
}

// A child's wall time and CPU time (what it and its own children used); throws when it fails.
inline TCost RunChild(const QString& program, const QStringList& args, const QByteArray& input = {},
                      QByteArray* output = nullptr, const QString& workingDirectory = {})
{
    QProcess child;
    child.setWorkingDirectory(workingDirectory);
    child.setStandardOutputFile(output ? QString() : QProcess::nullDevice());
    const double cpu = CpuMsNow(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    child.start(program, args);
    child.write(input);
    child.closeWriteChannel();
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        throw std::runtime_error(qPrintable(program + QStringLiteral(" failed: ") +
                                            QString::fromLocal8Bit(child.readAllStandardError())));
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (output)
        *output = child.readAllStandardOutput();
    return {wall, CpuMsNow(RUSAGE_CHILDREN) - cpu};
}

inline TCost operator-(const TCost& a, const TCost& b)
{
    return {a.WallMs - b.WallMs, a.CpuMs - b.CpuMs};
}

// Our side against the peer's in alternating pairs (each side returns its cost): the medians of
// the pairs' CPU and wall ratios, and the last pair's costs to show.
struct TCostPairs
{
    double Cpu = 0;
    double Wall = 0;
    TCost OursLast;
    TCost PeerLast;
};

template <typename FOurs, typename FPeer> TCostPairs CostPairs(int pairs, FOurs&& ours, FPeer&& peer)
{
    std::vector<double> cpu, wall;
    TCostPairs result;
    for (int pair = 0; pair < pairs; ++pair) {
        TCost a, b;
        if (pair % 2 == 0) {
            a = ours();
            b = peer();
        } else {
            b = peer();
            a = ours();
        }
        cpu.push_back(a.CpuMs / b.CpuMs);
        wall.push_back(a.WallMs / b.WallMs);
        result.OursLast = a;
        result.PeerLast = b;
    }
    result.Cpu = Median(std::move(cpu));
    result.Wall = Median(std::move(wall));
    return result;
}

// One login of the generated sets, the same for every writer and peer.
struct TBenchLogin
{
    QString Title, UserName, Password, Url, Notes;
};

inline TBenchLogin BenchLogin(int i)
{
    return {QStringLiteral("Site, %1").arg(i), QStringLiteral("user%1@example.com").arg(i),
            QStringLiteral("Pass\\%1-Xq9!").arg(i), QStringLiteral("https://site%1.example/").arg(i),
            QStringLiteral("note \"%1\"\nsecond line").arg(i)};
}

// The text as a JSON string, quotes included.
inline QByteArray JsonQuoted(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + '"';
}

inline void WriteOrThrow(const QString& file, const QByteArray& bytes)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        throw std::runtime_error(qPrintable(QStringLiteral("cannot write ") + file));
}

inline void PrintCost(const char* what, const TCost& cost)
{
    std::printf("  %-34s %8.0f ms wall %8.0f ms CPU\n", what, cost.WallMs, cost.CpuMs);
}

} // namespace lm::bench
