#include "platform/components/CryptBuffer.h"
#include "platform/components/SecretMemory.h"
#include "tests/support/HeapScan.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lm;
using lm::test::LockedMemoryBytes;

namespace {

// What a process tells of its own dump settings: dumpable flag and core size limits.
struct TDumpState
{
    int Dumpable = -1;
    rlim_t CoreSoft = 1;
    rlim_t CoreHard = 1;
};

TDumpState OwnDumpState()
{
    TDumpState state;
    state.Dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
        state.CoreSoft = core.rlim_cur;
        state.CoreHard = core.rlim_max;
    }
    return state;
}

// The state a child process reports, with or without the guard turned on first.
TDumpState ChildDumpState(bool protect)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (protect && !ProtectProcessSecrets())
            ::_exit(2);
        const TDumpState state = OwnDumpState();
        const bool sent = ::write(fds[1], &state, sizeof state) == ssize_t(sizeof state);
        ::_exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    TDumpState state;
    const bool read = child > 0 && ::read(fds[0], &state, sizeof state) == ssize_t(sizeof state);
    ::close(fds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? state : TDumpState{};
}

} // namespace

TEST(SecretMemory, AProtectedProcessIsNotDumpableAndWritesNoCore)
{
    const TDumpState plain = ChildDumpState(false);
    ASSERT_NE(plain.Dumpable, -1) << "the child did not report";
    EXPECT_EQ(plain.Dumpable, 1) << "a child is dumpable unless it turns it off";

    const TDumpState guarded = ChildDumpState(true);
    ASSERT_NE(guarded.Dumpable, -1) << "the child did not report";
    EXPECT_EQ(guarded.Dumpable, 0);
    EXPECT_EQ(guarded.CoreSoft, rlim_t(0));
    EXPECT_EQ(guarded.CoreHard, rlim_t(0));
}

TEST(SecretMemory, AKeyBufferIsLockedWhileItLivesAndSharedPagesStayLocked)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    if (::geteuid() != 0 && limit.rlim_cur < 4 * kMaxLockedSecret)
        GTEST_SKIP() << "the locked-memory limit is too small here";
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    ProcessSecretPool(); // it locks OpenSSL's heap when first used
    const qint64 before = LockedMemoryBytes();
    ASSERT_GE(before, 0);
    {
        // Whole pages inside the buffer belong to it alone, so they count in full.
        TCryptBytes key(size_t(4 * page));
        EXPECT_GE(LockedMemoryBytes() - before, 3 * page);
        TCryptBytes document(kMaxLockedSecret + 1);
        EXPECT_LT(LockedMemoryBytes() - before, qint64(kMaxLockedSecret)) << "big buffers are not locked";
    }
    EXPECT_LE(LockedMemoryBytes(), before);
}

TEST(SecretMemory, APageStaysLockedUntilItsLastBufferGoes)
{
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    // Two whole pages that nothing else lies on.
    std::vector<char> block(3 * page);
    char* const first = block.data() + (page - reinterpret_cast<uintptr_t>(block.data()) % page) % page;
    const qint64 before = LockedMemoryBytes();
    LockSecretMemory(first, 16);
    LockSecretMemory(first + 100, 16);
    EXPECT_EQ(LockedMemoryBytes() - before, qint64(page)) << "one page for both";
    LockSecretMemory(first + page - 8, 16);
    EXPECT_EQ(LockedMemoryBytes() - before, qint64(2 * page)) << "a buffer across a page border";
    UnlockSecretMemory(first, 16);
    EXPECT_EQ(LockedMemoryBytes() - before, qint64(2 * page)) << "the page still holds two buffers";
    UnlockSecretMemory(first + page - 8, 16);
    EXPECT_EQ(LockedMemoryBytes() - before, qint64(page));
    UnlockSecretMemory(first + 100, 16);
    EXPECT_EQ(LockedMemoryBytes(), before);
}

namespace {

// The smaps entry of the mapping that holds `data`: its Locked size and its flags line.
struct TMappingOf
{
    bool Found = false;
    qint64 LockedKb = 0;
    QByteArray Flags;
};

TMappingOf MappingOf(const void* data)
{
    const auto at = reinterpret_cast<quintptr>(data);
    TMappingOf mapping;
    bool inside = false;
    for (const QByteArray& line : lm::test::ReadAll(QStringLiteral("/proc/self/smaps")).split('\n')) {
        // A mapping's line starts with its range; the lines of its sizes with a name and a colon.
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash && line[space - 1] != ':') {
            bool ok1 = false;
            bool ok2 = false;
            const quintptr start = line.left(dash).toULongLong(&ok1, 16);
            const quintptr end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            if (ok1 && ok2) {
                if (mapping.Found)
                    break;
                inside = at >= start && at < end;
                mapping.Found = inside;
                continue;
            }
        }
        if (inside && line.startsWith("Locked:"))
            mapping.LockedKb = line.mid(7).trimmed().split(' ').value(0).toLongLong();
        if (inside && line.startsWith("VmFlags:"))
            mapping.Flags = line.mid(8).trimmed();
    }
    return mapping;
}

} // namespace

// Small secrets come from one pool locked once and kept out of core dumps: making and freeing
// them costs no locking of its own, and their storage is zeroed when handed out.
TEST(SecretMemory, SmallSecretsComeFromALockedPoolThatStaysLocked)
{
    if (ProcessSecretPool().Capacity() == 0)
        GTEST_SKIP() << "the locked-memory limit is too small here";
    TCryptBytes first(32);
    ASSERT_TRUE(IsPooledSecretMemory(first.data()));
    const TMappingOf pool = MappingOf(first.data());
    ASSERT_TRUE(pool.Found);
    EXPECT_TRUE(pool.Flags.split(' ').contains("lo")) << pool.Flags.constData();
    EXPECT_TRUE(pool.Flags.split(' ').contains("dd")) << "kept out of core dumps: " << pool.Flags.constData();

    const qint64 locked = LockedMemoryBytes();
    for (int round = 0; round < 1000; ++round) {
        TCryptBytes key(size_t(16 + round % 200));
        ASSERT_TRUE(IsPooledSecretMemory(key.data()));
        for (size_t i = 0; i < key.size(); ++i)
            ASSERT_EQ(key.data()[i], 0) << "handed out unzeroed";
        key.data()[0] = 'k';
    }
    EXPECT_EQ(LockedMemoryBytes(), locked) << "small buffers lock nothing of their own";

    TCryptBytes big(kMaxPooledSecret + 1);
    EXPECT_FALSE(IsPooledSecretMemory(big.data()));
}

// When the pool is full, small secrets still lie in locked memory: their pages are locked one by
// one, as bigger buffers' are, and unlocked when they go.
TEST(SecretMemory, AFullPoolLocksSmallSecretsPageByPage)
{
    if (ProcessSecretPool().Capacity() == 0)
        GTEST_SKIP() << "the locked-memory limit is too small here";
    // Big blocks first, then the smallest into what is left, until the pool hands out heap.
    std::vector<TCryptBytes> filling;
    for (const size_t size : {kMaxPooledSecret, size_t(16)}) {
        while (filling.size() < ProcessSecretPool().Capacity() / 16 + 8) {
            filling.emplace_back(size);
            if (!IsPooledSecretMemory(filling.back().data()))
                break;
        }
        ASSERT_FALSE(IsPooledSecretMemory(filling.back().data())) << "the pool never filled";
        filling.pop_back();
    }
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    const qint64 before = LockedMemoryBytes();
    {
        TCryptBytes overflow(64);
        EXPECT_FALSE(IsPooledSecretMemory(overflow.data()));
        EXPECT_GE(LockedMemoryBytes() - before, page) << "its page is locked";
        EXPECT_LE(LockedMemoryBytes() - before, 2 * page);
    }
    EXPECT_LE(LockedMemoryBytes(), before);
}

namespace {

// Copies `secret` into a frame `depth` frames of 4 KiB down the stack, and returns: what a
// library's call leaves behind in the frames it used.
[[gnu::noinline]] void LeaveInDeadFrame(const char* secret, size_t size, int depth)
{
    std::array<char, 4096> frame{};
    if (depth > 0)
        LeaveInDeadFrame(secret, size, depth - 1);
    else
        std::memcpy(frame.data(), secret, size);
    // Kept, though nothing reads it.
    asm volatile("" : : "r"(frame.data()) : "memory");
}

// Copies of `needle` in this thread's stack, read through /proc/self/mem into a shared mapping so
// that the reading adds none; -1 when the stack cannot be read.
int StackCopies(QByteArrayView needle)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    quintptr from = 0;
    quintptr to = 0;
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.endsWith("[stack]")) {
            const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
            from = quintptr(range[0].toULongLong(nullptr, 16));
            to = quintptr(range[1].toULongLong(nullptr, 16));
        }
    const size_t size = to - from;
    void* buffer =
        size ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    int copies = -1;
    if (buffer != MAP_FAILED && fd >= 0 && ::pread(fd, buffer, size, off_t(from)) == ssize_t(size)) {
        const QByteArrayView stack(static_cast<const char*>(buffer), qsizetype(size));
        copies = 0;
        for (qsizetype at = stack.indexOf(needle); at >= 0; at = stack.indexOf(needle, at + 1))
            ++copies;
    }
    if (fd >= 0)
        ::close(fd);
    if (buffer != MAP_FAILED)
        ::munmap(buffer, size);
    return copies;
}

} // namespace

TEST(SecretMemory, AWipeClearsWhatCallsLeftInTheStackBelow)
{
    if (!test::kHeapScanUsable)
        GTEST_SKIP() << "AddressSanitizer moves frames off the stack";
    static constexpr char kSecret[] = "dead-frame-Qx7Lw2-secret";
    const QByteArrayView needle(kSecret, sizeof kSecret - 1);
    LeaveInDeadFrame(kSecret, sizeof kSecret - 1, 8);
    ASSERT_EQ(StackCopies(needle), 1) << "the dead frame was not found";
    {
        const TStackWipe wipe;
    }
    EXPECT_EQ(StackCopies(needle), 0);
}
