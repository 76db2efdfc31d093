/*
 * Checks the path from a registry value to the stored registry: AddString turns a value into lines
 * of .reg text, Import applies them, and TRegistry reads the result back. Text that didn't come
 * from AddString goes straight to ImportRegistryText, which must accept all of it or change
 * nothing. Names and values full of quotes, brackets and backslashes must come back unchanged
 * without creating other keys. A value under the machine's Run key must also appear as a desktop
 * autostart entry that GLib's parsers read back as the same program path.
 */
#include "foundation/uRegImport.h"

#include "foundation/VqFile.h"
#include "platform/win/WinRegEdit.h"
#include "platform/win/WinRuntimeDir.h"
#include "tests/foundation/FileTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace lm;
using namespace lm::test;

namespace {

// A value imported below this key in the machine hive also becomes an autostart entry, which the
// start-up test relies on.
constexpr char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Every key below the hive's root, with its values as "name=text" in order.
QStringList Dump(HKEY root, const QString& key = {})
{
    TRegistry registry(root);
    // With an empty key the path is a lone backslash, which opens the hive's root. A key that
    // can't be opened adds no lines.
    if (!registry.OpenKeyReadOnly(QLatin1Char('\\') + key))
        return {};
    QStringList lines;
    // A key's values come before its subkeys, and each subkey is followed at once by its own
    // content. The expected lists below depend on this order.
    for (const QString& name : registry.GetValueNames())
        lines << key + QStringLiteral(" | ") + name + u'=' + registry.ReadString(name);
    for (const QString& sub : registry.GetKeyNames()) {
        // The root's own subkeys get no leading backslash, so the paths read like those given to
        // AddString.
        const QString path = key.isEmpty() ? sub : key + u'\\' + sub;
        lines << path;
        lines << Dump(root, path);
    }
    return lines;
}

class RegImport : public FileSession
{
};

} // namespace

TEST(RegImportText, ComposesEscapedLines)
{
    TRegImport import(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(import.AddString(QStringLiteral("Software\\X"), QStringLiteral("Agent"),
                                 QStringLiteral("C:\\Program Files\\X\\a.exe")));
    // A name of nothing but spaces means the key's default value, which is written as @ instead of
    // a quoted name.
    EXPECT_TRUE(
        import.AddString(QStringLiteral("Software\\X"), QStringLiteral("  "), QStringLiteral("say \"hi\"")));
    // The line break can't stand inside a quoted string, so the value is written as hex(1): its
    // UTF-16LE bytes, low byte first, with a two-byte terminator. The name stays quoted, with its
    // quote and backslash escaped.
    EXPECT_TRUE(import.AddString(QStringLiteral("Software\\X"), QStringLiteral("q\"n\\"),
                                 QStringLiteral("two\nlines")));
    // Each AddString call writes an empty line and the key line again, even when the key hasn't
    // changed.
    const QStringList expected = {
        QStringLiteral("Windows Registry Editor Version 5.00"),
        QString(),
        QStringLiteral("[HKEY_LOCAL_MACHINE\\Software\\X]"),
        QStringLiteral("\"Agent\"=\"C:\\\\Program Files\\\\X\\\\a.exe\""),
        QString(),
        QStringLiteral("[HKEY_LOCAL_MACHINE\\Software\\X]"),
        QStringLiteral("@=\"say \\\"hi\\\"\""),
        QString(),
        QStringLiteral("[HKEY_LOCAL_MACHINE\\Software\\X]"),
        QStringLiteral("\"q\\\"n\\\\\"=hex(1):74,00,77,00,6f,00,0a,00,6c,00,69,00,6e,00,65,00,73,00,00,00"),
    };
    EXPECT_EQ(import.Lines(), expected);
    // The text is UTF-8 with CRLF line ends, and the last line is ended too.
    EXPECT_EQ(import.Text(), expected.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");

    // The two hives without a named constant here are given as raw handles. 0x80000005 is written
    // under the same name as the current user's hive.
    const std::pair<HKEY, const char*> hives[] = {{HKEY_CLASSES_ROOT, "[HKEY_CLASSES_ROOT\\K]"},
                                                  {0x80000003, "[HKEY_USERS\\K]"},
                                                  {HKEY_CURRENT_USER, "[HKEY_CURRENT_USER\\K]"},
                                                  {0x80000005, "[HKEY_CURRENT_USER\\K]"}};
    for (const auto& [root, line] : hives) {
        TRegImport other(root);
        other.AddString(QStringLiteral("K"), {}, {});
        // Index 2 is the key line, after the version line and the empty one.
        EXPECT_EQ(other.Lines().value(2), QString::fromLatin1(line)) << root;
    }
}

TEST_F(RegImport, ImportsExactlyTheValuesGiven)
{
    TRegImport import(HKEY_CURRENT_USER);
    // The value mixes quotes, a backslash, a line break, a non-ASCII letter, a tab and a %1 that
    // string formatting could replace. It must come back character for character.
    const QString value = QStringLiteral("C:\\a \"b\"\r\nZürich\t%1");
    ASSERT_TRUE(import.AddString(QStringLiteral("Software\\Tervalon\\T"), QStringLiteral("v"), value));
    ASSERT_TRUE(
        import.AddString(QStringLiteral("Software\\Tervalon\\T"), QString(), QStringLiteral("default")));
    EXPECT_TRUE(import.Import());
    TRegistry registry(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKeyReadOnly(QStringLiteral("Software\\Tervalon\\T")));
    EXPECT_EQ(registry.ReadString(QStringLiteral("v")), value);
    EXPECT_EQ(registry.ReadString(QString()), QStringLiteral("default"));
    // The text passes through a file in the private runtime folder, which must be gone again after
    // a successful import.
    EXPECT_TRUE(IsFolderEmpty(PrivateRuntimeFolder(QStringLiteral("import"))))
        << "the import file is removed";
}

TEST_F(RegImport, HostileNamesAddNoKeys)
{
    // Each name holds characters that mean something in the text format. Unescaped, a quote would
    // end the name early, and the trailing backslash in the last one would swallow its closing
    // quote.
    const QString names[] = {
        QStringLiteral("x\"=\"y"),
        QStringLiteral("a]"),
        QStringLiteral("\"]\"[HKEY_LOCAL_MACHINE\\Evil]\"a\"=\"b"),
        QStringLiteral("end\\"),
    };
    TRegImport import(HKEY_LOCAL_MACHINE);
    for (const QString& name : names)
        ASSERT_TRUE(import.AddString(QStringLiteral("Software\\Safe"), name, QStringLiteral("v\"]\\")));
    // The key line becomes [HKEY_LOCAL_MACHINE\Software\Odd]Key], so the reader must take the last
    // bracket as the end, not the first.
    ASSERT_TRUE(
        import.AddString(QStringLiteral("Software\\Odd]Key"), QStringLiteral("n"), QStringLiteral("v")));
    // Line breaks in a name would start new lines of the import: such a value is refused.
    EXPECT_FALSE(import.AddString(QStringLiteral("Software\\Safe"),
                                  QStringLiteral("a\r\n[HKEY_LOCAL_MACHINE\\Evil]"), {}));
    // Key names follow the same rule as value names, since a line break would end the key line and
    // begin another.
    EXPECT_FALSE(import.AddString(QStringLiteral("Software\\Safe]\n[HKEY_LOCAL_MACHINE\\Evil"),
                                  QStringLiteral("a"), {}));
    // The explicit length of 4 keeps the NUL in the string; without it the name would be a plain,
    // acceptable "nul".
    EXPECT_FALSE(import.AddString(QStringLiteral("Software\\Safe"), QString::fromLatin1("nul\0", 4), {}));
    ASSERT_TRUE(import.Import());

    // The whole hive is compared, so an extra key anywhere in it would fail the test. The refused
    // calls leave no trace, and the values appear in the order they were added.
    QStringList expected = {QStringLiteral("Software"), QStringLiteral("Software\\Odd]Key"),
                            QStringLiteral("Software\\Odd]Key | n=v"), QStringLiteral("Software\\Safe")};
    for (const QString& name : names)
        expected << QStringLiteral("Software\\Safe | ") + name + QStringLiteral("=v\"]\\");
    EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE), expected);
}

TEST_F(RegImport, MalformedTextImportsNothing)
{
    const QByteArray good =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n\"a\"=\"1\"\r\n";
    ASSERT_TRUE(ImportRegistryText(good));
    // The snapshot holds key A, so a deletion that took effect would show as well as an unwanted
    // addition.
    const QStringList before = Dump(HKEY_CURRENT_USER);
    const QByteArray header = "Windows Registry Editor Version 5.00\r\n";
    const QByteArray value = "[HKEY_CURRENT_USER\\Software\\B]\r\n\"b\"=\"1\"\r\n";
    // Most rows put a valid value for key B before the faulty line. An importer that wrote as it
    // read would leave B behind. Refused forms include a missing or older version line, a value
    // before any key, an unknown hive, a key deletion, a dword without eight digits, a raw tab, a
    // byte that isn't UTF-8 and a lone CR as line end.
    const QByteArray bad[] = {
        "REGEDIT4\r\n" + value,
        value,
        header + "\"b\"=\"1\"\r\n",
        header + "[HKEY_NOWHERE\\Software\\B]\r\n\"b\"=\"1\"\r\n",
        header + value + "\"c\"=\"1\"x\r\n",
        header + value + "\"c\"=\"a\\nb\"\r\n",
        header + value + "\"c\"=\"open\r\n",
        header + value + "[-HKEY_CURRENT_USER\\Software\\A]\r\n",
        header + value + "[HKEY_CURRENT_USER\\Software\\\\C]\r\n",
        header + value + "\"c\"=dword:123\r\n",
        header + value + "\"c\"=\"tab\there\"\r\n",
        header + value + "\"c\"=\"\xff\"\r\n",
        header + value + "\"c\"=\"1\"\r\"d\"=\"2\"\r\n",
    };
    for (const QByteArray& text : bad) {
        EXPECT_FALSE(ImportRegistryText(text)) << text.constData();
        EXPECT_EQ(Dump(HKEY_CURRENT_USER), before) << text.constData();
    }
    // Plain LF ends, no empty line after the version, and a comment line are all accepted. The
    // dword is hexadecimal, so 0000002a reads back as 42.
    EXPECT_TRUE(ImportRegistryText("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\C]\n"
                                   "\"n\"=dword:0000002a\n\"b\"=hex:01,ff\n; comment\n"));
    TRegistry registry(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKeyReadOnly(QStringLiteral("Software\\C")));
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("n")), 42);
    EXPECT_EQ(registry.ReadBinaryData(QStringLiteral("b")), QByteArray("\x01\xff"));
}

TEST_F(RegImport, StartUpValueBecomesTheAutostartEntry)
{
    // The path combines a space, a dollar sign, quotes, a backslash and a percent sign. Each is
    // special in at least one layer of the entry: key-file escapes, shell quoting or the % codes
    // of Exec.
    const QString program = Root() + QStringLiteral("/Program Files/Lock $mere/\"a\"\\b 100%/TervaLmAgent");
    TRegImport import(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(import.AddString(QString::fromLatin1(kRun), QStringLiteral("TervaLmAgent"), program));
    ASSERT_TRUE(import.Import());
    const QString entry = AutostartEntryPath(QStringLiteral("TervaLmAgent"));
    EXPECT_EQ(entry, Root() + QStringLiteral("/config/autostart/TervaLmAgent.desktop"));

    // Read as the desktop reads it, with GLib's own key-file and command-line parsers.
    const QString script = QStringLiteral(R"(
import ctypes, json, sys
g = ctypes.CDLL('libglib-2.0.so.0')
g.g_key_file_new.restype = ctypes.c_void_p
g.g_key_file_load_from_file.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
g.g_key_file_get_string.restype = ctypes.c_char_p
g.g_key_file_get_string.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p]
g.g_shell_parse_argv.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_char_p)), ctypes.c_void_p]
f = g.g_key_file_new()
assert g.g_key_file_load_from_file(f, sys.argv[1].encode(), 0, None)
get = lambda k: g.g_key_file_get_string(f, b'Desktop Entry', k, None).decode()
argc = ctypes.c_int()
argv = ctypes.POINTER(ctypes.c_char_p)()
assert g.g_shell_parse_argv(get(b'Exec').encode(), ctypes.byref(argc), ctypes.byref(argv), None)
args = [argv[i].decode().replace('%%', '%') for i in range(argc.value)]
print(json.dumps({'type': get(b'Type'), 'name': get(b'Name'), 'argv': args}))
)");
    QByteArray out;
    // GLib's shell parser leaves the % codes alone, so the script itself turns %% back into %.
    ASSERT_EQ(RunPython({QStringLiteral("-c"), script, entry}, {}, &out), 0);
    const QJsonObject parsed = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(parsed.value(QStringLiteral("type")).toString(), QStringLiteral("Application"));
    EXPECT_EQ(parsed.value(QStringLiteral("name")).toString(), QStringLiteral("TervaLmAgent"));
    // The list must have exactly one element; a space left unquoted would split the path into
    // several arguments.
    EXPECT_EQ(parsed.value(QStringLiteral("argv")).toVariant().toStringList(), QStringList{program})
        << out.constData() << " for " << qPrintable(program);
}

TEST_F(RegImport, ImportIntoAHiveWithoutAStoreFails)
{
    TRegImport import(0x80000003);
    // Composing the text works for any of the hives used here; the failure shows only when Import
    // looks for a place to store the value.
    ASSERT_TRUE(
        import.AddString(QStringLiteral("S-1-5-18\\Software"), QStringLiteral("n"), QStringLiteral("v")));
    EXPECT_FALSE(import.Import());
}
