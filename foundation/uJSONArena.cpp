#include "foundation/uJSONArena.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#if defined(LM_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define LM_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define LM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define LM_POISON(p, n) ((void)(p), (void)(n))
#define LM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace lm {

// The count of a block's live nodes. While its arena still fills it, the count carries a bias
// far above any number of nodes, so nodes freed meanwhile never bring it to zero; the arena
// adds what it handed out less the bias when it leaves the block.
struct TJSONArenaBlock
{
    std::atomic<size_t> live;
};

namespace {

using TBlock = TJSONArenaBlock;

constexpr size_t kPrefix = sizeof(void*);
constexpr size_t kHeader = 16; // keeps the first node aligned as the heap's are
constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kMinBlockSize = 512;
constexpr size_t kBias = size_t(1) << (sizeof(size_t) * 8 - 2);

size_t RoundUp(size_t n)
{
    return (n + kPrefix - 1) & ~(kPrefix - 1);
}

// The arena is the allocator itself: its blocks are raw heap storage that nodes are placed
// in, freed when the last node in them goes, so nothing here can hold them in RAII.
// NOLINTBEGIN(cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc)
void* AllocateOrThrow(size_t size)
{
    void* p = std::malloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

template <typename Block> Block*& PrefixOf(void* node)
{
    return *reinterpret_cast<Block**>(static_cast<char*>(node) - kPrefix);
}

} // namespace

void* JSONHeapNodeAllocate(size_t size)
{
    char* base = static_cast<char*>(AllocateOrThrow(kPrefix + size));
    *reinterpret_cast<void**>(base) = nullptr;
    return base + kPrefix;
}

void JSONNodeRelease(void* node, size_t size)
{
    if (!node)
        return;
    auto* block = PrefixOf<TBlock>(node);
    if (!block) {
        std::free(static_cast<char*>(node) - kPrefix);
        return;
    }
    LM_POISON(static_cast<char*>(node) - kPrefix, kPrefix + size);
    if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1)
        std::free(block);
}

TJSONArena::TJSONArena(size_t expectedBytes)
    : m_nextSize(std::clamp(RoundUp(expectedBytes), kMinBlockSize, kBlockSize))
{
}

TJSONArena::~TJSONArena()
{
    LeaveBlock();
}

void* TJSONArena::Allocate(size_t size, size_t extra)
{
    const size_t needed = RoundUp(kPrefix + size + extra);
    if (needed > kBlockSize / 4) {
        // A large node (a long text) gets a block of its own and leaves the current one be.
        auto* block = static_cast<TBlock*>(AllocateOrThrow(kHeader + needed));
        ::new (block) TBlock{{1}};
        char* base = reinterpret_cast<char*>(block) + kHeader;
        *reinterpret_cast<TBlock**>(base) = block;
        return base + kPrefix;
    }
    if (size_t(m_end - m_pos) < needed)
        StartBlock(needed);
    char* base = m_pos;
    m_pos += needed;
    LM_UNPOISON(base, needed);
    *reinterpret_cast<TBlock**>(base) = m_block;
    ++m_handedOut;
    return base + kPrefix;
}

void TJSONArena::StartBlock(size_t needed)
{
    LeaveBlock();
    const size_t size = std::max(m_nextSize, kHeader + needed);
    m_nextSize = kBlockSize;
    m_block = ::new (AllocateOrThrow(size)) TBlock{{kBias}};
    m_pos = reinterpret_cast<char*>(m_block) + kHeader;
    m_end = reinterpret_cast<char*>(m_block) + size;
    LM_POISON(m_pos, size_t(m_end - m_pos));
}

void TJSONArena::LeaveBlock()
{
    if (!m_block)
        return;
    // Adding modulo 2^N: the count becomes the nodes still alive.
    const size_t change = m_handedOut - kBias;
    if (m_block->live.fetch_add(change, std::memory_order_acq_rel) + change == 0)
        std::free(m_block);
    m_block = nullptr;
    m_pos = m_end = nullptr;
    m_handedOut = 0;
}
// NOLINTEND(cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc)

} // namespace lm
