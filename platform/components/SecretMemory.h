// Keeping secrets out of core files, swap and the reach of other processes: the guard every
// program turns on first thing in main, and the locking in memory of the buffers that hold
// passwords and keys.
#pragma once

#include <cstddef>

namespace lm {

// Turns off core dumps of this process (not dumpable, core size 0), which also keeps other
// processes of the same user from reading its memory through ptrace or /proc. Our own crash
// handler still reports. True when both took effect.
bool ProtectProcessSecrets();

// The largest buffer that is locked: passwords and keys are small, and documents or attachments
// would only use up the lock limit.
constexpr size_t kMaxLockedSecret = 64 * 1024;

// Locks the pages under a secret buffer in memory so that they never reach swap. Pages are
// counted, so a page shared by two buffers stays locked until both are gone. Fails quietly
// when the limit of locked memory is reached; bigger buffers than kMaxLockedSecret stay as
// they are.
void LockSecretMemory(const void* data, size_t size);
// Undoes LockSecretMemory for the same buffer, after it was wiped and before it is freed.
void UnlockSecretMemory(const void* data, size_t size);

} // namespace lm
