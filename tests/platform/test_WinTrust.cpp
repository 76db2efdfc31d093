#include "platform/win/WinTrust.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

using namespace lm;

namespace {

int RunTool(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A test CA, signers and signed files, made once with the openssl command.
class WinTrust : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        ASSERT_EQ(RunTool("bash", {test::ScriptPath("make-signing-fixtures"), s_dir->path()}), 0);
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static QString Path(const QString& name) { return s_dir->filePath(name); }
    static QString Anchors() { return Path("ca.pem"); }

    // The openssl command's own verdict on the same signature, for the chain and the bytes.
    static bool OpensslAccepts(const QString& name)
    {
        return RunTool("openssl",
                       {"cms", "-verify", "-binary", "-inform", "DER", "-in", Path(name + ".sig"), "-content",
                        Path(name), "-CAfile", Anchors(), "-purpose", "any", "-out", "/dev/null"}) == 0;
    }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
};

} // namespace

TEST_F(WinTrust, OnlyAnIntactFileSignedUnderTheAnchorsHasASigner)
{
    struct Case
    {
        const char* file;
        const char* signer; // empty: no trusted signer
        bool openssl;       // what `openssl cms -verify` says of the chain and bytes
    } cases[] = {
        {"good", "Tervalon Test", true},
        {"empty", "Tervalon Test", true},
        {"other-signed", "Other Signer", true},
        {"altered", "", false},         // one byte changed after signing
        {"copied", "", false},          // a good signature copied onto another file
        {"impostor-signed", "", false}, // self-signed, same subject name
        {"garbage", "", false},
        {"tls-signed", "", true},  // chains to the CA, but not a code-signing certificate
        {"two-signers", "", true}, // one signer only
        {"embedded", "", true},    // carries its content instead of standing beside it
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        const TFileTrust trust = VerifyFileSignature(Path(k.file), Anchors());
        EXPECT_EQ(trust.trusted, *k.signer != 0);
        EXPECT_EQ(trust.signerName, QString::fromUtf8(k.signer));
        EXPECT_EQ(OpensslAccepts(k.file), k.openssl);
    }
    EXPECT_FALSE(VerifyFileSignature(Path("unsigned"), Anchors()).trusted);
    EXPECT_FALSE(VerifyFileSignature(Path("missing"), Anchors()).trusted);
    // A signature on the way in, but no file.
    EXPECT_FALSE(VerifyFileSignature(Path("missing"), Path("good.sig"), Anchors()).trusted);
}

TEST_F(WinTrust, TrustComesFromTheConfiguredAnchorsAlone)
{
    EXPECT_FALSE(VerifyFileSignature(Path("good"), QString()).trusted);
    EXPECT_FALSE(VerifyFileSignature(Path("good"), Path("no-such-anchors.pem")).trusted);
    EXPECT_FALSE(VerifyFileSignature(Path("good"), Path("unsigned")).trusted); // not certificates

    // Other anchors trust other signers.
    EXPECT_FALSE(VerifyFileSignature(Path("good"), Path("impostor.pem")).trusted);
    EXPECT_EQ(VerifyFileSignature(Path("impostor-signed"), Path("impostor.pem")).signerName, "Tervalon Test");

    // A folder of hashed certificate names serves as well as a file.
    const QString folder = Path("anchors");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(Anchors(), folder + "/ca.pem"));
    ASSERT_EQ(RunTool("openssl", {"rehash", folder}), 0);
    EXPECT_TRUE(VerifyFileSignature(Path("good"), folder).trusted);

    // Named by the process, they count; given back, the install's count again.
    SetTrustAnchorsPath(Anchors());
    EXPECT_TRUE(VerifyFileSignature(Path("good")).trusted);
    SetTrustAnchorsPath({});
}

// The anchors come from the install: beside the programs, else under the prefix, and only from
// a file that no one but root or its owner may change; never from the environment.
TEST_F(WinTrust, AnchorsAreReadFromTheInstall)
{
    const QString prefix = Path("prefix");
    const QString bin = prefix + "/bin";
    const QString share = prefix + "/share/lockmere";
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(share));
    const QString beside = bin + "/trust-anchors.pem";
    const QString shared = share + "/trust-anchors.pem";
    EXPECT_EQ(TrustAnchorsPathFor(bin), QString());
    ASSERT_TRUE(QFile::copy(Anchors(), shared));
    QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    EXPECT_EQ(TrustAnchorsPathFor(bin), shared);
    ASSERT_TRUE(QFile::copy(Anchors(), beside));
    QFile::setPermissions(beside, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(TrustAnchorsPathFor(bin), beside);
    // One that others may change is passed over.
    QFile::setPermissions(beside, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup);
    EXPECT_EQ(TrustAnchorsPathFor(bin), shared);
    QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther);
    EXPECT_EQ(TrustAnchorsPathFor(bin), QString());

    // The environment names nothing: this test program has no anchors beside it.
    const QByteArray saved = qgetenv("LM_TRUST_ANCHORS");
    qputenv("LM_TRUST_ANCHORS", QFile::encodeName(Anchors()));
    EXPECT_NE(TrustAnchorsPath(), Anchors());
    EXPECT_FALSE(VerifyFileSignature(Path("good")).trusted);
    qputenv("LM_TRUST_ANCHORS", saved);
}

TEST_F(WinTrust, ARunningProgramIsCheckedByItsImage)
{
    const QString program = Path("signed-sleep");
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    ASSERT_EQ(RunTool("openssl", {"cms", "-sign", "-binary", "-in", program, "-signer", Path("signer.pem"),
                                  "-inkey", Path("signer.key"), "-outform", "DER", "-out", program + ".sig"}),
              0);
    QProcess running;
    running.start(program, {"30"});
    ASSERT_TRUE(running.waitForStarted());
    EXPECT_EQ(VerifyProcessSignature(running.processId(), Anchors()).signerName, "Tervalon Test");
    running.kill();
    running.waitForFinished();

    // This test program carries no signature.
    EXPECT_FALSE(VerifyProcessSignature(QCoreApplication::applicationPid(), Anchors()).trusted);
    EXPECT_FALSE(VerifyProcessSignature(0, Anchors()).trusted);
}

TEST_F(WinTrust, SignProgramsScriptSignsOnlyWhenGivenAKey)
{
    const QString script = test::ScriptPath("../../scripts/sign-programs");
    const QString folder = Path("bin");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(Path("copied"), folder + "/TervaLmAgent"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LM_SIGN_KEY");
    env.remove("LM_SIGN_CERT");
    EXPECT_EQ(RunTool("bash", {script, folder}, env), 0);
    EXPECT_FALSE(QFile::exists(folder + "/TervaLmAgent.sig"));

    env.insert("LM_SIGN_KEY", Path("signer.key"));
    env.insert("LM_SIGN_CERT", Path("signer.pem"));
    EXPECT_EQ(RunTool("bash", {script, folder}, env), 0);
    EXPECT_EQ(VerifyFileSignature(folder + "/TervaLmAgent", Anchors()).signerName, "Tervalon Test");
    // The install's own anchors, the signing certificate, are left beside the programs.
    EXPECT_EQ(TrustAnchorsPathFor(folder), folder + "/trust-anchors.pem");
    EXPECT_EQ(VerifyFileSignature(folder + "/TervaLmAgent", TrustAnchorsPathFor(folder)).signerName,
              "Tervalon Test");
    EXPECT_FALSE(VerifyFileSignature(Path("impostor-signed"), TrustAnchorsPathFor(folder)).trusted);
}
