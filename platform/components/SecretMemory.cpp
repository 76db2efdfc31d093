#include "platform/components/SecretMemory.h"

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
void LockPage(uintptr_t at, size_t page)
{
    ::syscall(SYS_mlock, at, page); // over the limit: left in swap's reach
}

void UnlockPage(uintptr_t at, size_t page)
{
    ::syscall(SYS_munlock, at, page);
}

// How many live secret buffers lie on each locked page. mlock does not count, so the last
// buffer on a page is the one to unlock it.
class TLockedPages
{
  public:
    void Lock(uintptr_t first, uintptr_t last, size_t page)
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        for (uintptr_t at = first; at <= last; at += page) {
            if (m_count[at]++ == 0)
                LockPage(at, page);
        }
    }
    void Unlock(uintptr_t first, uintptr_t last, size_t page)
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        for (uintptr_t at = first; at <= last; at += page) {
            const auto found = m_count.find(at);
            if (found == m_count.end() || --found->second != 0)
                continue;
            m_count.erase(found);
            UnlockPage(at, page);
        }
    }

  private:
    std::mutex m_mutex;
    std::unordered_map<uintptr_t, unsigned> m_count;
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

// OpenSSL's secure heap serves as the pool: one mapping locked in memory, kept out of core dumps
// and fenced by guard pages, whose blocks are wiped when freed. Made on first use and never
// taken down, as secrets of static objects may go last. A pool that could not be locked is
// worth nothing over the heap, so it is dropped again.
bool SecretPoolReady()
{
    static const bool ready = [] {
        if (CRYPTO_secure_malloc_initialized())
            return true;
        const int made = CRYPTO_secure_malloc_init(kSecretPoolSize, 16);
        if (made == 2)
            CRYPTO_secure_malloc_done();
        return made == 1;
    }();
    return ready;
}

} // namespace

bool ProtectProcessSecrets()
{
    const rlimit none{0, 0};
    const bool noCore = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool notDumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return noCore && notDumpable;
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

void* AllocateSecretMemory(size_t size)
{
    size = size ? size : 1;
    if (size <= kMaxPooledSecret && SecretPoolReady()) {
        // A full pool hands out nothing; the heap serves then, locked like any bigger buffer.
        if (void* pooled = CRYPTO_secure_zalloc(size, OPENSSL_FILE, OPENSSL_LINE))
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
    if (CRYPTO_secure_allocated(data)) {
        CRYPTO_secure_clear_free(data, size, OPENSSL_FILE, OPENSSL_LINE);
        return;
    }
    OPENSSL_cleanse(data, size);
    UnlockSecretMemory(data, size);
    OPENSSL_free(data);
}

bool IsPooledSecretMemory(const void* data)
{
    return data && CRYPTO_secure_allocated(data);
}

} // namespace lm
