/*
 * Checks the client side of a broker, a separate process that does file and registry work when
 * this one runs in protected mode. Parameters travel in a fixed binary record: a text goes as an
 * atom or, when long, in a named section, and a stream goes in a section of its own. Outside the
 * browser, or when no broker can be reached, the same calls do the work in this process, so most
 * tests here exercise that local path. One test starts a real peer and follows the command numbers
 * it prints, which show that the work went through it.
 */
#include "foundation/uBroker.h"

#include "foundation/uFileProcs.h"
#include "foundation/uProcessKind.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinMutex.h"
#include "platform/win/WinRegistry.h"
#include "tests/foundation/FileTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lm;
using namespace lm::test;

namespace {

class BrokerClient : public FileSession
{
  protected:
    QString At(const QString& name) const { return Work() + u'/' + name; }
};

// A file rewritten in place keeps its inode, while one renamed over it brings its own, so
// comparing the numbers tells the two apart.
quint64 InodeOf(const QString& path)
{
    return GetFileStamp(path).Inode;
}

// Copies the record as it lies in memory, so the tests can check offsets and byte order that the
// setters and getters would hide.
QByteArray BytesOf(const TBrokerParam& param)
{
    QByteArray bytes(sizeof param, Qt::Uninitialized);
    std::memcpy(bytes.data(), &param, sizeof param);
    return bytes;
}

} // namespace

// The length lies at offset 0, the value, atom or find data at 4, and the date at 8, all
// little-endian. The find data starts at 4 and runs over the date's bytes, so the date is checked
// before SetFindData is called.
TEST(BrokerRecord, FieldsLieWhereTheBrokerReadsThem)
{
    TBrokerParam param;
    param.SetLength(0x01020304);
    param.SetValue(-2);
    param.SetDateTime(45000.5);
    QByteArray bytes = BytesOf(param);
    EXPECT_EQ(bytes.mid(0, 4), QByteArray("\x04\x03\x02\x01", 4));
    EXPECT_EQ(bytes.mid(4, 4), QByteArray("\xFE\xFF\xFF\xFF", 4));
    double dateTime = 0;
    std::memcpy(&dateTime, bytes.constData() + 8, 8);
    EXPECT_EQ(dateTime, 45000.5);

    // The atom replaces the -2 stored before it. The upper two bytes must turn from FF to 0, so
    // the setter has to write the whole 32-bit field.
    param.SetAtom(0xC123);
    EXPECT_EQ(BytesOf(param).mid(4, 4), QByteArray("\x23\xC1\0\0", 4));

    TWin32FindDataA data;
    data.dwFileAttributes = 0x20;
    data.nFileSizeLow = 7;
    std::strcpy(data.cFileName, "a.js");
    param.SetFindData(data);
    bytes = BytesOf(param);
    EXPECT_EQ(bytes.mid(4, 4), QByteArray("\x20\0\0\0", 4));
    // Within the find data the low size word lies at 32 and the name at 44, and the record adds
    // its 4-byte length in front.
    EXPECT_EQ(bytes.mid(4 + 32, 4), QByteArray("\x07\0\0\0", 4));
    EXPECT_EQ(bytes.mid(4 + 44, 5), QByteArray("a.js\0", 5));
    EXPECT_EQ(offsetof(TBrokerMessage, Params), 8u);
}

TEST_F(BrokerClient, TextsTravelWhole)
{
    // An atom of another spelling already in the table must not change the text.
    ASSERT_NE(GlobalAddAtom(QStringLiteral("C:\\VAULT\\PROFILE.JS")), 0);
    const QString cases[] = {
        QString(),
        QStringLiteral("C:\\Vault\\profile.js"),
        QStringLiteral("Zürich ✓"),
        QString(255, u'a'),
        QString(256, u'b'),
        QString(4000, u'c'),
    };
    for (const QString& text : cases) {
        TBrokerParam param;
        ASSERT_TRUE(WriteBrokerParamString(param, text)) << text.size();
        // The length counts UTF-8 bytes, not characters: "Zürich ✓" has 8 characters but 11 bytes,
        // as ü takes two and the check mark three.
        EXPECT_EQ(param.Length(), text.toUtf8().size());
        const ATOM atom = param.Atom();
        // An empty text has no atom at all. Up to 255 characters the atom name carries the text,
        // and from 256 on it only names the section.
        if (text.size() <= 255) {
            EXPECT_EQ(atom == 0, text.isEmpty());
        } else {
            // A GUID is 36 characters long, and its two braces make 38.
            EXPECT_EQ(GlobalGetAtomName(atom).size(), 38) << "a long text lies in a section named by a GUID";
        }
        EXPECT_EQ(ReadBrokerParamString(param), text) << text.left(20).toStdString();
        if (atom != 0) {
            EXPECT_TRUE(GlobalGetAtomName(atom).isEmpty()) << "the receiver deletes the atom";
        }
    }
    TBrokerParam cut;
    // The parameter is read as a text that ends at the first zero byte, so "cd" does not arrive.
    ASSERT_TRUE(WriteBrokerParamText(cut, QByteArray("ab\0cd", 5)));
    EXPECT_EQ(ReadBrokerParamText(cut), "ab");
}

TEST_F(BrokerClient, StreamsTravelInASectionOfTheirSize)
{
    // 70000 is above 65535, so a size kept in 16 bits would not pass. The pattern also contains
    // zero bytes, which must not end a stream as they end a text.
    QByteArray bytes(70000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    TBrokerParam param;
    // The section is held in a local variable so that it stays open until the read below.
    const TFileMapping section = WriteBrokerParamStream(param, bytes);
    ASSERT_TRUE(section);
    EXPECT_EQ(section.Size(), bytes.size());
    EXPECT_EQ(ReadBrokerParamStream(param), bytes);
}

// Without the protected mode switch the calls succeed locally. The window and mutex checks come
// last, as any of the calls before them could have started a broker.
TEST_F(BrokerClient, OutsideTheBrowserNothingStartsABroker)
{
    const QString path = At(QStringLiteral("a.js"));
    EXPECT_TRUE(BrokerWriteTextFile(path, "text"));
    EXPECT_NE(BrokerFileAge(path), 0);
    EXPECT_TRUE(BrokerTestOpenFile(path, OPEN_EXISTING));
    EXPECT_TRUE(BrokerForceFolders(At(QStringLiteral("x/y"))));
    EXPECT_TRUE(BrokerWriteInteger(QStringLiteral("Software\\Test"), QStringLiteral("n"), 1));
    EXPECT_FALSE(GetBrokerWindow());
    EXPECT_FALSE(CreateMutex(QString::fromLatin1(kBrokerMutexName)).AlreadyExisted());
    EXPECT_FALSE(FindWindow(QString::fromLatin1(kBrokerWindowClass)));
}

TEST_F(BrokerClient, WriteTextFileReplacesTheWholeFile)
{
    const QString path = At(QStringLiteral("item.js"));
    WriteFile(path, "a long old text that is longer");
    const quint64 before = InodeOf(path);
    EXPECT_TRUE(BrokerWriteTextFile(path, "short"));
    EXPECT_EQ(ReadFile(path), "short");
    EXPECT_NE(InodeOf(path), before) << "a new file renamed into place";
    // The folder of the target is not created here, unlike in BrokerCopyFile.
    EXPECT_FALSE(BrokerWriteTextFile(At(QStringLiteral("missing/item.js")), "x"));
}

TEST_F(BrokerClient, DeleteFile)
{
    const QString path = At(QStringLiteral("gone.js"));
    EXPECT_FALSE(BrokerDeleteFile(path));
    WriteFile(path, "x");
    EXPECT_TRUE(BrokerDeleteFile(path));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(BrokerClient, CopyFile)
{
    const QString source = At(QStringLiteral("keys"));
    WriteFile(source, "key data");
    const QString hard = At(QStringLiteral("same"));
    // A hard link is a second name for the same file. Opening it for writing with truncation would
    // empty the source, so comparing paths is not enough to detect a copy onto itself.
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(hard).constData()), 0);
    const QString existing = At(QStringLiteral("existing"));
    WriteFile(existing, "old, longer data");
    struct Case
    {
        QString target;
        bool copied;
    };
    // A refused copy must leave the source as it was, so the content is checked in each case.
    // "KEYS" differs in case alone and counts as another file. The 16 bytes in "existing" must not
    // leave a tail behind the 8 new ones, and absent folders are created.
    const Case cases[] = {
        {source, false},
        {hard, false},
        {At(QStringLiteral("KEYS")), true},
        {existing, true},
        {At(QStringLiteral("new/folder/keys")), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BrokerCopyFile(source, c.target), c.copied) << qPrintable(c.target);
        EXPECT_EQ(ReadFile(c.target), "key data") << qPrintable(c.target);
    }
    // A missing source must be noticed before the target is opened for writing, or the old content
    // would be lost.
    EXPECT_FALSE(BrokerCopyFile(At(QStringLiteral("missing")), existing));
    EXPECT_EQ(ReadFile(existing), "key data");
}

TEST_F(BrokerClient, TestOpenFileDispositions)
{
    const QString existing = At(QStringLiteral("existing"));
    WriteFile(existing, "contents");
    const QString missing = At(QStringLiteral("missing"));
    struct Case
    {
        DWORD disposition;
        bool onExisting;
        bool onMissing;
    };
    const Case cases[] = {
        {OPEN_EXISTING, true, false},
        {CREATE_NEW, false, true},
        {OPEN_ALWAYS, true, true},
        {TRUNCATE_EXISTING, true, false},
    };
    for (const Case& c : cases) {
        // Both files are reset in each round, since TRUNCATE_EXISTING empties the first and
        // CREATE_NEW leaves the second on disk.
        WriteFile(existing, "contents");
        QFile::remove(missing);
        EXPECT_EQ(BrokerTestOpenFile(existing, c.disposition), c.onExisting) << c.disposition;
        EXPECT_EQ(BrokerTestOpenFile(missing, c.disposition), c.onMissing) << c.disposition;
        // A successful test leaves the file it created, and a failed one must create nothing.
        EXPECT_EQ(QFile::exists(missing), c.onMissing) << c.disposition;
    }
    // A file that another writer holds is not cut by a test that fails.
    WriteFile(existing, "contents");
    // A flock belongs to the open file description, so this lock conflicts with a second open even
    // within one process.
    const int held = ::open(QFile::encodeName(existing).constData(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_FALSE(BrokerTestOpenFile(existing, CREATE_ALWAYS));
    EXPECT_EQ(ReadFile(existing), "contents");
    ::close(held);
    EXPECT_TRUE(BrokerTestOpenFile(existing, CREATE_ALWAYS));
    EXPECT_EQ(ReadFile(existing), "");
}

TEST_F(BrokerClient, RegistryWrites)
{
    const QString key = QStringLiteral("Software\\Tervalon\\Lockmere 4\\Test");
    EXPECT_TRUE(BrokerWriteInteger(key, QStringLiteral("Count"), -7));
    EXPECT_TRUE(BrokerWriteString(key, QStringLiteral("Name"), QStringLiteral("Zürich")));
    EXPECT_TRUE(BrokerWriteDateTime(key, QStringLiteral("When"), 45000.25));
    // The names themselves are the data here; their values are stored as empty strings.
    BrokerWriteValueNames(key + QStringLiteral("\\Ignore"),
                          {QStringLiteral("a.com"), QStringLiteral("b.com")});
    {
        // This object goes out of scope before the key is deleted below, so it does not hold the
        // key open.
        TRegistry registry(HKEY_CURRENT_USER);
        ASSERT_TRUE(registry.OpenKeyReadOnly(key));
        EXPECT_EQ(registry.ReadInteger(QStringLiteral("Count")), -7);
        EXPECT_EQ(registry.ReadString(QStringLiteral("Name")), QStringLiteral("Zürich"));
        TRegDataInfo info;
        ASSERT_TRUE(registry.GetDataInfo(QStringLiteral("When"), info));
        // A date is stored as the 8 raw bytes of a double, not as text.
        EXPECT_EQ(info.RegData, REG_BINARY);
        EXPECT_EQ(info.DataSize, 8);
        EXPECT_EQ(registry.ReadDateTime(QStringLiteral("When")), 45000.25);
        // The leading backslash starts at the root key; without it the path would be taken
        // relative to the key that is already open.
        ASSERT_TRUE(registry.OpenKeyReadOnly(QLatin1Char('\\') + key + QStringLiteral("\\Ignore")));
        EXPECT_EQ(registry.GetValueNames(), (QStringList{QStringLiteral("a.com"), QStringLiteral("b.com")}));
        EXPECT_EQ(registry.ReadString(QStringLiteral("a.com")), QString());
    }
    // The key still has its "Ignore" subkey, so the deletion has to take the whole branch. A
    // second attempt finds nothing and reports failure.
    EXPECT_TRUE(BrokerDeleteKey(key));
    EXPECT_FALSE(BrokerDeleteKey(key));
    EXPECT_FALSE(TRegistry(HKEY_CURRENT_USER).KeyExists(key));
}

TEST_F(BrokerClient, InsideProtectedModeTheBrokerDoesTheWork)
{
    TFilePeer broker({QStringLiteral("broker")});
    // The peer has to be ready before the first call, or the client could find no broker window.
    ASSERT_EQ(broker.WaitForLine(QStringLiteral("ready")), QStringLiteral("ready"));
    SetInternetExplorerProcess(true, true);

    // A path long enough to need a section.
    const QString folder = Work() + u'/' + QString(120, u'd') + u'/' + QString(120, u'e');
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/profile.js");
    ASSERT_GT(path.toUtf8().size(), 255);
    const QByteArray text = QByteArray(600, 'x') + "{\"ok\":true}";
    EXPECT_TRUE(BrokerWriteTextFile(path, text));
    // The file alone would prove little, because the local fallback writes the same content. The
    // command line shows that the peer did it.
    EXPECT_EQ(broker.WaitForLine(QStringLiteral("command")), QStringLiteral("command 10"));
    EXPECT_EQ(ReadFile(path), text);

    EXPECT_EQ(BrokerFileAge(path), FileAgeOfStamp(GetFileStamp(path)));
    EXPECT_EQ(broker.WaitForLine(QStringLiteral("command")), QStringLiteral("command 8"));

    WriteFile(folder + QStringLiteral("/a.js"), "1");
    WriteFile(folder + QStringLiteral("/b.js"), "22");
    // A set is used because a folder lists its files in no fixed order.
    QSet<QString> found;
    TSearchRec rec;
    // The window is fetched once and passed to each further step of the search.
    const HWND window = GetBrokerWindow();
    for (int r = BrokerFindFirst(folder + QStringLiteral("/*.js"), 0, rec); r == 0;
         r = BrokerFindNext(window, rec)) {
        EXPECT_NE(rec.FindHandle, 0);
        found << QStringLiteral("%1:%2").arg(rec.Name).arg(rec.Size);
    }
    BrokerFindClose(rec);
    // profile.js has 611 bytes: 600 for the filler and 11 for the JSON behind it.
    EXPECT_EQ(found, (QSet<QString>{"a.js:1", "b.js:2", "profile.js:611"}));
    // Three files take one first step and three next steps: two that find a file and one that
    // reports the end. Closing the search sends the last command.
    for (const char* command : {"command 1", "command 2", "command 2", "command 2", "command 3"})
        EXPECT_EQ(broker.WaitForLine(QStringLiteral("command")), QString::fromLatin1(command));

    EXPECT_TRUE(BrokerCopyFile(path, Work() + QStringLiteral("/copy.js")));
    EXPECT_EQ(broker.WaitForLine(QStringLiteral("command")), QStringLiteral("command 12"));
    EXPECT_EQ(ReadFile(Work() + QStringLiteral("/copy.js")), text);

    EXPECT_TRUE(BrokerWriteInteger(QStringLiteral("Software\\Test"), QStringLiteral("n"), 42));
    EXPECT_EQ(broker.WaitForLine(QStringLiteral("command")), QStringLiteral("command 4"));
    TRegistry registry(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKeyReadOnly(QStringLiteral("Software\\Test")));
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("n")), 42);

    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString png = Work() + QStringLiteral("/icon.png");
    EXPECT_TRUE(BrokerSavePng(&image, png));
    EXPECT_EQ(broker.WaitForLine(QStringLiteral("command")), QStringLiteral("command 11"));
    // QImage compares formats too, and the loaded PNG may use another one, so it is converted
    // first.
    EXPECT_EQ(QImage(png).convertToFormat(QImage::Format_ARGB32), image);
}

TEST_F(BrokerClient, UnreachableBrokerLeavesTheWorkToThisProgram)
{
    // The real broker is built beside the tests; this case is about a missing one.
    SetBrokerProgramPath(At(QStringLiteral("no-broker-here")));
    // Resets the path on leaving the test, even after a failed assertion. The pointer is never
    // used; it is there because unique_ptr calls its deleter only when the pointer is not null.
    const std::unique_ptr<void, void (*)(void*)> restore(this, [](void*) { SetBrokerProgramPath({}); });
    SetInternetExplorerProcess(true, true);
    const QString path = At(QStringLiteral("local.js"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(BrokerWriteTextFile(path, "done here"));
    EXPECT_EQ(ReadFile(path), "done here");
    // The fallback must not sit through a long wait for a window that will not appear.
    EXPECT_LT(timer.elapsed(), 3000) << "no broker program beside this one to start";
}
