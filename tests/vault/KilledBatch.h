// A batch run in a child process that kills itself at one step of the batch, for the sweeps
// that stop a batch at each of its steps in turn.
#pragma once

#include "vault/uBandFile4.h"

#include <functional>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lm::test {

enum class TKilledBatch { Killed, Ran, Failed };

// Runs `batch` in a child that is killed at its `killAt`-th step: Killed when the kill came,
// Ran when the batch ended first and `batch` said it was written, else Failed.
inline TKilledBatch RunBatchKilledAt(int killAt, const std::function<bool()>& batch)
{
    const pid_t child = ::fork();
    if (child < 0)
        return TKilledBatch::Failed;
    if (child == 0) {
        int steps = 0;
        SetVaultBatchStep([&steps, killAt] {
            if (++steps == killAt)
                ::kill(::getpid(), SIGKILL);
        });
        ::_exit(batch() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return TKilledBatch::Failed;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return TKilledBatch::Killed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? TKilledBatch::Ran : TKilledBatch::Failed;
}

} // namespace lm::test
