#include "platform/components/SecretMemory.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

#include <openssl/crypto.h>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lm {

namespace {

// Straight to the kernel: the address sanitizer's stand-ins for mlock and munlock do nothing, so
// a sanitized build would keep its secrets in swap's reach and its tests could not see them
// locked. A page or two of heap is safe to lock under it.
bool LockPage(uintptr_t at, size_t page)
{
    return ::syscall(SYS_mlock, at, page) == 0;
}

void UnlockPage(uintptr_t at, size_t page)
{
    ::syscall(SYS_munlock, at, page);
}

// How many live secret buffers lie on each page, and whether the page is locked. mlock does not
// count, so the last buffer on a page is the one to unlock it. Over the limit a lock fails; it is
// tried again, for a page that holds secrets unlocked, only once something was unlocked since.
class TLockedPages
{
  public:
    void Lock(uintptr_t first, uintptr_t last, size_t page)
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        for (uintptr_t at = first; at <= last; at += page) {
            TPageState& state = m_pages[at];
            ++state.Buffers;
            if (state.Locked || m_failedAtEpoch == SecretUnlockEpoch())
                continue;
            state.Locked = LockPage(at, page);
            if (!state.Locked)
                m_failedAtEpoch = SecretUnlockEpoch();
        }
    }
    void Unlock(uintptr_t first, uintptr_t last, size_t page)
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        for (uintptr_t at = first; at <= last; at += page) {
            const auto found = m_pages.find(at);
            if (found == m_pages.end() || --found->second.Buffers != 0)
                continue;
            if (found->second.Locked) {
                UnlockPage(at, page);
                NoteSecretUnlock();
            }
            m_pages.erase(found);
        }
    }

  private:
    struct TPageState
    {
        unsigned Buffers = 0;
        bool Locked = false;
    };
    std::mutex m_mutex;
    std::unordered_map<uintptr_t, TPageState> m_pages;
    uint64_t m_failedAtEpoch = UINT64_MAX;
};

// Never destroyed: secret buffers of static objects go after static destruction began.
TLockedPages& LockedPages()
{
    alignas(TLockedPages) static unsigned char storage[sizeof(TLockedPages)];
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
    static TLockedPages* const pages = ::new (storage) TLockedPages();
    return *pages;
}

size_t PageSize()
{
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return page;
}

template <typename Action> void ForPagesOf(const void* data, size_t size, Action action)
{
    if (!data || size == 0 || size > kMaxLockedSecret)
        return;
    const size_t page = PageSize();
    const auto start = reinterpret_cast<uintptr_t>(data);
    action(start & ~(page - 1), (start + size - 1) & ~(page - 1), page);
}

// OpenSSL's secure heap, for OpenSSL alone: one mapping locked in memory, kept out of core
// dumps, that serves its generators and keys. A heap that could not be locked is worth nothing
// over the ordinary one, so it is dropped again, and OpenSSL then allocates as it always can.
void SetUpOpenSslSecureHeap()
{
    if (CRYPTO_secure_malloc_initialized())
        return;
    if (CRYPTO_secure_malloc_init(kOpenSslSecureHeapSize, 16) == 2)
        CRYPTO_secure_malloc_done();
}

// Made on first use and never taken down, as secrets of static objects may go last.
TSecretPool& Pool()
{
    alignas(TSecretPool) static unsigned char storage[sizeof(TSecretPool)];
    static TSecretPool* const pool = [] {
        SetUpOpenSslSecureHeap();
        rlimit limit{};
        const rlim_t lockLimit = ::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 ? limit.rlim_cur : 0;
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
        return ::new (storage) TSecretPool(SecretPoolCapacityFor(lockLimit));
    }();
    return *pool;
}

} // namespace

// Its own frame, below the caller's: deeper than a message's handling goes on a thread's stack of
// megabytes.
[[gnu::noinline]] void WipeStackBelow()
{
    std::array<unsigned char, 64 * 1024> area;
    OPENSSL_cleanse(area.data(), area.size());
}

bool ProtectProcessSecretsAfterPeerCheck()
{
    const rlimit none{0, 0};
    const bool noCore = ::setrlimit(RLIMIT_CORE, &none) == 0;
    // Before OpenSSL makes its generators, so that their states lie in its locked heap.
    Pool();
    return noCore;
}

bool ProtectProcessSecrets()
{
    const bool notDumpable = SetReadableByOwnUser(false);
    return ProtectProcessSecretsAfterPeerCheck() && notDumpable;
}

bool SetReadableByOwnUser(bool readable)
{
    return ::prctl(PR_SET_DUMPABLE, readable ? 1 : 0, 0, 0, 0) == 0;
}

void LockSecretMemory(const void* data, size_t size)
{
    ForPagesOf(data, size,
               [](uintptr_t first, uintptr_t last, size_t page) { LockedPages().Lock(first, last, page); });
}

void UnlockSecretMemory(const void* data, size_t size)
{
    ForPagesOf(data, size,
               [](uintptr_t first, uintptr_t last, size_t page) { LockedPages().Unlock(first, last, page); });
}

const TSecretPool& ProcessSecretPool()
{
    return Pool();
}

void* AllocateSecretMemory(size_t size)
{
    size = size ? size : 1;
    // A full pool hands out nothing; the heap serves then, locked like any bigger buffer.
    if (size <= kMaxPooledSecret) {
        if (void* pooled = Pool().Allocate(size))
            return pooled;
    }
    void* data = OPENSSL_zalloc(size);
    LockSecretMemory(data, size);
    return data;
}

void FreeSecretMemory(void* data, size_t size)
{
    if (!data)
        return;
    size = size ? size : 1;
    if (Pool().Owns(data)) {
        Pool().Free(data);
        return;
    }
    OPENSSL_cleanse(data, size);
    UnlockSecretMemory(data, size);
    OPENSSL_free(data);
}

bool IsPooledSecretMemory(const void* data)
{
    return data && Pool().Owns(data);
}

} // namespace lm
