#include "foundation/uParallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace lm {

namespace {

// More threads than this buy little for file reads and decryption, and take cores from the
// window's own painting.
constexpr std::size_t kMaxWorkers = 4;
// Steps taken at a time, so that the shared counter is not the busiest thing of the pass.
constexpr std::size_t kChunk = 64;

} // namespace

std::size_t LmParallelWorkers()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
}

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& step, std::size_t minimum)
{
    const std::size_t workers = std::min(LmParallelWorkers(), (count + kChunk - 1) / kChunk);
    if (count < std::max<std::size_t>(minimum, 1) || workers < 2) {
        for (std::size_t i = 0; i < count; ++i)
            step(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorLock;
    const auto run = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t first = next.fetch_add(kChunk, std::memory_order_relaxed);
            if (first >= count)
                return;
            try {
                for (std::size_t i = first, end = std::min(count, first + kChunk); i < end; ++i)
                    step(i);
            } catch (...) {
                const std::lock_guard lock(errorLock);
                if (!error)
                    error = std::current_exception();
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers - 1);
        try {
            for (std::size_t i = 1; i < workers; ++i)
                threads.emplace_back(run);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones there are, this one among them, take every step.
        }
        run();
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace lm
