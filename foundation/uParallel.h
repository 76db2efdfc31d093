// Spreads a loop of independent steps over a few worker threads for the long passes over a
// vault (reading or decrypting every item). The call returns only when every step is done;
// the steps touch only their own slots and what no one changes meanwhile, so the main thread
// still owns everything once it returns.
#pragma once

#include <cstddef>
#include <functional>

namespace lm {

// Runs step(i) for every i below `count`, on up to LmParallelWorkers() threads (the caller's
// among them) when there are at least `minimum` steps, else in turn on the calling thread.
// The first exception a step throws is raised again on the calling thread, after the others
// have stopped taking steps. The threads are started once and kept; a loop spread from inside
// a step, or while another thread's loop is spread, runs in turn on its own thread.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& step, std::size_t minimum = 512);

// How many threads a pass may use: the processors there are, at most 4.
std::size_t LmParallelWorkers();

} // namespace lm
