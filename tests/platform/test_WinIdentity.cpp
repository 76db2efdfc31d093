/*
 * Checks the text form of SIDs and the reading of machine id files, each against a table of inputs
 * and expected strings. The id cases share one file in a temporary folder, truncated for each. The
 * last check of each test uses the running system's own user or id files.
 */
#include "platform/win/WinIdentity.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <vector>

using namespace lm;

TEST(WinIdentity, SidTextForm)
{
    struct Case
    {
        // An authority that fits in 32 bits is written in decimal, a larger one as 0x and twelve
        // hex digits: 0xFFFFFFFF gives 4294967295, 0x100000000 gives 0x000100000000.
        quint64 authority;
        std::vector<quint32> subs;
        const char* text;
    } cases[] = {
        {5, {21, 1004336348, 1177238915, 682003330, 1001}, "S-1-5-21-1004336348-1177238915-682003330-1001"},
        {22, {1, 1000}, "S-1-22-1-1000"},
        {0xFFFFFFFFull, {}, "S-1-4294967295"},
        {0x123456789ABCull, {7}, "S-1-0x123456789abc-7"},
        {0x100000000ull, {4294967295u}, "S-1-0x000100000000-4294967295"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(SidToText(k.authority, k.subs), QString::fromLatin1(k.text));
    EXPECT_EQ(GetCurrentUserSid(), QStringLiteral("S-1-22-1-%1").arg(geteuid()));
}

TEST(WinIdentity, MachineIdFile)
{
    QTemporaryDir dir;
    struct Case
    {
        // Accepted are 32 lowercase hex digits with or without a newline after them; the other
        // contents here give an empty id.
        QByteArray content;
        const char* id;
    } cases[] = {
        {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
        {"3d1219c7c4c5404aaa1f6d2a48adfda4", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
        {"uninitialized\n", ""},
        {"3D1219C7C4C5404AAA1F6D2A48ADFDA4\n", ""},
        {"3d1219c7c4c5404aaa1f6d2a48adfda4\nextra", ""},
        {"", ""},
    };
    for (const Case& k : cases) {
        QFile f(dir.filePath("machine-id"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(k.content);
        f.close();
        EXPECT_EQ(ReadMachineIdFile(f.fileName()), QString::fromLatin1(k.id)) << k.content.constData();
    }
    EXPECT_EQ(ReadMachineIdFile(dir.filePath("missing")), QString());
    const QString id = GetMachineGuid();
    EXPECT_TRUE(id == ReadMachineIdFile("/etc/machine-id") ||
                id == ReadMachineIdFile("/var/lib/dbus/machine-id"));
}
