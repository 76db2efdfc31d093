/*
 * Hands out small zero-filled blocks from pages that are locked in memory chunk by chunk. Allocate
 * takes a page of the block's size class that has room, else a free page, and Grow locks more when
 * no free page is left. Free wipes the block and gives an emptied page back for whichever class
 * needs one next. The page records, lists and counters change under the pool's mutex, which
 * Allocate and Free take and their private helpers expect to be held. The unlock epoch is one
 * counter for the whole process, by which Grow decides whether a failed lock is worth another try.
 */
#include "platform/components/SecretPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include <openssl/crypto.h>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lm {

namespace {

// Steps of about a half, so that a block wastes at most a third of itself.
constexpr std::array<uint32_t, 14> kClassSizes = {16,  32,  48,  64,  96,   128,  192,
                                                  256, 384, 512, 768, 1024, 1536, 2048};
// Allocate checks sizes against kMaxBlock alone, so the last class must be exactly that big, or
// ClassOf could point past the table.
static_assert(kClassSizes.back() == TSecretPool::kMaxBlock);

// The first class that holds `size`: 100 bytes give index 5, a block of 128.
uint16_t ClassOf(size_t size)
{
    return uint16_t(std::lower_bound(kClassSizes.begin(), kClassSizes.end(), size) - kClassSizes.begin());
}

std::atomic<uint64_t> g_unlockEpoch{0};

} // namespace

uint64_t SecretUnlockEpoch()
{
    return g_unlockEpoch.load(std::memory_order_relaxed);
}

void NoteSecretUnlock()
{
    g_unlockEpoch.fetch_add(1, std::memory_order_relaxed);
}

size_t SecretPoolCapacityFor(rlim_t lockLimit)
{
    if (lockLimit == RLIM_INFINITY)
        return kSecretPoolCeiling;
    // Also keeps the unsigned subtraction below from wrapping round.
    if (lockLimit <= kOpenSslSecureHeapSize)
        return 0;
    // A limit of 8 MiB leaves 7936 KiB, and three quarters of that are 5952 KiB, 93 whole chunks.
    // Dividing first keeps the product from overflowing.
    const size_t share = size_t(lockLimit - kOpenSslSecureHeapSize) / 4 * 3;
    return std::min(kSecretPoolCeiling, share / TSecretPool::kChunk * TSecretPool::kChunk);
}

TSecretPool::TSecretPool(size_t capacity) : m_page(size_t(::sysconf(_SC_PAGESIZE)))
{
    const size_t chunk = std::max(kChunk, m_page);
    const size_t bytes = (capacity + chunk - 1) / chunk * chunk;
    // Without room m_base stays null, on which Allocate returns nullptr and Owns false; a failed
    // reservation below ends the same way.
    if (bytes == 0)
        return;
    // Nothing is committed until it is locked; the pages either side stay unmapped as guards.
    m_reservedBytes = bytes + 2 * m_page;
    void* reserved =
        ::mmap(nullptr, m_reservedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        m_reservedBytes = 0;
        return;
    }
    m_reserved = static_cast<unsigned char*>(reserved);
    ::madvise(m_reserved, m_reservedBytes, MADV_DONTDUMP);
    m_base = m_reserved + m_page;
    m_pages = uint32_t(bytes / m_page);
    // Sized once for the whole reservation, so references to its elements stay valid while the
    // pool lives.
    m_meta.resize(m_pages);
    m_roomy.assign(kClassSizes.size(), kNone);
}

TSecretPool::~TSecretPool()
{
    if (!m_reserved)
        return;
    if (m_lockedPages > 0) {
        // Stops at the locked pages: those after them are still PROT_NONE, and a write there would
        // crash.
        OPENSSL_cleanse(m_base, size_t(m_lockedPages) * m_page);
        ::syscall(SYS_munlock, m_base, size_t(m_lockedPages) * m_page);
        NoteSecretUnlock();
    }
    ::munmap(m_reserved, m_reservedBytes);
}

uint32_t TSecretPool::BlocksPerPage(uint16_t sizeClass) const
{
    return uint32_t(m_page / kClassSizes[sizeClass]);
}

// Locks the next chunk; straight to the kernel, as the address sanitizer's mlock does nothing.
// A failed lock is tried again only after some locked memory was given back.
bool TSecretPool::Grow()
{
    // The starting value UINT64_MAX stands for no failure yet, as the epoch counts up from 0.
    if (m_lockedPages == m_pages || m_failedAtEpoch == SecretUnlockEpoch())
        return false;
    const uint32_t count = std::min(uint32_t(std::max(kChunk, m_page) / m_page), m_pages - m_lockedPages);
    unsigned char* const at = PageAt(m_lockedPages);
    const size_t bytes = size_t(count) * m_page;
    if (::mprotect(at, bytes, PROT_READ | PROT_WRITE) != 0)
        return false;
    // Pages that cannot be locked become unreachable again and m_lockedPages stays, so the next
    // try starts at the same place.
    if (::syscall(SYS_mlock, at, bytes) != 0) {
        ::mprotect(at, bytes, PROT_NONE);
        m_failedAtEpoch = SecretUnlockEpoch();
        return false;
    }
    // Pushed from the highest down, so that TakeFreePage, which pops from the back, hands out the
    // lowest address first.
    for (uint32_t i = count; i-- > 0;)
        m_freePages.push_back(m_lockedPages + i);
    m_lockedPages += count;
    return true;
}

uint32_t TSecretPool::TakeFreePage()
{
    if (m_freePages.empty() && !Grow())
        return kNone;
    const uint32_t index = m_freePages.back();
    m_freePages.pop_back();
    return index;
}

void TSecretPool::Link(uint32_t index)
{
    TPage& page = m_meta[index];
    uint32_t& head = m_roomy[page.Class];
    page.Prev = kNone;
    page.Next = head;
    if (head != kNone)
        m_meta[head].Prev = index;
    head = index;
}

void TSecretPool::Unlink(uint32_t index)
{
    TPage& page = m_meta[index];
    if (page.Prev != kNone)
        m_meta[page.Prev].Next = page.Next;
    else
        m_roomy[page.Class] = page.Next;
    if (page.Next != kNone)
        m_meta[page.Next].Prev = page.Prev;
    page.Prev = page.Next = kNone;
}

void* TSecretPool::Allocate(size_t size)
{
    if (size == 0 || size > kMaxBlock || !m_base)
        return nullptr;
    const uint16_t sizeClass = ClassOf(size);
    const std::lock_guard<std::mutex> hold(m_mutex);
    uint32_t index = m_roomy[sizeClass];
    if (index == kNone) {
        index = TakeFreePage();
        if (index == kNone)
            return nullptr;
        // The class must be set before Link, which picks the list by it.
        m_meta[index] = TPage{};
        m_meta[index].Class = sizeClass;
        Link(index);
    }
    TPage& page = m_meta[index];
    unsigned char* block = nullptr;
    if (page.FreeHead != kNone) {
        block = PageAt(index) + page.FreeHead;
        // A freed block is zero but for the link in its first four bytes; clearing those makes it
        // zero-filled again.
        std::memcpy(&page.FreeHead, block, sizeof page.FreeHead);
        std::memset(block, 0, sizeof page.FreeHead);
    } else {
        block = PageAt(index) + size_t(page.Carved) * kClassSizes[sizeClass];
        ++page.Carved;
    }
    // A full page leaves its list, so a page found through m_roomy has room. With pages of 4096
    // bytes, class 96 is full at 42 blocks.
    if (++page.Used == BlocksPerPage(sizeClass))
        Unlink(index);
    m_inUse += kClassSizes[sizeClass];
    return block;
}

void TSecretPool::Free(void* data)
{
    if (!Owns(data))
        return;
    const size_t offset = size_t(static_cast<unsigned char*>(data) - m_base);
    const auto index = uint32_t(offset / m_page);
    const auto inPage = uint32_t(offset % m_page);
    const std::lock_guard<std::mutex> hold(m_mutex);
    TPage& page = m_meta[index];
    const uint32_t blockSize = kClassSizes[page.Class];
    // explicit_bzero is glibc's memset that is never left out: OPENSSL_cleanse stores a word at
    // a time, and every secret text that goes passes through here.
    explicit_bzero(data, blockSize);
    // Taken before the count drops: a page that was full is on no list and must not be unlinked.
    const bool wasFull = page.Used == BlocksPerPage(page.Class);
    --page.Used;
    m_inUse -= blockSize;
    if (page.Used == 0) {
        // Any class may take the page next: it goes back as zeroed as it came. Each block was
        // wiped whole as it came back, so what is left are the links of the freed ones.
        if (!wasFull)
            Unlink(index);
        unsigned char* const at = PageAt(index);
        for (uint32_t link = page.FreeHead; link != kNone;) {
            unsigned char* const next = at + link;
            std::memcpy(&link, next, sizeof link);
            std::memset(next, 0, sizeof link);
        }
        m_meta[index] = TPage{};
        m_freePages.push_back(index);
        return;
    }
    // Pushes the block onto the page's chain of freed ones; even the smallest class, 16 bytes, has
    // room for the link.
    std::memcpy(data, &page.FreeHead, sizeof page.FreeHead);
    page.FreeHead = inPage;
    if (wasFull)
        Link(index);
}

// Needs no lock, as the fields it reads are set in the constructor and stay as they are.
bool TSecretPool::Owns(const void* data) const
{
    const auto* at = static_cast<const unsigned char*>(data);
    return m_base && at >= m_base && at < m_base + size_t(m_pages) * m_page;
}

size_t TSecretPool::Locked() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return size_t(m_lockedPages) * m_page;
}

size_t TSecretPool::InUse() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_inUse;
}

} // namespace lm
