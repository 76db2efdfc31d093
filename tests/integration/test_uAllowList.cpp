// The allow list: paths travel only sealed in value names, sealed afresh at every write.
#include "foundation/uSecret.h"
#include "integration/uAllowList.h"
#include "platform/win/WinRegistry.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace lm {
namespace {

// A key that can't be opened gives an empty list, so a missing allow list and an empty one look
// the same to the tests.
QStringList StoredNames()
{
    TRegistry registry(HKEY_CURRENT_USER);
    return registry.OpenKeyReadOnly(GetAllowListKey()) ? registry.GetValueNames() : QStringList();
}

TEST(AllowList, SurvivesBlanksAndNonAsciiAndNeverStoresAPlainPath)
{
    // Names left by an earlier run would spoil the counts of 1 and 2 below.
    TRegistry(HKEY_CURRENT_USER).DeleteKey(GetAllowListKey());
    const QString first = QStringLiteral("/home/ana/My Programs/Überwacher");
    const QString second = QStringLiteral("/opt/工具/ime helper");
    ASSERT_TRUE(StoreAllowDecision(first, 1));
    // Taken between the two writes: the second store has to reseal the first path too, so no name
    // from this list may turn up in the later one.
    const QStringList before = StoredNames();
    ASSERT_TRUE(StoreAllowDecision(second, 1));
    const QStringList after = StoredNames();
    ASSERT_EQ(before.size(), 1);
    ASSERT_EQ(after.size(), 2);
    for (const QString& name : after)
        EXPECT_FALSE(before.contains(name)) << "a name was not sealed afresh";

    const ISecureStringW key = BuildMachineKey(kMachineKeyMachine);
    for (const QString& name : after)
        EXPECT_NE(DecryptSecret(name, key->View(), 1), nullptr);
    TAllowList list;
    LoadAllowList(list);
    ASSERT_EQ(list.Entries().size(), 2u);
    // Entries come back in the order they were stored.
    EXPECT_EQ(list.Entries()[0].Path, first);
    EXPECT_EQ(list.Entries()[1].Path, second);

    bool found = false;
    EXPECT_TRUE(LookupAllowedProgram(second, found));
    EXPECT_TRUE(found);
    // Differs from the stored path only in the case of "ime", so the lookup must compare case
    // exactly.
    EXPECT_FALSE(LookupAllowedProgram(QStringLiteral("/opt/工具/IME helper"), found));
    EXPECT_FALSE(found);

    // The hive itself, read by sqlite3.
    const QString hive =
        qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tervalon/HKEY_CURRENT_USER.db");
    // Skips only the look into the hive file; the checks above have run by then.
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        GTEST_SKIP() << "sqlite3 missing";
    QProcess dump;
    dump.start(QStringLiteral("sqlite3"), {hive, QStringLiteral(".dump")});
    ASSERT_TRUE(dump.waitForFinished(30000));
    const QByteArray text = dump.readAllStandardOutput();
    EXPECT_TRUE(text.contains("Allow"));
    // "Programs" is a plain ASCII piece of the first path, so it would show in the dump whatever
    // the encoding of the rest.
    EXPECT_FALSE(text.contains("Programs")) << "plain path in the hive";
    EXPECT_FALSE(text.contains(QStringLiteral("工具").toUtf8()));
}

TEST(AllowList, NamesThatDoNotUnsealArePassedOver)
{
    TRegistry registry(HKEY_CURRENT_USER);
    registry.DeleteKey(GetAllowListKey());
    ASSERT_TRUE(registry.OpenKey(GetAllowListKey(), true));
    // Writes an unsealed path straight into the key, past StoreAllowDecision. If it counted,
    // writing to the registry would be enough to allow a program.
    registry.WriteInteger(QStringLiteral("/usr/bin/planted"), 1);
    TAllowList list;
    LoadAllowList(list);
    EXPECT_TRUE(list.Entries().empty());
    // Starts as true so that the check below proves the lookup itself wrote false.
    bool found = true;
    EXPECT_FALSE(LookupAllowedProgram(QStringLiteral("/usr/bin/planted"), found));
    EXPECT_FALSE(found);
}

} // namespace
} // namespace lm
