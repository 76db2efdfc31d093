/*
 * Checks how start arguments are sorted into kinds and how they are taken out of the process's
 * argument memory. The classification runs against real folders in a temporary directory, because
 * the answer for a path depends on what exists there and on the stored vault location. The
 * remaining tests build a command line from a list of strings or from a raw argv array, then read
 * back its switches, first argument and kind.
 */
#include "foundation/uSettings.h"
#include "shell/uCommandLine.h"
#include "tests/shell/ShellTestSupport.h"

#include <QTemporaryDir>

#include <cstring>
#include <vector>

namespace lm {
namespace {

class ClassifyArgumentTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs against a
        // missing directory.
        ASSERT_TRUE(m_dir.isValid());
        m_current = test::MakeVaultFolder(m_dir.path(), QStringLiteral("Current.lmvault"));
        m_other = test::MakeVaultFolder(m_dir.path(), QStringLiteral("Other.lmvault"));
        m_upper = test::MakeVaultFolder(m_dir.path(), QStringLiteral("CURRENT.lmvault"));
        // Repeated slashes count as one in a path, so this is a real folder y.lmvault inside a
        // folder named "x:", while its text looks like a URL.
        m_url = test::MakeVaultFolder(m_dir.path(), QStringLiteral("x://y.lmvault"));
        WriteSettingString(siLocation, m_current, true);
    }
    // The cached location names a folder that goes away with the fixture, so it must not reach the
    // next test.
    void TearDown() override { ClearSettingsCache(); }

    QTemporaryDir m_dir;
    QString m_current, m_other, m_upper, m_url;
};

TEST_F(ClassifyArgumentTest, KindsOfArguments)
{
    // An item id needs 32 hex digits. The shortened case fails on length (31), while the case with
    // a space has 16 + 1 + 15 = 32 characters and fails on the space alone.
    const QString id32 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    // clang-format off
    const struct { QString text; quint8 kind; } cases[] = {
        {QString(),                                  akNone},
        {m_current,                                  akNone},   // the vault in use switches nothing
        {m_current + QStringLiteral("/"),            akNone},
        {m_upper,                                    akVault},  // another folder on a case-sensitive file system
        {m_other,                                    akVault},
        {m_url,                                      akVault},  // the vault rule wins over "://"
        {m_dir.path() + QStringLiteral("/Missing.lmvault"), akNone},
        {m_dir.path(),                               akNone},   // a folder that is no vault
        {QStringLiteral("https://example.com/a"),    akLinks},
        {QStringLiteral("lockmere://share/1?d=abc"), akLinks},
        {QStringLiteral("lockmere://search/x"),      akSearch},
        {QStringLiteral("LOCKMERE://search/x"),      akSearch},
        {QStringLiteral("lockmere-help://"),         akHelp},
        {id32,                                       akItem},
        {id32.left(31),                              akNone},
        {id32.left(16) + QStringLiteral(" ") + id32.left(15), akNone},
        {QStringLiteral("{\"title\":\"a\",\"categoryUUID\":\"001\"}"), akLinks},
        {QStringLiteral("{\"title\":\"a\"}"),        akNone},
        {QStringLiteral("-restart"),                 akNone},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyArgument(c.text), c.kind) << c.text.toStdString();
}

TEST(CommandLine, SwitchesAnywhereAndTheFirstArgument)
{
    const TLmCommandLine line(
        {QStringLiteral("lockmere://search/q"), QStringLiteral("-no-update"), QStringLiteral("-RESTART")});
    // The switches come after the link and one is in capitals, yet both are found and the link
    // stays the first argument.
    EXPECT_TRUE(line.Restart());
    EXPECT_TRUE(line.NoUpdate());
    EXPECT_EQ(line.FirstArgument()->View(), u"lockmere://search/q");
    EXPECT_EQ(line.Kind(), akSearch);

    const TLmCommandLine empty;
    EXPECT_FALSE(empty.HasArgument());
    EXPECT_EQ(empty.Kind(), akNone);
    EXPECT_FALSE(empty.Restart());
}

TEST(CommandLine, LinksAreBlankedInTheArgumentMemory)
{
    // These are writable arrays and not pointers to literals, because the capture overwrites some
    // of them in place.
    char program[] = "TervaLockmere";
    char link[] = "lockmere://share/1?d=SECRETDATA";
    char restart[] = "-restart";
    char json[] = "{\"password\":\"hunter2\",\"categoryUUID\":\"001\"}";
    char search[] = "lockmere://search/kept";
    std::vector<char*> argv{program, link, restart, json, search};
    const TLmCommandLine line = CaptureCommandLine(int(argv.size()), argv.data());

    // Read after the capture has cleared the buffer, so the text must come from a copy of its own.
    EXPECT_EQ(line.FirstArgument()->View(), u"lockmere://share/1?d=SECRETDATA");
    EXPECT_EQ(line.Kind(), akLinks);
    EXPECT_TRUE(line.Restart());
    for (char* blanked : {link, json}) {
        // The loop variable is a plain pointer, so the size has to come from the array it points
        // to; sizeof also counts the terminating zero.
        const size_t size = blanked == link ? sizeof link : sizeof json;
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(blanked[i], 0) << i;
    }
    EXPECT_STREQ(restart, "-restart");
    // A search link shares the scheme but is not of the links kind, so its text stays. The JSON
    // before it was cleared without being the first argument, so each argument is judged by
    // itself.
    EXPECT_STREQ(search, "lockmere://search/kept");
    EXPECT_STREQ(program, "TervaLockmere");
}

} // namespace
} // namespace lm
