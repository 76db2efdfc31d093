/*
 * Checks the pieces a problem report is put together from: path joining, registry export, folder
 * listings, log filtering, zipping and the report files themselves. Text builders are compared
 * with complete expected strings, so column widths, line ends and order are all part of what is
 * fixed here. The file tests work on real temporary folders and look at permission bits and links
 * through POSIX calls. Report names come from ReportFileName and lie in ReportFolder, and
 * WriteReportFile then creates the file. The agent's log takes another road: a message window in
 * this process plays the agent and writes the file it is asked for.
 */
#include "shell/uLmDR.h"

#include "foundation/uSettings.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinRuntimeDir.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace lm;

namespace {

// Has no leading backslash, as ExportRegistryKey takes it; the TRegistry calls put one in front to
// name the key from the root.
const QString kExportKey = QStringLiteral("Software\\LmTestExport");

// Sets a file's modification time and keeps its contents, since ReadWrite does not truncate. Call
// it after the last write, which would move the time again. A failed assertion here leaves only
// this helper, not the test that called it.
void SetModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// Builds 2 January of the given year at four minutes and five seconds past the hour, in local
// time: Local(2020, 10) is listed as 2020-01-02 10:04:05. The single digits also show that the
// listing pads with zeros.
QDateTime Local(int year, int hour)
{
    return QDateTime(QDate(year, 1, 2), QTime(hour, 4, 5));
}

} // namespace

// Slashes at the end of the folder and at the start of the name shrink to one, so "/tmp//" and
// "/x.txt" give "/tmp/x.txt". An empty folder adds no slash, which would turn a relative name into
// an absolute one, and the root folder keeps its only slash.
TEST(LmDR, CombinePathPutsOneSlashBetween)
{
    // clang-format off
    const struct { const char* Folder; const char* Name; const char* Expected; } cases[] = {
        {"",        "x.txt", "x.txt"},
        {"/tmp",    "x.txt", "/tmp/x.txt"},
        {"/tmp/",   "x.txt", "/tmp/x.txt"},
        {"/tmp//",  "/x.txt", "/tmp/x.txt"},
        {"/",       "x.txt", "/x.txt"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(TLmDR::CombinePath(QString::fromUtf8(c.Folder), QString::fromUtf8(c.Name)),
                  QString::fromUtf8(c.Expected))
            << c.Folder;
}

// The value 0x12345 is none of the named roots and still gets the current user's name, so a caller
// cannot tell an unknown root from HKEY_CURRENT_USER by the result.
TEST(LmDR, RootKeyNameFallsBackToTheCurrentUser)
{
    EXPECT_EQ(TLmDR::RootKeyName(HKEY_CLASSES_ROOT), QStringLiteral("HKEY_CLASSES_ROOT"));
    EXPECT_EQ(TLmDR::RootKeyName(HKEY_LOCAL_MACHINE), QStringLiteral("HKEY_LOCAL_MACHINE"));
    // The root is given by its number here, and the name must still be found.
    EXPECT_EQ(TLmDR::RootKeyName(0x80000003), QStringLiteral("HKEY_USERS"));
    EXPECT_EQ(TLmDR::RootKeyName(HKEY_CURRENT_USER), QStringLiteral("HKEY_CURRENT_USER"));
    EXPECT_EQ(TLmDR::RootKeyName(0x12345), QStringLiteral("HKEY_CURRENT_USER"));
}

TEST(LmDR, QuoteRegTextEscapesBackslashesAndQuotes)
{
    // The input has one backslash and two quotes. The backslash is doubled and each quote gets one
    // in front, which must not be doubled in turn; the whole is then wrapped in the quote
    // character passed in.
    EXPECT_EQ(TLmDR::QuoteRegText(QStringLiteral(R"(C:\"x")"), QLatin1Char('"')),
              QStringLiteral(R"("C:\\\"x\"")"));
    // Empty text still gives the pair of quotes, not an empty result.
    EXPECT_EQ(TLmDR::QuoteRegText(QString(), QLatin1Char('"')), QStringLiteral("\"\""));
}

// Builds a key with one value of each written type, two subkeys and three private settings, then
// compares the export with the full text. The private values are missing from the expected text
// wherever they were stored.
TEST(LmDR, ExportRegistryKeyWritesValuesSubKeysAndLeavesPrivateSettingsOut)
{
    TRegistry registry(HKEY_CURRENT_USER);
    // Clears what an interrupted earlier run may have left, as any extra value would show in the
    // exact comparison.
    registry.DeleteKey(QLatin1Char('\\') + kExportKey);
    ASSERT_TRUE(registry.OpenKey(QLatin1Char('\\') + kExportKey, true));
    registry.WriteString(QString(), QStringLiteral("root"));
    registry.WriteInteger(QStringLiteral("Num"), 255);
    QByteArray binary;
    // Writes 300 bytes although the expected text holds 256, so the export must cut long binary
    // data. Bytes 256 to 299 repeat 00 to 2b and would show after ff if the cut were missing.
    for (int i = 0; i < 300; ++i)
        binary.append(char(i % 256));
    registry.WriteBinaryData(QStringLiteral("Bin"), binary);
    registry.WriteString(QStringLiteral("Path"), QStringLiteral(R"(C:\"x")"));
    registry.WriteString(GetSettingValueName(siProxyHost), QStringLiteral("proxy.secret.example"));
    // The name is written in upper case, so the filter has to ignore case when it recognises a
    // private setting.
    registry.WriteString(GetSettingValueName(siProxyUser).toUpper(), QStringLiteral("secret-user"));
    ASSERT_TRUE(registry.OpenKey(QLatin1Char('\\') + kExportKey + QStringLiteral("\\Beta"), true));
    registry.WriteString(QStringLiteral("V"), QStringLiteral("1"));
    // A private setting inside a subkey, where the filter has to work as it does at the top.
    registry.WriteString(GetSettingValueName(siProxyPass), QStringLiteral("sealed"));
    // Alpha is created after Beta but expected before it, so the subkeys do not come in order of
    // creation. It holds no values and still gets its heading and blank line.
    ASSERT_TRUE(registry.CreateKey(QLatin1Char('\\') + kExportKey + QStringLiteral("\\Alpha")));

    // The expected binary text: two lower-case hex digits for each byte from 00 to ff, joined by
    // commas on a single line.
    QStringList hex;
    for (int i = 0; i < 256; ++i)
        hex << QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0'));
    // The unnamed value is written as @, and 255 becomes eight hex digits, 000000ff. Lines end in
    // CRLF and a blank line closes each key.
    const QString expected = QStringLiteral("[HKEY_CURRENT_USER\\Software\\LmTestExport]\r\n"
                                            "@=\"root\"\r\n"
                                            "\"Num\"=dword:000000ff\r\n"
                                            "\"Bin\"=hex:") +
                             hex.join(QLatin1Char(',')) +
                             QStringLiteral("\r\n"
                                            "\"Path\"=\"C:\\\\\\\"x\\\"\"\r\n"
                                            "\r\n"
                                            "[HKEY_CURRENT_USER\\Software\\LmTestExport\\Alpha]\r\n"
                                            "\r\n"
                                            "[HKEY_CURRENT_USER\\Software\\LmTestExport\\Beta]\r\n"
                                            "\"V\"=\"1\"\r\n"
                                            "\r\n");
    EXPECT_EQ(TLmDR::ExportRegistryKey(HKEY_CURRENT_USER, kExportKey).toStdString(), expected.toStdString());
    // A key that does not exist gives an empty string, without even a heading.
    EXPECT_EQ(TLmDR::ExportRegistryKey(HKEY_CURRENT_USER, QStringLiteral("Software\\LmTestMissing")),
              QString());
    registry.DeleteKey(QLatin1Char('\\') + kExportKey);
}

// The sizes stand on both sides of the rounding step: 0 bytes give 0 Kb, 1 and 1024 give 1, and
// 1025 gives 2. Every file has its own year, so the sorted order has no ties.
TEST(LmDR, FolderListingIndentsRoundsUpAndSortsNewestFirst)
{
    QTemporaryDir root;
    const QString folder = root.path();
    // clang-format off
    const struct { const char* Name; int Size; int Year; } files[] = {
        {"a0", 0, 2020}, {"b1", 1, 2021}, {"c1024", 1024, 2022}, {"d1025", 1025, 2023}, {"ro", 5, 2019},
    };
    // clang-format on
    for (const auto& f : files) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(f.Name);
        test::WriteAll(path, QByteArray(f.Size, 'x'));
        SetModified(path, Local(f.Year, 10));
    }
    // The file in the subfolder is the newest of all, which shows whether sorting reaches across
    // folders.
    test::WriteAll(folder + QStringLiteral("/sub/inner"), "y");
    SetModified(folder + QStringLiteral("/sub/inner"), Local(2024, 11));
    // Comes after SetModified, which has to open the file for writing. Changing the mode leaves
    // the modification time as it was.
    ASSERT_EQ(::chmod(QFile::encodeName(folder + QStringLiteral("/ro")).constData(), 0444), 0);

    // Unsorted, the files come by name, then the folder, then its contents one tab deeper. Sizes
    // are padded to six places, a read-only file shows -r-, and the last line has no line end.
    const QString unsorted = QStringLiteral("-rw\t2020-01-02 10:04:05\t     0 Kb\ta0\r\n"
                                            "-rw\t2021-01-02 10:04:05\t     1 Kb\tb1\r\n"
                                            "-rw\t2022-01-02 10:04:05\t     1 Kb\tc1024\r\n"
                                            "-rw\t2023-01-02 10:04:05\t     2 Kb\td1025\r\n"
                                            "-r-\t2019-01-02 10:04:05\t     1 Kb\tro\r\n"
                                            "drw\tsub\r\n"
                                            "\t-rw\t2024-01-02 11:04:05\t     1 Kb\tinner");
    EXPECT_EQ(TLmDR::FolderListing(folder, false).toStdString(), unsorted.toStdString());
    // Sorted, the lines of all folders are mixed by date. The inner file leads but keeps its tab,
    // while the folder's own line has no date and goes last.
    const QString sorted = QStringLiteral("\t-rw\t2024-01-02 11:04:05\t     1 Kb\tinner\r\n"
                                          "-rw\t2023-01-02 10:04:05\t     2 Kb\td1025\r\n"
                                          "-rw\t2022-01-02 10:04:05\t     1 Kb\tc1024\r\n"
                                          "-rw\t2021-01-02 10:04:05\t     1 Kb\tb1\r\n"
                                          "-rw\t2020-01-02 10:04:05\t     0 Kb\ta0\r\n"
                                          "-r-\t2019-01-02 10:04:05\t     1 Kb\tro\r\n"
                                          "drw\tsub");
    EXPECT_EQ(TLmDR::FolderListing(folder, true).toStdString(), sorted.toStdString());

    QTemporaryDir empty;
    // An empty folder and a missing one both give an empty string, so the result does not tell
    // them apart.
    EXPECT_EQ(TLmDR::FolderListing(empty.path(), true), QString());
    EXPECT_EQ(TLmDR::FolderListing(empty.path() + QStringLiteral("/missing"), false), QString());
}

// The link is the only entry in the folder, so a listing that ends with its name has nothing from
// the linked folder below it.
TEST(LmDR, FolderListingNamesLinksWithoutFollowingThem)
{
    QTemporaryDir root;
    QTemporaryDir elsewhere;
    test::WriteAll(elsewhere.path() + QStringLiteral("/outside-secret"), "z");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(),
                        QFile::encodeName(root.path() + QStringLiteral("/link")).constData()),
              0);
    const QString listing = TLmDR::FolderListing(root.path(), false);
    EXPECT_TRUE(listing.endsWith(QStringLiteral("\tlink"))) << listing.toStdString();
    EXPECT_FALSE(listing.contains(QStringLiteral("outside-secret")));
}

// A heading is a line with dashes under it. NotAHeader has none and so stays in the Application
// section, and the text before the first heading is dropped.
TEST(LmDR, FilterReportSectionsKeepsTheWantedSections)
{
    const QString log = QStringLiteral("before\r\n"
                                       "Application:\r\n------\r\n  a\r\n"
                                       "NotAHeader:\r\nno dashes\r\n"
                                       "Exception:\r\n----\r\n  e\r\n"
                                       "Call Stack Information:\r\n---\r\n  s");
    // Stands before the kept sections when asked for, and alone when no section matches.
    const QString prompt = QStringLiteral("If you can provide any additional information about what Lockmere "
                                          "was doing when the problem occurred, "
                                          "please type it here (replacing this sentence).\r\n\r\n");
    // clang-format off
    const struct { QStringList Sections; bool Prompt; QString Log; QString Expected; } cases[] = {
        {{QStringLiteral("Application"), QStringLiteral("Call Stack")}, false, log,
         QStringLiteral("Application:\r\n------\r\n  a\r\nNotAHeader:\r\nno dashes\r\n"
                        "Call Stack Information:\r\n---\r\n  s")},
        {{QStringLiteral("Exception")}, true, log, prompt + QStringLiteral("Exception:\r\n----\r\n  e")},
        {{QStringLiteral("Application")}, false, QStringLiteral("no header\nat all:\nx"), QString()},
        {{QStringLiteral("Application")}, true, QStringLiteral("no header"), prompt},
        {{QStringLiteral("Application")}, false, QStringLiteral("Application:\n--\nunix lines"),
         QStringLiteral("Application:\r\n--\r\nunix lines")},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(TLmDR::FilterReportSections(c.Log, c.Sections, c.Prompt).toStdString(),
                  c.Expected.toStdString());
}

// Files from different folders go into the archive under their bare names. An empty list is
// refused, and so are two files that would share a name, as one/a.txt and three/a.txt do.
TEST(LmDR, ZipFilesHoldsBareNames)
{
    QTemporaryDir root;
    EXPECT_FALSE(TLmDR::ZipFiles(root.filePath(QStringLiteral("empty.zip")), {}));
    test::WriteAll(root.filePath(QStringLiteral("one/a.txt")), "alpha");
    test::WriteAll(root.filePath(QStringLiteral("two/deeper/b.log")), "beta");
    test::WriteAll(root.filePath(QStringLiteral("three/a.txt")), "again");
    const QString zip = root.filePath(QStringLiteral("r.zip"));
    // A file already at the target must be replaced; the archive is read back below.
    test::WriteAll(zip, "old contents");
    ASSERT_TRUE(TLmDR::ZipFiles(zip, {root.filePath(QStringLiteral("one/a.txt")),
                                      root.filePath(QStringLiteral("two/deeper/b.log"))}));
    QByteArray out;
    // Python's zipfile reads the result, so the check does not depend on the code that wrote it.
    // It prints the names in archive order, which is the order they were passed in.
    ASSERT_EQ(test::RunPython(
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys, zipfile\n"
                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                  "print(';'.join(n + '=' + z.read(n).decode() for n in z.namelist()))"),
                   zip},
                  {}, &out),
              0);
    EXPECT_EQ(out.trimmed(), "a.txt=alpha;b.log=beta");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(zip).constData(), &st), 0);
    // No permission bit may be set for the group or for others, so only the owner can read the
    // archive.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // Two files of one bare name cannot both be in the archive.
    EXPECT_FALSE(TLmDR::ZipFiles(
        zip, {root.filePath(QStringLiteral("one/a.txt")), root.filePath(QStringLiteral("three/a.txt"))}));
}

// Follows one report file through its life: the folder and its mode, a first write, a refused
// second write, the name asked for again, and a link put in the file's place.
TEST(LmDR, ReportFilesLieInAPrivateFolderOfUnpredictableName)
{
    const QString folder = TLmDR::ReportFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).path(), PrivateRuntimeFolder(QStringLiteral("reports")));
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QLatin1String("report-")));
    // The prefix "report-" takes 7 characters, which leaves 6 for the part that varies.
    EXPECT_EQ(QFileInfo(folder).fileName().size(), 13);
    struct stat st
    {
    };
    // Uses lstat so that a link in the folder's place would be seen as a link, not as the folder
    // it points to. The mask 07777 also takes in the setuid, setgid and sticky bits.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const QString file = TLmDR::ReportFileName(QStringLiteral(".test.txt"));
    EXPECT_EQ(QFileInfo(file).path(), folder);
    EXPECT_TRUE(file.endsWith(QLatin1String(".test.txt")));
    ASSERT_TRUE(TLmDR::WriteReportFile(file, "first"));
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Never into a file that is already there, nor through a link.
    EXPECT_FALSE(TLmDR::WriteReportFile(file, "second"));
    EXPECT_EQ(test::ReadAll(file), "first");
    // Asking for the same suffix gives the same path and removes the file that was there.
    // WriteReportFile refuses an existing file, so this call is what makes the name usable again.
    EXPECT_EQ(TLmDR::ReportFileName(QStringLiteral(".test.txt")), file);
    EXPECT_FALSE(QFileInfo::exists(file));
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    test::WriteAll(target, "untouched");
    // Possible only because the call above removed the file: symlink fails when the name is taken.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(file).constData()), 0);
    EXPECT_FALSE(TLmDR::WriteReportFile(file, "through the link"));
    EXPECT_EQ(test::ReadAll(target), "untouched");
    ::unlink(QFile::encodeName(file).constData());
}

// Checks what must not be in the result, not which character takes the place of a bad one. An
// ordinary name comes back unchanged, and an empty one becomes "profile" so that the part is never
// empty.
TEST(LmDR, SafeNamePartKeepsOutsideNamesInsideTheFolder)
{
    for (const char* name : {"../../etc/passwd", "..", "a/b", "profile\nname", ".hidden"}) {
        const QString part = TLmDR::SafeNamePart(QString::fromUtf8(name));
        EXPECT_FALSE(part.contains(QLatin1Char('/'))) << name;
        EXPECT_FALSE(part.startsWith(QLatin1Char('.'))) << name;
        EXPECT_FALSE(part.contains(QLatin1Char('\n'))) << name;
    }
    EXPECT_EQ(TLmDR::SafeNamePart(QStringLiteral("default-release")), QStringLiteral("default-release"));
    EXPECT_EQ(TLmDR::SafeNamePart(QString()), QStringLiteral("profile"));
}

// GetAgentLog fails while no agent window exists. With one, it sends the path of a report file as
// an atom and the agent writes the log there.
TEST(LmDR, GetAgentLogAsksTheAgentToSaveIntoTheReportFolder)
{
    QString file;
    EXPECT_FALSE(TLmDR::GetAgentLog(file));

    QString asked;
    // The window has to carry this name for GetAgentLog to find it.
    TMessageWindow agent(QStringLiteral("TFrmLmAgent"));
    ASSERT_TRUE(agent.Handle());
    agent.SetHandler([&](TMessage& message) {
        if (message.Msg != LM_AGENT_SAVE_LOG)
            return;
        // The path travels as a global atom in LParam, and its name has to be read before the atom
        // is deleted.
        asked = QString::fromLocal8Bit(GlobalGetAtomNameA(ATOM(message.LParam)));
        GlobalDeleteAtom(ATOM(message.LParam));
        QFile log(asked);
        // A result other than zero reports success. The file object closes when the handler
        // returns, so the text is on disk before the test reads it.
        message.Result =
            log.open(QIODevice::WriteOnly) && log.write("12:00:00 [INFO] agent: started\r\n") > 0;
    });
    ASSERT_TRUE(TLmDR::GetAgentLog(file));
    // The handler has already run when GetAgentLog returns, and the path it was sent is the one
    // given back to the caller.
    EXPECT_EQ(asked, file);
    EXPECT_EQ(QFileInfo(file).path(), TLmDR::ReportFolder());
    EXPECT_TRUE(file.endsWith(QLatin1String(".agent.log.txt")));
    EXPECT_EQ(test::ReadAll(file), "12:00:00 [INFO] agent: started\r\n");
}
