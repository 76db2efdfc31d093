#include "foundation/uParallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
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

// Set on a thread while it takes steps: a step that spreads a loop of its own runs it in turn.
thread_local bool t_inStep = false;

// One loop being spread: the threads take chunks of it until none is left or a step failed.
struct TLoop
{
    std::size_t Count = 0;
    const std::function<void(std::size_t)>* Step = nullptr;
    std::atomic<std::size_t> Next{0};
    std::atomic<bool> Failed{false};
    std::mutex ErrorLock;
    std::exception_ptr Error;

    void Run()
    {
        t_inStep = true;
        while (!Failed.load(std::memory_order_relaxed)) {
            const std::size_t first = Next.fetch_add(kChunk, std::memory_order_relaxed);
            if (first >= Count)
                break;
            try {
                for (std::size_t i = first, end = std::min(Count, first + kChunk); i < end; ++i)
                    (*Step)(i);
            } catch (...) {
                const std::lock_guard lock(ErrorLock);
                if (!Error)
                    Error = std::current_exception();
                Failed = true;
            }
        }
        t_inStep = false;
    }
};

// Threads started once and kept: starting threads for every pass costs more than some passes.
class TWorkerPool
{
  public:
    static TWorkerPool& Instance()
    {
        static TWorkerPool pool;
        return pool;
    }

    ~TWorkerPool()
    {
        {
            const std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_threads.clear();
    }

    // Runs the loop on the pool's threads and the caller's; false, with nothing run, when another
    // thread's loop holds the pool.
    bool TryRun(TLoop& loop)
    {
        std::unique_lock busy(m_busy, std::try_to_lock);
        if (!busy.owns_lock())
            return false;
        StartThreads();
        {
            const std::lock_guard lock(m_lock);
            m_loop = &loop;
            m_active = m_threads.size();
            ++m_round;
        }
        m_wake.notify_all();
        loop.Run();
        std::unique_lock lock(m_lock);
        m_done.wait(lock, [&] { return m_active == 0; });
        m_loop = nullptr;
        return true;
    }

  private:
    void StartThreads()
    {
        const std::size_t wanted = LmParallelWorkers() - 1;
        try {
            // A thread started now waits for the next loop, not for one that went before it.
            while (m_threads.size() < wanted)
                m_threads.emplace_back([this, seen = m_round] { Serve(seen); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones there are, the caller among them, take every step.
        }
    }

    void Serve(std::uint64_t seen)
    {
        for (;;) {
            TLoop* loop = nullptr;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [&] { return m_stopping || m_round != seen; });
                if (m_stopping)
                    return;
                seen = m_round;
                loop = m_loop;
            }
            loop->Run();
            const std::lock_guard lock(m_lock);
            if (--m_active == 0)
                m_done.notify_one();
        }
    }

    std::mutex m_busy; // held by the thread whose loop the pool runs
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    TLoop* m_loop = nullptr;
    std::size_t m_active = 0;
    std::uint64_t m_round = 0;
    bool m_stopping = false;
    std::vector<std::jthread> m_threads; // last: joined before the rest goes
};

} // namespace

std::size_t LmParallelWorkers()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
}

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& step, std::size_t minimum)
{
    const bool spread =
        count >= std::max<std::size_t>(minimum, 1) && count > kChunk && LmParallelWorkers() > 1 && !t_inStep;
    TLoop loop;
    loop.Count = count;
    loop.Step = &step;
    if (!spread || !TWorkerPool::Instance().TryRun(loop)) {
        for (std::size_t i = 0; i < count; ++i)
            step(i);
        return;
    }
    if (loop.Error)
        std::rethrow_exception(loop.Error);
}

} // namespace lm
