#include "foundation/uCodeSign.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

using namespace lm;

namespace {

// Signed fixtures made with the openssl command, trusted through LM_TRUST_ANCHORS.
class CodeSign : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        QProcess make;
        make.start("bash", {test::ScriptPath("make-signing-fixtures"), m_dir.path()});
        ASSERT_TRUE(make.waitForFinished(60000));
        ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().constData();
        m_saved = qgetenv("LM_TRUST_ANCHORS");
        qputenv("LM_TRUST_ANCHORS", QFile::encodeName(m_dir.filePath("ca.pem")));
    }
    void TearDown() override { qputenv("LM_TRUST_ANCHORS", m_saved); }
    QString Path(const char* name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QByteArray m_saved;
};

} // namespace

TEST_F(CodeSign, SignerMustBeTrustedAndMatchExactly)
{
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
    EXPECT_EQ(GetFileSignerName(Path("impostor-signed")), QString());
}

TEST_F(CodeSign, ProgramsWithoutASignerAreNeverTheSameSigner)
{
    const QString unsignedA = GetFileSignerName(Path("unsigned"));
    const QString unsignedB = GetProcessSignerName(QCoreApplication::applicationPid());
    EXPECT_FALSE(IsSameSigner(unsignedA, unsignedB));
    EXPECT_FALSE(IsSameSigner(GetFileSignerName(Path("good")), unsignedB));
    EXPECT_FALSE(IsSameSigner(GetFileSignerName(Path("good")), GetFileSignerName(Path("other-signed"))));
    EXPECT_TRUE(IsSameSigner(GetFileSignerName(Path("good")), GetFileSignerName(Path("empty"))));
}
