#include "foundation/uProgramFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace lm;

namespace {

void MakeProgram(const QString& path, bool executable = true)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        p |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    ASSERT_TRUE(f.setPermissions(p));
}

class ProgramFolder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = QDir(m_dir.path()).canonicalPath() + u'/';
        ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("app/helpers/bin")));
    }
    QTemporaryDir m_dir;
    QString m_root;
};

} // namespace

TEST_F(ProgramFolder, FoundInItsOwnFolder)
{
    MakeProgram(m_root + QStringLiteral("app/helpers/bin/Lockmere"));
    EXPECT_EQ(FindProgramFolderFrom(m_root + QStringLiteral("app/helpers/bin")),
              m_root + QStringLiteral("app/helpers/bin/"));
}

TEST_F(ProgramFolder, FoundTwoLevelsUp)
{
    MakeProgram(m_root + QStringLiteral("app/TervaLockmere"));
    EXPECT_EQ(FindProgramFolderFrom(m_root + QStringLiteral("app/helpers/bin/")),
              m_root + QStringLiteral("app/"));
}

TEST_F(ProgramFolder, NotFoundGivesTheTop)
{
    MakeProgram(m_root + QStringLiteral("app/helpers/Lockmere.exe"));
    MakeProgram(m_root + QStringLiteral("app/helpers/TervaLockmere"), false); // not a program
    ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("app/Lockmere")));      // a folder, not a file
    EXPECT_EQ(FindProgramFolderFrom(m_root + QStringLiteral("app/helpers/bin")), QStringLiteral("/"));
}

TEST_F(ProgramFolder, PassesOverWhatOthersCouldHavePlanted)
{
    MakeProgram(m_root + QStringLiteral("TervaLockmere"));
    // A program in a folder that others may write to.
    MakeProgram(m_root + QStringLiteral("app/helpers/Lockmere"));
    ASSERT_TRUE(QFile::setPermissions(m_root + QStringLiteral("app/helpers"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    // A program file that others may change.
    MakeProgram(m_root + QStringLiteral("app/Lockmere"));
    ASSERT_TRUE(QFile::setPermissions(m_root + QStringLiteral("app/Lockmere"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup));
    EXPECT_EQ(FindProgramFolderFrom(m_root + QStringLiteral("app/helpers/bin")), m_root);
}

TEST(ProgramFolderOfRunningProgram, StartsFromTheExecutablesFolder)
{
    // The test program is not the main program: the search starts beside it and climbs.
    const QString found = FindProgramFolder();
    EXPECT_TRUE(found.endsWith(u'/'));
    EXPECT_TRUE((QCoreApplication::applicationDirPath() + u'/').startsWith(found)) << found.toStdString();
}
