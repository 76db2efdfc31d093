/*
 * Checks the trust in signed files, the names of their signers, and the rule for which programs
 * belong to our own build. A script fills a temporary folder with fixtures, and the trust anchors
 * point at its ca.pem for the length of one test. Two tests go from a file to its signer name and
 * compare names. The third hands the names to IsOwnBuildProgram directly, so that a test program
 * without a signer can cover signed builds too.
 */
#include "foundation/uCodeSign.h"
#include "platform/win/WinTrust.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

using namespace lm;

namespace {

// Signed fixtures made with the openssl command, trusted through the anchors the test names.
class CodeSign : public ::testing::Test
{
  protected:
    // A failed assertion here skips the test body, but TearDown still runs and resets the anchors.
    void SetUp() override
    {
        QProcess make;
        make.start("bash", {test::ScriptPath("make-signing-fixtures"), m_dir.path()});
        ASSERT_TRUE(make.waitForFinished(60000));
        ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().constData();
        SetTrustAnchorsPath(m_dir.filePath("ca.pem"));
    }
    // The anchors outlive the fixture object, so they are reset before m_dir removes the folder
    // they point into.
    void TearDown() override { SetTrustAnchorsPath({}); }
    QString Path(const char* name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(CodeSign, SignerMustBeTrustedAndMatchExactly)
{
    // Names must agree to the letter: another case or one trailing blank is enough for a no. An
    // empty expected name is refused as well, even for the unsigned file, whose signer name is
    // empty.
    struct Case
    {
        const char* file;
        const char* expected;
        bool signedBy;
    } cases[] = {
        {"good", "Tervalon Test", true},
        {"good", "tervalon test", false},
        {"good", "Tervalon Test ", false},
        {"good", "", false},
        {"impostor-signed", "Tervalon Test", false},
        {"altered", "Tervalon Test", false},
        {"unsigned", "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.file) + " / " + k.expected);
        EXPECT_EQ(IsFileSignedBy(Path(k.file), QString::fromUtf8(k.expected)), k.signedBy);
    }
    EXPECT_TRUE(VerifyFileTrust(Path("good")));
    EXPECT_EQ(GetFileSignerName(Path("good")), "Tervalon Test");
    EXPECT_FALSE(VerifyFileTrust(Path("impostor-signed")));
    // A signature that does not lead to the anchors yields no name, so callers cannot mistake it
    // for a signer.
    EXPECT_EQ(GetFileSignerName(Path("impostor-signed")), QString());
}

TEST_F(CodeSign, ProgramsWithoutASignerAreNeverTheSameSigner)
{
    // Both names are empty. Comparing them as plain text would make any two unsigned programs the
    // same signer.
    const QString unsignedA = GetFileSignerName(Path("unsigned"));
    const QString unsignedB = GetProcessSignerName(QCoreApplication::applicationPid());
    EXPECT_FALSE(IsSameSigner(unsignedA, unsignedB));
    EXPECT_FALSE(IsSameSigner(GetFileSignerName(Path("good")), unsignedB));
    EXPECT_FALSE(IsSameSigner(GetFileSignerName(Path("good")), GetFileSignerName(Path("other-signed"))));
    EXPECT_TRUE(IsSameSigner(GetFileSignerName(Path("good")), GetFileSignerName(Path("empty"))));
}

// Our own build's programs: by the signer when we carry one, else by where the file lies and who
// may change it.
TEST_F(CodeSign, OwnBuildProgramsAreTheSignersOrTheFilesBesideUs)
{
    const QString folder = Path("bin");
    const QString elsewhere = Path("other");
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
    const auto make = [](const QString& path, QFile::Permissions permissions) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // Set after the file is written, because permissions given at creation would pass through
        // the umask.
        ASSERT_TRUE(QFile::setPermissions(path, permissions));
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    make(folder + "/TervaLmLogin", owner | QFile::ReadOther | QFile::ExeOther);
    make(folder + "/GroupWritable", owner | QFile::WriteGroup);
    make(folder + "/OthersWritable", owner | QFile::WriteOther);
    make(elsewhere + "/TervaLmLogin", owner);
    // The link lies in the folder while its target does not, which tells a check of the link's own
    // place from one of the real file.
    ASSERT_TRUE(QFile::link(elsewhere + "/TervaLmLogin", folder + "/Linked"));

    struct Case
    {
        QString path;
        QString signer;
        QString ownSigner;
        bool own;
    } cases[] = {
        // A build that is not signed.
        {folder + "/TervaLmLogin", {}, {}, true},
        {folder + "/../bin/TervaLmLogin", {}, {}, true},
        {folder + "/GroupWritable", {}, {}, false},
        {folder + "/OthersWritable", {}, {}, false},
        {elsewhere + "/TervaLmLogin", {}, {}, false},
        {folder + "/Linked", {}, {}, false},
        {folder + "/Missing", {}, {}, false},
        {folder, {}, {}, false},
        // A signed build: the signer alone decides, wherever the file is.
        {elsewhere + "/TervaLmLogin", "Tervalon Test", "Tervalon Test", true},
        {folder + "/TervaLmLogin", {}, "Tervalon Test", false},
        {folder + "/TervaLmLogin", "Other Signer", "Tervalon Test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " / " + c.ownSigner.toStdString());
        EXPECT_EQ(IsOwnBuildProgram(c.path, c.signer, c.ownSigner, folder), c.own);
    }
    // This test program carries no signer; the files beside it are its build's.
    EXPECT_EQ(OwnSignerName(), QString());
    // The short form is given neither our signer nor our folder and has to find both for the
    // running program.
    EXPECT_TRUE(IsOwnBuildProgram(QCoreApplication::applicationFilePath(), {}));
    EXPECT_FALSE(IsOwnBuildProgram(elsewhere + "/TervaLmLogin", {}));
}
