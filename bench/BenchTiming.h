// Wall-clock timing shared by the benchmarks: one call, the median of a few rounds, a call
// against a bare operation in alternating pairs, and a growth rule that leaves out figures too
// small for the timer to tell from the machine's noise.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace lm::bench {

template <typename F> double Ms(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename F> double MedianMs(F&& f, int rounds)
{
    std::vector<double> times;
    times.reserve(rounds);
    for (int round = 0; round < rounds; ++round)
        times.push_back(Ms(f));
    return Median(std::move(times));
}

struct TPairRatio
{
    // The median of the pairs' ratios subject / bare: what judges the code.
    double Ratio = 0;
    // The medians of each side, shown beside it.
    double SubjectMs = 0;
    double BareMs = 0;
};

// Times `subject` and `bare` one right after the other, `pairs` times, the bare one first in
// every other pair, so that both sides of a pair meet the same load and neither always runs on
// the other's warm caches. A load that slows both leaves their ratio.
template <typename S, typename B> TPairRatio PairRatio(int pairs, S&& subject, B&& bare)
{
    std::vector<double> ratios;
    std::vector<double> subjects;
    std::vector<double> bares;
    for (int pair = 0; pair < pairs; ++pair) {
        double s = 0;
        double b = 0;
        if (pair % 2 == 0) {
            s = Ms(subject);
            b = Ms(bare);
        } else {
            b = Ms(bare);
            s = Ms(subject);
        }
        subjects.push_back(s);
        bares.push_back(b);
        if (b > 0)
            ratios.push_back(s / b);
    }
    return {Median(std::move(ratios)), Median(std::move(subjects)), Median(std::move(bares))};
}

// Below this a figure is mostly the machine's: a loaded scheduler's slice is a few ms, and one
// of them in a 1 ms figure reads as a fivefold growth.
inline constexpr double NoiseFloorMs = 5.0;

struct TGrowth
{
    double Factor = 0;
    // False when the larger figure is under the noise floor: then the rule is not applied.
    bool Judged = false;
    bool Ok = true;
};

// A figure's growth from `smallMs` to `largeMs` against its rule `most`, judged only when the
// larger figure stands well above the timer's noise.
inline TGrowth Growth(double smallMs, double largeMs, double most, double floorMs = NoiseFloorMs)
{
    TGrowth growth;
    growth.Factor = smallMs > 0 ? largeMs / smallMs : 0;
    growth.Judged = largeMs >= floorMs;
    growth.Ok = !growth.Judged || growth.Factor <= most;
    return growth;
}

// The same as PairRatio for pairs timed elsewhere (by a child process, say): `subjects[i]` and
// `bares[i]` are one pair's figures.
inline TPairRatio PairRatioOf(const std::vector<double>& subjects, const std::vector<double>& bares)
{
    std::vector<double> ratios;
    const std::size_t pairs = std::min(subjects.size(), bares.size());
    for (std::size_t pair = 0; pair < pairs; ++pair)
        if (bares[pair] > 0)
            ratios.push_back(subjects[pair] / bares[pair]);
    return {Median(std::move(ratios)), Median(subjects), Median(bares)};
}

} // namespace lm::bench
