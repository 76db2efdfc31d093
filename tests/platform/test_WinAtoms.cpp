/*
 * Checks how text passes between programs: counted global atoms, the named shared-memory sections
 * for text too long for an atom, and the lock file that making a section depends on.
 * StringToGlobalAtom turns a text into an atom whose name is either the text or the name of a
 * section holding it. GlobalAtomToString takes that atom and a length, returns the text and
 * deletes the atom, so tests that need the atom's name read it first. Some tests start a peer
 * process to cross a real program border, others inspect the files underneath.
 */
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMapping.h"
#include "platform/win/WinRuntimeDir.h"
#include "platform/win/WinTextPassing.h"
#include "tests/platform/WinTestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lm;
using lm::test::TPeer;

namespace {

class WinAtoms : public lm::test::WinSession
{
};

// Random printable text from '!' (33) to '~' (126), as bounded(94) gives 0 to 93. It holds no zero
// byte, which would end the text early on its way.
QByteArray Text(qsizetype size)
{
    QByteArray text(size, '\0');
    for (char& c : text)
        c = char('!' + QRandomGenerator::global()->bounded(94));
    return text;
}

// The peer reports a digest in this form, so a megabyte need not travel back through its output.
QString Sha256(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A braced upper-case GUID, new at each call, so that no test meets a section left by another.
QString NewName()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

} // namespace

TEST_F(WinAtoms, AtomsAreCountedAndNamesIgnoreLetterCase)
{
    const ATOM atom = GlobalAddAtom(QStringLiteral("Hello"));
    ASSERT_GE(atom, MAXINTATOM);
    // Matches "Hello" in spite of the case, so it only raises the count to 2. The name keeps its
    // first spelling.
    EXPECT_EQ(GlobalAddAtomA("HELLO"), atom);
    EXPECT_EQ(GlobalFindAtom(QStringLiteral("hello")), atom);
    EXPECT_EQ(GlobalGetAtomName(atom), QStringLiteral("Hello"));
    // The size includes the closing zero: 3 leaves room for two characters.
    EXPECT_EQ(GlobalGetAtomName(atom, 3), QStringLiteral("He"));
    EXPECT_NE(GlobalAddAtom(QStringLiteral("Other")), atom);

    // Two adds need two deletes. The name outlives the first and goes with the second; a third
    // delete fails, which it reports by returning the atom itself instead of 0.
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);
    EXPECT_EQ(GlobalGetAtomName(atom), QStringLiteral("Hello"));
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);
    EXPECT_EQ(GlobalGetAtomName(atom), QString());
    EXPECT_EQ(GlobalDeleteAtom(atom), atom);
}

// A freed name leaves no copy in the table's files, its log included.
TEST_F(WinAtoms, AFreedNameLeavesNoCopyOnDisk)
{
    // The random tail makes sure that a match in the files can come only from the adds below.
    const QByteArray sealed = "sealed-password-" + Text(40);
    const QString folder = PrivateRuntimeFolder();
    ASSERT_FALSE(folder.isEmpty());
    for (int i = 0; i < 5; ++i) {
        const ATOM atom = GlobalAddAtomA(sealed);
        ASSERT_GE(atom, MAXINTATOM);
        ASSERT_EQ(GlobalDeleteAtom(atom), 0);
    }
    // A live name next to the freed one: clearing the freed text must not damage it.
    const ATOM other = GlobalAddAtom(QStringLiteral("still-here"));
    for (const char* name : {"/atoms.db", "/atoms.db-wal"}) {
        QFile file(folder + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        EXPECT_FALSE(bytes.contains(sealed)) << name;
        // Names match without regard to case, so an upper-cased copy would give the text away as
        // well.
        EXPECT_FALSE(bytes.contains(sealed.toUpper())) << name;
    }
    EXPECT_EQ(GlobalGetAtomName(other), QStringLiteral("still-here"));
    GlobalDeleteAtom(other);
}

TEST_F(WinAtoms, NamesHoldOneTo255Units)
{
    EXPECT_EQ(GlobalAddAtom(QString()), 0);
    EXPECT_EQ(GlobalAddAtom(QString(256, QLatin1Char('x'))), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GlobalAddAtomA(QByteArray(256, 'x')), 0);
    // The limit counts UTF-16 units, not bytes: these 255 characters would take 510 bytes in
    // UTF-8.
    const ATOM atom = GlobalAddAtom(QString(255, QChar(0x00FC)));
    ASSERT_NE(atom, 0);
    EXPECT_EQ(GlobalGetAtomName(atom), QString(255, QChar(0x00FC)));
}

TEST_F(WinAtoms, AShortTextIsTheAtomAndALongOneASection)
{
    struct Case
    {
        qsizetype size;
        // 255 bytes is the longest text an atom's name can hold, 256 the first that needs a
        // section. 70000 lies past what a 16-bit length could count.
        bool inSection;
    } const cases[] = {{1, false}, {255, false}, {256, true}, {70000, true}};
    for (const Case& c : cases) {
        const QByteArray text = Text(c.size);
        const ATOM atom = StringToGlobalAtom(text);
        ASSERT_NE(atom, 0) << c.size;
        const QByteArray name = GlobalGetAtomNameA(atom);
        if (c.inSection) {
            // The length of a braced GUID: 32 digits, 4 hyphens and 2 braces.
            EXPECT_EQ(name.size(), 38);
            // One byte more than the text, for the closing zero: 256 bytes make a section of 257.
            EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, QString::fromLatin1(name)).Size(), c.size + 1);
        } else {
            EXPECT_EQ(name, text);
        }
        EXPECT_EQ(GlobalAtomToString(atom, int(c.size)), text) << c.size;
        EXPECT_EQ(GlobalGetAtomNameA(atom), QByteArray()) << "the reader deletes the atom";
    }
    EXPECT_EQ(StringToGlobalAtom(""), 0);
    EXPECT_EQ(GlobalAtomToString(0, 5), QByteArray());
}

TEST_F(WinAtoms, TextsArriveExactlyAsSent)
{
    // A zero byte ends the text, as it ends an atom's name.
    const QByteArray withZero("abc\0def", 7);
    // Seven bytes are offered and seven asked for, but only the three before the zero arrive.
    EXPECT_EQ(GlobalAtomToString(StringToGlobalAtom(withZero), 7), QByteArray("abc"));
    QByteArray longWithZero = Text(300);
    longWithZero[100] = '\0';
    // A section could carry the zero, yet reading stops there as well, so long and short texts
    // follow one rule.
    EXPECT_EQ(GlobalAtomToString(StringToGlobalAtom(longWithZero), 300), longWithZero.left(100));

    // A text that another atom already holds in other letter case keeps its own spelling.
    for (const QByteArray& text : {QByteArray("/home/u/Vault.lmvault"), Text(38)}) {
        // With this atom in the table, simply adding `text` would return the same atom with the
        // upper-case spelling, which ruins a path. The second text has the 38 characters of a
        // section name, so length alone must not make the reader take it for one.
        const ATOM other = GlobalAddAtomA(text.toUpper());
        ASSERT_NE(other, 0);
        const ATOM atom = StringToGlobalAtom(text);
        EXPECT_EQ(GlobalAtomToString(atom, int(text.size())), text);
        EXPECT_EQ(GlobalGetAtomNameA(other), text.toUpper()) << "the other atom stays";
    }
}

TEST_F(WinAtoms, TheReadersCopyIsBoundedByTheGivenLength)
{
    const QString name = NewName();
    TFileMapping section = CreateFileMapping(PAGE_READWRITE, 4096, name);
    ASSERT_TRUE(section);
    {
        TMappedView view = MapViewOfFile(section, FILE_MAP_WRITE);
        std::memset(view.Data(), 'q', 4096); // no closing zero anywhere
    }
    EXPECT_EQ(GlobalAtomToString(GlobalAddAtom(name), 300), QByteArray(300, 'q'));
    // The megabyte asked for is cut to the 4096 bytes the section has; reading on would leave the
    // mapping.
    EXPECT_EQ(GlobalAtomToString(GlobalAddAtom(name), 1 << 20), QByteArray(4096, 'q'));
    EXPECT_EQ(GlobalAtomToString(GlobalAddAtom(NewName()), 300), QByteArray()) << "a section that is gone";
}

TEST_F(WinAtoms, AnotherProgramReadsAnAtomAndAMegabyteSection)
{
    // 200 bytes travel as the atom's name, a megabyte through a section.
    for (const qsizetype size : {qsizetype(200), qsizetype(1 << 20)}) {
        const QByteArray text = Text(size);
        const ATOM atom = StringToGlobalAtom(text);
        ASSERT_NE(atom, 0);
        int exitCode = -1;
        EXPECT_EQ(lm::test::RunPeer(
                      {QStringLiteral("atom-text"), QString::number(atom), QString::number(size)}, &exitCode),
                  QStringLiteral("text %1 %2").arg(size).arg(Sha256(text)));
        EXPECT_EQ(GlobalGetAtomNameA(atom), QByteArray());
    }

    const QString name = NewName();
    TFileMapping section = CreateFileMapping(PAGE_READWRITE, 1 << 20, name);
    ASSERT_TRUE(section);
    const QByteArray bytes = Text(1 << 20);
    // The view is a temporary that lives to the end of this statement, long enough for the copy.
    // The bytes stay, as `section` is still open.
    std::memcpy(MapViewOfFile(section, FILE_MAP_WRITE).Data(), bytes.constData(), size_t(bytes.size()));
    EXPECT_EQ(lm::test::RunPeer({QStringLiteral("section-read"), name, QString::number(bytes.size())}),
              QStringLiteral("section %1").arg(Sha256(bytes)));
}

TEST_F(WinAtoms, ASectionIsPrivateAndGoesWithItsLastHandle)
{
    const QString name = NewName();
    TFileMapping first = CreateFileMapping(PAGE_READWRITE, 100, name);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first.AlreadyExisted());
    TFileMapping second = CreateFileMapping(PAGE_READWRITE, 100, name);
    ASSERT_TRUE(second);
    // Creating under a name in use succeeds and opens the existing section; this flag and the last
    // error tell the two cases apart.
    EXPECT_TRUE(second.AlreadyExisted());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    const QByteArray shm = "/dev/shm/lm-" + QByteArray::number(::geteuid()) + '-' + name.toLatin1();
    struct stat st
    {
    };
    ASSERT_EQ(::stat(shm.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TFileMapping reader = OpenFileMapping(FILE_MAP_READ, name);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(MapViewOfFile(reader, FILE_MAP_WRITE)) << "a read-only handle maps read-only";
    first.Close();
    reader.Close();
    // `second` still holds the section. The handle opened for this check is a temporary, so
    // `second` is the last one again when it closes.
    EXPECT_TRUE(OpenFileMapping(FILE_MAP_READ, name));
    second.Close();
    EXPECT_FALSE(OpenFileMapping(FILE_MAP_READ, name));
    // The object itself must be gone too, not merely refuse to open.
    EXPECT_NE(::stat(shm.constData(), &st), 0);
    EXPECT_FALSE(CreateFileMapping(PAGE_READWRITE, 0, NewName()));
}

// Another user who takes the old shared-memory lock name first, holds it and leaves it
// readable to all, blocks no mapping of ours.
TEST_F(WinAtoms, ALockPlantedInSharedMemoryBlocksNoMapping)
{
    const QByteArray planted = "/lm-" + QByteArray::number(::geteuid()) + ".lock";
    // O_EXCL tells whether this test made the file. Only then is it given to another user and
    // removed at the end.
    TFileDescriptor held(::shm_open(planted.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    const bool ours = held.IsValid();
    if (!ours)
        held.Reset(::shm_open(planted.constData(), O_RDWR | O_CLOEXEC, 0));
    ASSERT_TRUE(held.IsValid());
    if (ours && ::geteuid() == 0) {
        EXPECT_EQ(::fchown(held.Get(), 65534, 65534), 0);
    }
    ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
    // Made on another thread, so that a mapping stuck on the lock shows as a timeout and does not
    // hang the test.
    auto made = std::async(std::launch::async,
                           [] { return bool(CreateFileMapping(PAGE_READWRITE, 100, NewName())); });
    // The result is noted before the lock is released. The release must come before made.get(),
    // which would otherwise wait forever for a blocked thread.
    const bool done = made.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    ::flock(held.Get(), LOCK_UN);
    if (ours)
        ::shm_unlink(planted.constData());
    EXPECT_TRUE(done) << "blocked by the planted lock";
    EXPECT_TRUE(made.get());
}

// The lock in the private folder: a link or a file of another user there is refused, and
// nothing is made through a link.
TEST_F(WinAtoms, AnUnfitLockFileIsRefused)
{
    const QString lock = PrivateRuntimeFolder() + QStringLiteral("/mappings.lock");
    const QString target = Root() + QStringLiteral("/target");
    // The target does not exist, so opening the lock through this link with O_CREAT would make it;
    // the check below that it is still absent proves the link was not followed.
    ASSERT_TRUE(QFile::link(target, lock));
    EXPECT_FALSE(CreateFileMapping(PAGE_READWRITE, 100, NewName()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(QFile::exists(target));
    ASSERT_TRUE(QFile::remove(lock));

    EXPECT_TRUE(CreateFileMapping(PAGE_READWRITE, 100, NewName())) << "a fresh lock of ours";
    struct stat st
    {
    };
    // lstat looks at the entry itself, where stat would follow a link and report its target.
    ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WinAtoms, ALockFileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can give a file away";
    const QString lock = PrivateRuntimeFolder() + QStringLiteral("/mappings.lock");
    // Makes a proper lock file first, so that the owner changed below is the only reason left to
    // refuse it.
    ASSERT_TRUE(CreateFileMapping(PAGE_READWRITE, 100, NewName()));
    ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), 65534, 65534), 0);
    EXPECT_FALSE(CreateFileMapping(PAGE_READWRITE, 100, NewName()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The section of a handed-over text is zeroed and closed once the receiver took the text.
TEST_F(WinAtoms, ASentSectionGoesOnceTheTextWasTaken)
{
    const QByteArray text = Text(400);
    const ATOM atom = StringToGlobalAtom(text);
    // Read before the text is taken, since that deletes the atom. At 400 bytes the name is that of
    // a section.
    const QString name = QString::fromLatin1(GlobalGetAtomNameA(atom));
    ASSERT_EQ(GlobalAtomToString(atom, 400), text);
    EXPECT_TRUE(OpenFileMapping(FILE_MAP_READ, name)) << "kept until the sender looks again";
    // Another hand-over makes the sender look again: the first text was taken, so its section is
    // closed.
    GlobalAtomToString(StringToGlobalAtom(Text(400)), 400);
    EXPECT_FALSE(OpenFileMapping(FILE_MAP_READ, name));
}
