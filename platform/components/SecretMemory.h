// Keeping secrets out of core files, swap and the reach of other processes: the guard every
// program turns on first thing in main, and the locking in memory of the buffers that hold
// passwords and keys.
#pragma once

#include "platform/components/SecretPool.h"

#include <cstddef>
#include <memory>
#include <new>

namespace lm {

// Turns off core dumps of this process (not dumpable, core size 0), which also keeps other
// processes of the same user from reading its memory through ptrace or /proc. Our own crash
// handler still reports. Also sets up the secret pool and OpenSSL's secure heap. True when both
// guards took effect.
bool ProtectProcessSecrets();
// The same guards, but the process stays readable by processes of its user (/proc/<pid>/exe and
// fd) until SetReadableByOwnUser(false): for a program that a peer of the same user must look at
// before it is trusted, and that holds no secret until then. No core file either way.
bool ProtectProcessSecretsAfterPeerCheck();
// Lets processes of the same user read this one's program, descriptors and memory, or not.
bool SetReadableByOwnUser(bool readable);

// The largest buffer that is locked: passwords and keys are small, and documents or attachments
// would only use up the lock limit.
constexpr size_t kMaxLockedSecret = 64 * 1024;

// Locks the pages under a secret buffer in memory so that they never reach swap. Pages are
// counted, so a page shared by two buffers stays locked until both are gone. When the limit of
// locked memory is reached the buffer stays unlocked, quietly: it is still wiped on release, and
// its page is locked after all when a later buffer lands on it once some memory was unlocked.
// Bigger buffers than kMaxLockedSecret stay as they are.
void LockSecretMemory(const void* data, size_t size);
// Undoes LockSecretMemory for the same buffer, after it was wiped and before it is freed.
void UnlockSecretMemory(const void* data, size_t size);

// Buffers up to this size come from a pool of pages locked for the process as it fills: locking
// and unlocking the page under each small buffer cost two system calls per password or key.
constexpr size_t kMaxPooledSecret = TSecretPool::kMaxBlock;

// The pool of this process, sized from its limit of locked memory when first used. OpenSSL's
// secure heap is set up beside it, its own, so that a full pool costs our secrets their pool
// but never fails OpenSSL's generators or keys.
const TSecretPool& ProcessSecretPool();

// Zero-filled storage for a secret of `size` bytes (at least one): from the locked pool when it
// is small and the pool has room, else from the heap with its pages locked as above. nullptr
// when out of memory.
void* AllocateSecretMemory(size_t size);
// Wipes the storage whole and gives it back; `size` is the one it was allocated with.
void FreeSecretMemory(void* data, size_t size);
// Whether the storage came from the locked pool.
bool IsPooledSecretMemory(const void* data);

// Zeroes the stack below the caller's frame, where the calls it made left their locals: code that
// is not ours (OpenSSL's assembly, Qt's conversions) copies what it works on there, and it stays
// in the dead frames until a deeper call happens to overwrite it.
void WipeStackBelow();

// Wipes the stack below the frame it stands in as it goes out of scope, whichever way: for a
// handler whose calls may have met a secret.
class TStackWipe
{
  public:
    TStackWipe() = default;
    TStackWipe(const TStackWipe&) = delete;
    TStackWipe& operator=(const TStackWipe&) = delete;
    ~TStackWipe() { WipeStackBelow(); }
};

// Frees secret storage through FreeSecretMemory, for std::unique_ptr.
struct TSecretMemoryRelease
{
    size_t Bytes = 0;
    void operator()(void* data) const { FreeSecretMemory(data, Bytes); }
};
template <typename Char> using TSecretStorage = std::unique_ptr<Char[], TSecretMemoryRelease>;

// `count` code units of zero-filled secret storage.
template <typename Char> TSecretStorage<Char> AllocateSecretStorage(size_t count)
{
    const size_t bytes = count * sizeof(Char);
    void* data = AllocateSecretMemory(bytes);
    if (!data)
        throw std::bad_alloc();
    return TSecretStorage<Char>(static_cast<Char*>(data), TSecretMemoryRelease{bytes});
}

} // namespace lm
