/*
 * Checks the count of live crypt objects kept per thread, and that the objects still give right
 * results at each stage. Threads create objects with CreateChilkatCrypt, read the count through
 * CountOf, and drop the objects by an explicit release or by leaving scope, while UseCrypt runs a
 * known-answer check in between. The main thread is exempt from the count, so the tests that watch
 * it start threads of their own.
 */
#include "foundation/uChilkat.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <atomic>
#include <vector>

using namespace lm;

namespace {

int CountOf(std::thread::id thread)
{
    return TCounter::Instance().Count(thread);
}

// One SP 800-38A block and one PBKDF2 run; true when both come out right.
bool UseCrypt(Crypt2& c)
{
    if (!c.SetKeyLength(128) || !c.SetPaddingScheme(Crypt2::kPaddingNone) ||
        !c.SetIv(QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")))
        return false;
    // No cipher mode is set here, so the expected block below also pins down the mode a new object
    // starts with.
    c.SetSecretKey(QByteArray::fromHex("2b3f4c92420bce57e3989dce43c2c7c5"));
    const bool aes = c.EncryptBytes(QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a")).toHex() ==
                     "7649abac8119b246cee98e9b12e9197d";
    // 160 bits come back as 20 bytes, so 40 hex digits, in upper case, unlike the lower case toHex
    // gives above.
    const TCryptText key = c.Pbkdf2(u"password", u"ansi", u"sha1", u"73616C74", 2, 160, u"hex");
    return aes && key.view() == u"EA6C014DC72D6F8CCD1ED92ACE1D41F0D8DE8957";
}

} // namespace

TEST(CryptAccess, MainThreadIsNotCounted)
{
    ASSERT_TRUE(IsMainThread());
    ICrypt2 a = CreateChilkatCrypt();
    ICrypt2 b = CreateChilkatCrypt(true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(CountOf(std::this_thread::get_id()), 0);
    ReleaseChilkatCrypt(a);
    EXPECT_EQ(a, nullptr);
}

TEST(CryptAccess, WorkerCountsUntilItsLastObjectGoes)
{
    std::vector<int> seen;
    std::thread worker([&] {
        const auto self = std::this_thread::get_id();
        ICrypt2 a = CreateChilkatCrypt();
        ICrypt2 b = CreateChilkatCrypt();
        seen.push_back(CountOf(self));
        ReleaseChilkatCrypt(a);
        seen.push_back(CountOf(self));
        EXPECT_TRUE(UseCrypt(*b)); // still usable after its sibling went
        ReleaseChilkatCrypt(b);
        seen.push_back(CountOf(self));
        ICrypt2 c = CreateChilkatCrypt(); // and again after the thread state was freed
        EXPECT_TRUE(UseCrypt(*c));
    });
    worker.join();
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 0}));
}

TEST(CryptAccess, AnEndedThreadLeavesNoCountBehind)
{
    ICrypt2 kept;
    std::thread::id id;
    std::thread worker([&] {
        // Read inside the thread, because a joined std::thread reports the empty id.
        id = std::this_thread::get_id();
        kept = CreateChilkatCrypt();
    });
    worker.join();
    EXPECT_EQ(CountOf(id), 0);
    kept.reset(); // released late, after its thread: nothing to lower, nothing breaks
    EXPECT_EQ(CountOf(id), 0);
}

TEST(CryptAccess, FourThreadsAtOnce)
{
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                ICrypt2 c = CreateChilkatCrypt();
                if (UseCrypt(*c))
                    ++good;
            }
        });
    std::vector<std::thread::id> ids;
    for (std::thread& t : threads) {
        // Must come before join, which resets the id.
        ids.push_back(t.get_id());
        t.join();
    }
    // 4 threads with 50 rounds make 200 good runs.
    EXPECT_EQ(good.load(), 200);
    for (auto id : ids)
        EXPECT_EQ(CountOf(id), 0);
}

TEST(CryptAccess, LibrariesArePresent)
{
    EXPECT_TRUE(CheckChilkatCryptInstalled(true));
    const QString library = FindChilkatCryptServer();
    EXPECT_TRUE(library.contains("libcrypto.so.3")) << library.toStdString();
    EXPECT_TRUE(QFileInfo::exists(library));
    EXPECT_TRUE(CheckScriptEngineInstalled());
}
