#include "platform/components/CryptBuffer.h"
#include "platform/components/SecretMemory.h"
#include "platform/components/SecretPool.h"
#include "tests/support/TestSupport.h"

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lm;
using lm::test::LockedMemoryBytes;

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

TEST(SecretPool, ItsRoomComesFromTheLockLimit)
{
    struct Case
    {
        rlim_t Limit;
        size_t Capacity;
    };
    const Case cases[] = {
        {64 * kKiB, 0},                                   // old kernels' default: no room past OpenSSL's
        {kOpenSslSecureHeapSize, 0},                      //
        {kOpenSslSecureHeapSize + 128 * kKiB, 64 * kKiB}, // whole chunks only
        {8 * kMiB, 5952 * kKiB},                          // today's default
        {64 * kMiB, kSecretPoolCeiling},                  //
        {RLIM_INFINITY, kSecretPoolCeiling},              //
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecretPoolCapacityFor(c.Limit), c.Capacity) << c.Limit;
}

// A pool of its own size, filled with blocks of one size until it hands out nothing.
std::vector<void*> Fill(TSecretPool& pool, size_t size)
{
    std::vector<void*> blocks;
    while (void* block = pool.Allocate(size))
        blocks.push_back(block);
    return blocks;
}

TEST(SecretPool, LocksAChunkAtATimeAndRefusesWhenFull)
{
    TSecretPool pool(256 * kKiB);
    ASSERT_EQ(pool.Capacity(), 256 * kKiB);
    EXPECT_EQ(pool.Locked(), 0U) << "nothing is locked before it is needed";
    void* first = pool.Allocate(100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool.Locked(), TSecretPool::kChunk);
    EXPECT_EQ(pool.InUse(), 128U) << "counted by its block";

    std::vector<void*> blocks = Fill(pool, TSecretPool::kMaxBlock);
    EXPECT_EQ(pool.Locked(), pool.Capacity());
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    // One page holds the first block; every other page takes two of the biggest.
    EXPECT_EQ(blocks.size(), (pool.Capacity() - page) / TSecretPool::kMaxBlock);
    for (const size_t size : {size_t(1), size_t(16), size_t(200), TSecretPool::kMaxBlock})
        EXPECT_EQ(pool.Allocate(size), nullptr) << size;
    void* second = pool.Allocate(120);
    EXPECT_NE(second, nullptr) << "the first block's page has room for its size";
    EXPECT_EQ(pool.Allocate(0), nullptr);
    EXPECT_EQ(pool.Allocate(TSecretPool::kMaxBlock + 1), nullptr);
    for (void* block : blocks)
        EXPECT_TRUE(pool.Owns(block));
    int outside = 0;
    EXPECT_FALSE(pool.Owns(&outside));

    for (void* block : blocks)
        pool.Free(block);
    pool.Free(first);
    pool.Free(second);
    EXPECT_EQ(pool.InUse(), 0U);
    EXPECT_EQ(pool.Locked(), pool.Capacity()) << "locked pages are kept for the next secrets";
}

// A page whose blocks all went back serves any size next, so a pool filled by one size of
// secret is not lost to the others.
TEST(SecretPool, AnEmptiedPageServesAnotherSize)
{
    TSecretPool pool(TSecretPool::kChunk);
    std::vector<void*> big = Fill(pool, 1500);
    ASSERT_FALSE(big.empty());
    ASSERT_EQ(pool.Allocate(16), nullptr);
    // The first two lie on one page.
    pool.Free(big[0]);
    EXPECT_EQ(pool.Allocate(16), nullptr) << "its page still holds a block";
    pool.Free(big[1]);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    std::vector<void*> small = Fill(pool, 16);
    EXPECT_EQ(small.size(), page / 16);
    for (void* block : small)
        pool.Free(block);
    for (size_t i = 2; i < big.size(); ++i)
        pool.Free(big[i]);
}

// Every block comes zeroed, whether fresh, freed by its own size or freed by another size.
TEST(SecretPool, BlocksAreHandedOutZeroed)
{
    TSecretPool pool(TSecretPool::kChunk);
    for (const size_t first : {size_t(48), size_t(2048)}) {
        for (const size_t then : {size_t(40), size_t(16), size_t(2048)}) {
            std::vector<void*> blocks = Fill(pool, first);
            for (void* block : blocks)
                std::memset(block, 0xA5, first);
            for (void* block : blocks)
                pool.Free(block);
            blocks = Fill(pool, then);
            for (void* block : blocks) {
                const auto* bytes = static_cast<const unsigned char*>(block);
                for (size_t i = 0; i < then; ++i)
                    ASSERT_EQ(bytes[i], 0) << first << " then " << then << " at " << i;
            }
            for (void* block : blocks)
                pool.Free(block);
        }
    }
}

constexpr int kCannotLeaveRoot = 101;

// Runs `body` in a child process that may not lock past `lockLimit` bytes (root gives up its
// privilege to do so); its result is the child's exit code, -1 when it did not exit.
int InChildWithLockLimit(rlim_t lockLimit, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_MEMLOCK, &limit);
        limit.rlim_cur = lockLimit;
        if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0)
            ::_exit(100);
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(kCannotLeaveRoot);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A page-aligned block of `pages` pages on the heap, none shared with anything else.
struct TOwnPages
{
    explicit TOwnPages(size_t pages) : Page(size_t(::sysconf(_SC_PAGESIZE))), Storage((pages + 1) * Page)
    {
        const auto at = reinterpret_cast<uintptr_t>(Storage.data());
        First = Storage.data() + (Page - at % Page) % Page;
    }
    char* At(size_t page) const { return First + page * Page; }
    size_t Page;
    std::vector<char> Storage;
    char* First = nullptr;
};

// Over the limit a secret stays unlocked (and is still wiped on release); once something was
// unlocked, the next secret on its page locks it. A pool that cannot lock hands out nothing.
TEST(SecretPool, OverTheLockLimitSecretsWaitForRoom)
{
    const int result = InChildWithLockLimit(rlim_t(2 * ::sysconf(_SC_PAGESIZE)), [] {
        const TOwnPages pages(3);
        const auto page = qint64(pages.Page);
        // Memory locks are not inherited: the child starts with none.
        if (LockedMemoryBytes() != 0)
            return 1;
        TSecretPool pool(TSecretPool::kChunk);
        if (pool.Allocate(16) != nullptr || pool.Locked() != 0)
            return 2;
        LockSecretMemory(pages.At(0), 16);
        LockSecretMemory(pages.At(1), 16);
        LockSecretMemory(pages.At(2), 16);
        if (LockedMemoryBytes() != 2 * page)
            return 3;
        LockSecretMemory(pages.At(2) + 64, 16);
        if (LockedMemoryBytes() != 2 * page)
            return 4; // still no room
        UnlockSecretMemory(pages.At(0), 16);
        LockSecretMemory(pages.At(2) + 128, 16);
        if (LockedMemoryBytes() != 2 * page)
            return 5; // the third page took the room the first gave back
        UnlockSecretMemory(pages.At(2), 16);
        UnlockSecretMemory(pages.At(2) + 64, 16);
        UnlockSecretMemory(pages.At(2) + 128, 16);
        UnlockSecretMemory(pages.At(1), 16);
        if (LockedMemoryBytes() != 0)
            return 6;
        // The pool takes the room too, once there is a chunk of it: none here.
        return pool.Allocate(16) == nullptr ? 0 : 7;
    });
    if (result == kCannotLeaveRoot)
        GTEST_SKIP() << "root cannot give up its right to lock past the limit here";
    EXPECT_EQ(result, 0);
}

// The pool of the process is sized from its own limit, and filling it whole leaves OpenSSL's
// generators, key making and key derivation working: they have a heap of their own.
TEST(SecretPool, AFullProcessPoolLeavesOpenSslItsOwnHeap)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    const TSecretPool& pool = ProcessSecretPool();
    ASSERT_EQ(pool.Capacity(), SecretPoolCapacityFor(limit.rlim_cur));
    if (pool.Capacity() == 0)
        GTEST_SKIP() << "the locked-memory limit is too small here";

    std::vector<TCryptBytes> filling;
    for (const size_t size : {kMaxPooledSecret, size_t(16)}) {
        do
            filling.emplace_back(size);
        while (IsPooledSecretMemory(filling.back().data()));
        filling.pop_back();
    }
    EXPECT_EQ(pool.Locked(), pool.Capacity()) << "it grew to its room";
    EXPECT_GE(pool.InUse() + kMaxPooledSecret, pool.Capacity());
    TCryptBytes overflow(64);
    EXPECT_FALSE(IsPooledSecretMemory(overflow.data()));

    // A new thread makes new generators; a new key pair and a derivation take secure blocks.
    int fresh = 0;
    std::thread([&fresh] {
        unsigned char bytes[64];
        fresh = RAND_bytes(bytes, sizeof bytes) + RAND_priv_bytes(bytes, sizeof bytes);
    }).join();
    EXPECT_EQ(fresh, 2);
    unsigned char key[32];
    EXPECT_EQ(RAND_priv_bytes(key, sizeof key), 1);
    EVP_PKEY* pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EXPECT_NE(pair, nullptr);
    EVP_PKEY_free(pair);
    unsigned char derived[64];
    const unsigned char salt[16] = {};
    EXPECT_EQ(PKCS5_PBKDF2_HMAC("password", 8, salt, sizeof salt, 10, EVP_sha512(), sizeof derived, derived),
              1);
}

} // namespace
