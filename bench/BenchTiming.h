// Wall-clock timing of one call, and the median of a few rounds, shared by the vault benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace lm::bench {

template <typename F> double Ms(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <typename F> double MedianMs(F&& f, int rounds)
{
    std::vector<double> times;
    times.reserve(rounds);
    for (int round = 0; round < rounds; ++round)
        times.push_back(Ms(f));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace lm::bench
