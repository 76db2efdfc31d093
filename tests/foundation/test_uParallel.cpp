#include "foundation/uParallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(Parallel, EveryStepRunsOnce)
{
    for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(511), std::size_t(512),
                                    std::size_t(513), std::size_t(10000)}) {
        std::vector<std::atomic<int>> runs(count);
        lm::ParallelFor(count, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(runs[i].load(), 1) << "step " << i << " of " << count;
    }
}

TEST(Parallel, FewStepsStayOnTheCallingThread)
{
    std::set<std::thread::id> seen;
    lm::ParallelFor(100, [&](std::size_t) { seen.insert(std::this_thread::get_id()); });
    EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(Parallel, ManyStepsUseSeveralThreadsWhereThereAreCores)
{
    if (lm::LmParallelWorkers() < 2)
        GTEST_SKIP() << "one processor";
    std::mutex lock;
    std::set<std::thread::id> seen;
    std::atomic<int> waiting{0};
    lm::ParallelFor(4096, [&](std::size_t i) {
        // The first step of each thread waits a moment for another to start.
        if (i % 64 == 0 && waiting.fetch_add(1) < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::lock_guard guard(lock);
        seen.insert(std::this_thread::get_id());
    });
    EXPECT_GE(seen.size(), 2U);
}

// A step that spreads a loop of its own, and loops spread from two threads at once, all finish.
TEST(Parallel, NestedAndConcurrentLoopsFinish)
{
    std::atomic<int> inner{0};
    lm::ParallelFor(2048, [&](std::size_t i) {
        if (i % 256 == 0)
            lm::ParallelFor(1024, [&](std::size_t) { ++inner; });
    });
    EXPECT_EQ(inner.load(), 8 * 1024);
    std::vector<std::atomic<int>> runs(4 * 4096);
    std::vector<std::thread> callers;
    for (std::size_t t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                lm::ParallelFor(4096, [&](std::size_t i) { ++runs[t * 4096 + i]; });
        });
    for (std::thread& caller : callers)
        caller.join();
    for (const std::atomic<int>& count : runs)
        ASSERT_EQ(count.load(), 20);
}

TEST(Parallel, AStepsErrorReachesTheCaller)
{
    std::atomic<int> runs{0};
    EXPECT_THROW(lm::ParallelFor(100000,
                                 [&](std::size_t i) {
                                     ++runs;
                                     if (i == 700)
                                         throw std::runtime_error("step failed");
                                 }),
                 std::runtime_error);
    // The others stop taking steps once one failed.
    EXPECT_LT(runs.load(), 100000);
    EXPECT_THROW(lm::ParallelFor(10, [](std::size_t) { throw std::logic_error("alone"); }), std::logic_error);
}

} // namespace
