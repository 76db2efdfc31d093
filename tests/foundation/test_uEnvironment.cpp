/*
 * Checks virtual machine detection against made-up DMI folders. Each case writes three one-line
 * files into a fresh temporary folder, passes that folder to DetectVirtualMachine, and compares
 * both the returned flag and the name it fills in. A folder that does not exist must give the same
 * answer as ordinary hardware, and the last test pins the fixed answers of the Wine and Windows XP
 * queries.
 */
#include "foundation/uEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace lm;

namespace {

void WriteValue(const QString& folder, const char* name, const char* value)
{
    QFile f(folder + u'/' + QLatin1StringView(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(value);
    // The value ends in a line break, so detection has to match despite it; an empty value becomes
    // a file holding just the break.
    f.write("\n");
}

} // namespace

TEST(Environment, VirtualMachinesFromDmi)
{
    struct Case
    {
        const char* sysVendor;
        const char* productName;
        const char* biosVendor;
        bool expected;
        const char* name;
    };
    // One vendor appears with two product names and opposite results, so the vendor alone must not
    // decide.
    const Case cases[] = {
        {"VMware, Inc.", "VMware Virtual Platform", "Phoenix Technologies LTD", true, "VMWare"},
        {"VMware, Inc.", "VMware7,1", "VMware, Inc.", true, "VMWare"},
        {"innotek GmbH", "VirtualBox", "innotek GmbH", true, "Virtual Box"},
        {"Parallels Software International Inc.", "Parallels Virtual Platform",
         "Parallels Software International Inc.", true, "Parallels"},
        {"Microsoft Corporation", "Virtual Machine", "Microsoft Corporation", true, "Virtual PC"},
        {"Microsoft Corporation", "Surface Laptop 4", "Microsoft Corporation", false, "Native"},
        {"Dell Inc.", "OptiPlex 7070", "Dell Inc.", false, "Native"},
        {"", "", "", false, "Native"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dmi;
        ASSERT_TRUE(dmi.isValid());
        WriteValue(dmi.path(), "sys_vendor", c.sysVendor);
        WriteValue(dmi.path(), "product_name", c.productName);
        WriteValue(dmi.path(), "bios_vendor", c.biosVendor);
        QString name;
        EXPECT_EQ(DetectVirtualMachine(name, dmi.path()), c.expected) << c.productName;
        EXPECT_EQ(name, QString::fromLatin1(c.name)) << c.productName;
    }
}

TEST(Environment, MissingDmiIsNative)
{
    QTemporaryDir root;
    // Starting from another text proves that the name is filled in even when the result is false.
    QString name = QStringLiteral("unset");
    EXPECT_FALSE(DetectVirtualMachine(name, root.path() + QStringLiteral("/no-such-folder")));
    EXPECT_EQ(name, QStringLiteral("Native"));
}

TEST(Environment, NeverWineNorWindowsXP)
{
    QString version;
    EXPECT_FALSE(IsWine());
    EXPECT_FALSE(GetWineVersion(version));
    EXPECT_EQ(version, QStringLiteral("Unknown"));
    EXPECT_FALSE(IsWindowsXP());
}
