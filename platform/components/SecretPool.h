// The locked pool small secret buffers come from: address space reserved once, locked in memory
// chunk by chunk as it fills, kept out of core dumps. It is ours alone, so that OpenSSL's own
// secure heap never runs dry because our secrets filled theirs.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace lm {

// OpenSSL's own secure heap (its generators' states, keys it holds, HMAC keys), apart from ours.
constexpr size_t kOpenSslSecureHeapSize = 256 * 1024;
// The most the pool grows to, however high the limit: room for well over 100,000 overviews.
constexpr size_t kSecretPoolCeiling = 32 * 1024 * 1024;

// The pool's room under a limit of locked memory (RLIMIT_MEMLOCK): three quarters of what the
// limit leaves after OpenSSL's secure heap, in whole chunks, at most kSecretPoolCeiling. The
// rest of the limit stays for the bigger buffers that are locked page by page.
size_t SecretPoolCapacityFor(rlim_t lockLimit);

class TSecretPool
{
  public:
    // Buffers up to this size come from the pool.
    static constexpr size_t kMaxBlock = 2048;
    // The pool is locked and grows by this much at a time.
    static constexpr size_t kChunk = 64 * 1024;

    // Reserves `capacity` bytes (rounded up to whole chunks) of address space, locking none yet.
    explicit TSecretPool(size_t capacity);
    ~TSecretPool();
    TSecretPool(const TSecretPool&) = delete;
    TSecretPool& operator=(const TSecretPool&) = delete;

    // Zero-filled storage of `size` bytes (1 to kMaxBlock); nullptr when the pool is full or
    // more of it cannot be locked.
    void* Allocate(size_t size);
    // Wipes the block of `data` whole and takes it back; `data` must be one Allocate gave.
    void Free(void* data);
    bool Owns(const void* data) const;

    // Bytes reserved, and locked so far.
    size_t Capacity() const { return m_pages * m_page; }
    size_t Locked() const;
    // Bytes handed out, counted by whole blocks.
    size_t InUse() const;

  private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct TPage
    {
        uint32_t Prev = kNone; // among the pages of its class that have room
        uint32_t Next = kNone;
        uint32_t FreeHead = kNone; // offset of the first freed block; its first bytes hold the next
        uint16_t Class = 0;
        uint16_t Used = 0;
        uint16_t Carved = 0; // blocks handed out at least once
    };

    unsigned char* PageAt(uint32_t index) const { return m_base + size_t(index) * m_page; }
    uint32_t BlocksPerPage(uint16_t sizeClass) const;
    uint32_t TakeFreePage();
    bool Grow();
    void Link(uint32_t index);
    void Unlink(uint32_t index);

    size_t m_page = 0;
    unsigned char* m_reserved = nullptr; // with a guard page at either end
    size_t m_reservedBytes = 0;
    unsigned char* m_base = nullptr;
    uint32_t m_pages = 0;

    mutable std::mutex m_mutex;
    std::vector<TPage> m_meta;
    std::vector<uint32_t> m_roomy;     // per class, the first page with room
    std::vector<uint32_t> m_freePages; // locked pages no class holds
    uint32_t m_lockedPages = 0;
    size_t m_inUse = 0;
    uint64_t m_failedAtEpoch = UINT64_MAX; // the unlock epoch at which locking more failed
};

// Counts the memory given back to the lock limit, so that a lock that failed is tried again only
// after something was unlocked.
uint64_t SecretUnlockEpoch();
void NoteSecretUnlock();

} // namespace lm
