// Storage of the JSON nodes: one arena per parsed document, so that a large tree is built by
// bumping a pointer and freed without a trip through the heap per node, and the heap for nodes
// made one at a time.
#pragma once

#include <QtGlobal>

#include <cstddef>
#include <new>
#include <utility>

namespace lm {

// Every node block starts with a word that names the arena block it lives in (none for a node
// on the heap). A block goes back to the heap with the last of its nodes, not with its arena,
// so a node that a caller takes out of its document stays valid for as long as the caller
// keeps it, in whatever thread it is freed.
struct TJSONArenaBlock;

void* JSONHeapNodeAllocate(size_t size);
void JSONNodeRelease(void* node, size_t size);

class TJSONArena
{
  public:
    // `expectedBytes` sizes the first block, so a small document takes little.
    explicit TJSONArena(size_t expectedBytes);
    ~TJSONArena();
    TJSONArena(const TJSONArena&) = delete;
    TJSONArena& operator=(const TJSONArena&) = delete;

    // Room for a node of `size` bytes and `extra` more behind it, valid until the node is
    // released through JSONNodeRelease.
    void* Allocate(size_t size, size_t extra = 0);

    // A node of type T in the arena; the caller's unique_ptr frees it as any other node.
    template <typename T, typename... Args> T* New(Args&&... args)
    {
        static_assert(alignof(T) <= alignof(void*));
        void* room = Allocate(sizeof(T));
        try {
            // The caller wraps the node in its unique_ptr at once.
            return ::new (room) T(std::forward<Args>(args)...); // NOLINT(cppcoreguidelines-owning-memory)
        } catch (...) {
            JSONNodeRelease(room, sizeof(T));
            throw;
        }
    }

  private:
    void StartBlock(size_t needed);
    void LeaveBlock();

    TJSONArenaBlock* m_block = nullptr;
    size_t m_handedOut = 0;
    char* m_pos = nullptr;
    char* m_end = nullptr;
    size_t m_nextSize;
};

} // namespace lm
