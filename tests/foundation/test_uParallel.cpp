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
