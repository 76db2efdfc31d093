// New vaults: the default names, the name checks, the template copy, the folder's creation
// with its errors, and the save dialog's flow over injected windows.
#include "foundation/uExceptions.h"
#include "foundation/uSettings.h"
#include "shell/uNewVault.h"
#include "tests/support/TestSupport.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uVaultFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::WriteAll;

// The template root and the dialog functions are set through free functions and outlive a test, so
// the fixture sets the root before each test and resets both afterwards. Each test gets its own
// temporary folder, removed with the fixture.
class NewVault : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // path() drops the last part of the template folder, because the root is the folder above
        // it. The creation code adds the format's folder name, such as LM3TKF, to the root itself.
        m_templates = QFileInfo(TKeychainFormat3::TemplateFolder()).path();
        SetVaultTemplateRoot(m_templates);
    }
    void TearDown() override
    {
        SetVaultTemplateRoot({});
        // The injected functions capture locals of the test by reference, so they must not stay
        // installed once the test body has ended.
        SetNewVaultDialogs({}, {});
    }
    QString m_templates;
    QTemporaryDir m_dir;
};

TEST_F(NewVault, DefaultNameSkipsTakenNames)
{
    EXPECT_EQ(DefaultVaultName(m_dir.path(), QStringLiteral(".tervakeychain")),
              QStringLiteral("Lockmere.tervakeychain"));
    // Numbering starts at 2: with the plain name and number 2 taken, the next free name is number
    // 3.
    QDir(m_dir.path()).mkdir(QStringLiteral("Lockmere.tervakeychain"));
    QDir(m_dir.path()).mkdir(QStringLiteral("Lockmere 2.tervakeychain"));
    EXPECT_EQ(DefaultVaultName(m_dir.path(), QStringLiteral(".tervakeychain")),
              QStringLiteral("Lockmere 3.tervakeychain"));
    // Only names with the same extension compete, so the folders made above do not use up the
    // .lmvault name.
    EXPECT_EQ(DefaultVaultName(m_dir.path(), QStringLiteral(".lmvault")), QStringLiteral("Lockmere.lmvault"));
}

TEST_F(NewVault, NameChecks)
{
    TKeychain maker;
    // A real vault is needed here, since two of the cases below depend on it: its own path and a
    // path within it. The returned path carries the extension that "in" lacks.
    const QString vault = CreateVaultFolder(maker, FormatClassOfKind(0), m_dir.filePath(QStringLiteral("in")),
                                            NewSecureStringW(QStringLiteral("pw")));
    // The inner path does not exist and its name is well formed, so only its parent, the vault,
    // can cause the refusal. The characters refused are ones that Windows forbids in file names.
    const struct
    {
        QString path;
        TNameCheck check;
    } cases[] = {
        {m_dir.filePath(QStringLiteral("fresh.tervakeychain")), TNameCheck::Accepted},
        {vault, TNameCheck::Exists},
        {m_dir.filePath(QStringLiteral("a*b")), TNameCheck::Invalid},
        {m_dir.filePath(QStringLiteral("a?b")), TNameCheck::Invalid},
        {m_dir.filePath(QStringLiteral("a|b")), TNameCheck::Invalid},
        {m_dir.filePath(QStringLiteral("a\"b")), TNameCheck::Invalid},
        {vault + QStringLiteral("/inner.tervakeychain"), TNameCheck::InsideVault},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckNewVaultName(c.path), c.check) << c.path.toStdString();
    EXPECT_EQ(NameCheckMessage(TNameCheck::InsideVault),
              QStringLiteral("Cannot create a Lockmere Vault inside another Lockmere Vault."));
}

TEST_F(NewVault, CopyFolderTreeTakesNestedHiddenAndReadOnlyFiles)
{
    const QString source = m_dir.filePath(QStringLiteral("src"));
    WriteAll(source + QStringLiteral("/a.txt"), "a");
    WriteAll(source + QStringLiteral("/.hidden"), "h");
    WriteAll(source + QStringLiteral("/sub/deeper/b.txt"), "b");
    WriteAll(source + QStringLiteral("/sub/ro.txt"), "r");
    // QFile's own copy carries the permissions over, so a read-only template file would give a
    // vault file that cannot be written. The copy has to be made writable.
    QFile::setPermissions(source + QStringLiteral("/sub/ro.txt"), QFile::ReadOwner);
    const QString target = m_dir.filePath(QStringLiteral("dst"));
    // The result counts files only: a.txt, .hidden, b.txt and ro.txt make 4, while the folders sub
    // and deeper add nothing.
    EXPECT_EQ(CopyFolderTree(source, target), 4);
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/.hidden")));
    EXPECT_EQ(test::ReadAll(target + QStringLiteral("/sub/deeper/b.txt")), "b");
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/sub/ro.txt")).isWritable());
    // A missing source is no exception at this level; it returns 0, and the caller has to treat
    // that as a failure.
    EXPECT_EQ(CopyFolderTree(m_dir.filePath(QStringLiteral("missing")), target), 0);
}

// The refusals are tried in turn with the same keychain object: path taken, template folder
// missing, template folder empty. The first call succeeds and supplies the existing path for the
// second.
TEST_F(NewVault, CreateVaultFolderErrors)
{
    TKeychain maker;
    const ISecureStringW password = NewSecureStringW(QStringLiteral("pw"));
    // The extension is added and that path is the one made.
    const QString made = CreateVaultFolder(maker, FormatClassOfKind(LmVaultFormatKind),
                                           m_dir.filePath(QStringLiteral("x")), password);
    EXPECT_EQ(made, m_dir.filePath(QStringLiteral("x.lmvault")));
    EXPECT_EQ(CheckVaultFolder(made, true), vcsUsable);
    // An existing path.
    try {
        (void)CreateVaultFolder(maker, FormatClassOfKind(LmVaultFormatKind), made, password);
        // Without this line a call that throws nothing would let the test pass.
        ADD_FAILURE() << "no error for an existing path";
    } catch (const ELockmere& e) {
        EXPECT_TRUE(e.Message().startsWith(made + QStringLiteral(" exists."))) << e.Message().toStdString();
    }
    // A missing template.
    const QString empty = m_dir.filePath(QStringLiteral("templates"));
    // This template folder exists but holds no file, so it passes the existence check and fails
    // only at the copying step further down.
    QDir().mkpath(empty + QStringLiteral("/LM3TKF"));
    SetVaultTemplateRoot(m_dir.filePath(QStringLiteral("nowhere")));
    try {
        (void)CreateVaultFolder(maker, FormatClassOfKind(0), m_dir.filePath(QStringLiteral("y")), password);
        ADD_FAILURE() << "no error for a missing template";
    } catch (const ELockmere& e) {
        EXPECT_EQ(e.Message(),
                  m_dir.filePath(QStringLiteral("nowhere/LM3TKF")) + QStringLiteral(" does not exist."));
    }
    // The template is missed without leaving a target folder, so the same name stays free.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("y.tervakeychain"))));
    // An empty template: nothing to copy, and nothing left behind.
    SetVaultTemplateRoot(empty);
    try {
        (void)CreateVaultFolder(maker, FormatClassOfKind(0), m_dir.filePath(QStringLiteral("deep/y")),
                                password);
        ADD_FAILURE() << "no error for an empty template";
    } catch (const ELockmere& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot copy Lockmere Vault to ")))
            << e.Message().toStdString();
    }
    // The parent "deep" did not exist before the call either, so the check is made on it and not
    // just on the vault folder in it.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("deep"))));
}

// An empty password makes the creation fail. If the folder stayed, the second attempt with the
// same path would be refused as already existing, and the user could not simply try again.
TEST_F(NewVault, FailedKeysLeaveNoFolderForTheRetry)
{
    TKeychain maker;
    const QString path = m_dir.filePath(QStringLiteral("retry"));
    EXPECT_THROW((void)CreateVaultFolder(maker, FormatClassOfKind(0), path, NewSecureStringW(QString())),
                 ELockmere);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tervakeychain")));
    EXPECT_NO_THROW(
        (void)CreateVaultFolder(maker, FormatClassOfKind(0), path, NewSecureStringW(QStringLiteral("pw"))));
}

TEST_F(NewVault, DialogFlowRefusesTakenNameThenMakesTheSecondFormat)
{
    const QString taken = m_dir.filePath(QStringLiteral("taken.lmvault"));
    // A plain empty folder is enough to make the name taken; it need not be a vault.
    QDir().mkpath(taken);
    QStringList shown;
    QStringList errors;
    // Each answer is a path and the number of the chosen file filter, counted from 1, so 2 picks
    // the second format. The queue first offers the taken name and then a free one.
    QList<TNewVaultChoice> answers{{taken, 2}, {m_dir.filePath(QStringLiteral("mine.lmvault")), 2}};
    SetNewVaultDialogs(
        [&](QWidget*, const QString&, const QString&, const QString& name, const QStringList& filters) {
            shown << name;
            EXPECT_EQ(filters.size(), 2);
            EXPECT_EQ(filters.value(0), QStringLiteral("Lockmere Vault (*.tervakeychain)"));
            // Once the queue is empty a default choice is returned, which the flow reads as a
            // cancelled dialog. The last check of this test relies on it.
            return answers.isEmpty() ? TNewVaultChoice{} : answers.takeFirst();
        },
        [](QWidget*, bool cloud) {
            // The password window is told which kind of vault is being made; the second filter is
            // the cloud format.
            EXPECT_TRUE(cloud);
            return NewSecureStringW(QStringLiteral("chosen"));
        },
        [&](QWidget*, const QString& text) { errors << text; });
    TKeychain vault;
    ISecureStringW password;
    // Asserted rather than expected, because the password is dereferenced below and is set only on
    // success.
    ASSERT_TRUE(PromptNewVault(nullptr, QStringLiteral("New"), vault, password));
    // One error and two dialogs show that the refusal leads back to the name dialog instead of
    // ending the flow.
    EXPECT_EQ(errors, QStringList{QStringLiteral("A Lockmere Vault with this name already exists.")});
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(password->Text(), QStringLiteral("chosen"));
    const QString made = m_dir.filePath(QStringLiteral("mine.lmvault"));
    // A successful prompt also stores the new path as the vault location in the settings.
    EXPECT_EQ(ReadSettingString(siLocation), made);
    EXPECT_TRUE(IsCloudKeychainFolder(made));
    // Cancelling makes nothing.
    EXPECT_FALSE(PromptNewVault(nullptr, QStringLiteral("New"), vault, password));
}

// The name is valid and the first format is chosen, so the null password alone stops the flow. It
// must be asked for before anything is written to disk.
TEST_F(NewVault, CancelledPasswordMakesNothing)
{
    SetNewVaultDialogs(
        [&](QWidget*, const QString&, const QString&, const QString&, const QStringList&) {
            return TNewVaultChoice{m_dir.filePath(QStringLiteral("p")), 1};
        },
        [](QWidget*, bool) { return ISecureStringW(); });
    TKeychain vault;
    EXPECT_FALSE(CreateNewVault(nullptr, QStringLiteral("New"), vault));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("p.tervakeychain"))));
}

} // namespace
} // namespace lm
