// The welcome window's three ways to a vault and the Dropbox prompt's check box.
#include "foundation/uExceptions.h"
#include "foundation/uSettings.h"
#include "shell/fDropboxDetected.h"
#include "shell/fWelcome.h"
#include "shell/uIntegrationApi.h"
#include "shell/uNewVault.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uVaultFolder.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Drives the welcome window by calling its click handlers directly. The fixture replaces the
// window's error and folder-picking callbacks, so messages land in a list and folder answers come
// from a queue. Each test then reads the outcome from the modal result, the messages or the stored
// vault location. The last tests check the fixed look of the window and a prompt whose check box
// is tied to a setting.
class Welcome : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // QFileInfo::path() gives the parent, so the root is the folder that holds the format's
        // template folder.
        SetVaultTemplateRoot(QFileInfo(TKeychainFormat3::TemplateFolder()).path());
        WriteSettingString(siLocation, QString());
        m_form.ReportError = [this](QWidget*, const QString& text) { m_errors << text; };
        m_form.PickFolder = [this](QWidget*, const QString&, const QString&) {
            // An empty queue answers with an empty path, which is how a cancelled picker looks to
            // the window.
            return m_picks.isEmpty() ? QString() : m_picks.takeFirst();
        };
    }
    void TearDown() override { SetVaultTemplateRoot({}); }

    QString MakeVault(const QString& name)
    {
        TKeychain maker;
        return CreateVaultFolder(maker, FormatClassOfKind(0), m_dir.filePath(name),
                                 NewSecureStringW(QStringLiteral("pw")));
    }

    QTemporaryDir m_dir;
    TFrmLmWelcome m_form;
    QStringList m_errors;
    QStringList m_picks;
};

TEST_F(Welcome, OpenExistingCancelStaysWithoutMessage)
{
    m_form.OpenExistingClick();
    EXPECT_TRUE(m_errors.isEmpty());
    EXPECT_NE(m_form.ModalResult(), mrOk);
}

TEST_F(Welcome, OpenExistingReportsEachRefusalThenTakesAValidVault)
{
    const QString missing = m_dir.filePath(QStringLiteral("gone.tervakeychain"));
    const QString readOnly = MakeVault(QStringLiteral("ro"));
    // A directory made under the marker's name is enough to have this vault refused as read-only,
    // with no change to file permissions.
    QDir().mkpath(readOnly + VaultDataFolder(0) + QLatin1String(kVaultWriteMarker));
    const QString valid = MakeVault(QStringLiteral("ok"));
    // A single click uses up all three answers: the first two are refused with a message and lead
    // to another pick, and the third is accepted and stored as the location.
    m_picks = {missing, readOnly, valid};
    m_form.OpenExistingClick();
    ASSERT_EQ(m_errors.size(), 2);
    EXPECT_EQ(m_errors[0], missing + QStringLiteral(" does not exist."));
    EXPECT_EQ(m_errors[1], QStringLiteral("\"%1\" is read-only.").arg(readOnly));
    EXPECT_EQ(m_form.ModalResult(), mrOk);
    EXPECT_EQ(ReadSettingString(siLocation), valid);
}

TEST_F(Welcome, CreateNewClosesOnlyWhenMade)
{
    m_form.CreateVault = [](QWidget*, const QString& title, TKeychain&) {
        EXPECT_EQ(title, QStringLiteral("Create new Lockmere Vault"));
        return false;
    };
    m_form.CreateNewClick();
    EXPECT_NE(m_form.ModalResult(), mrOk);
    // An exception from the callback must end as a reported message, with the window left open,
    // and not escape the click handler.
    m_form.CreateVault = [](QWidget*, const QString&, TKeychain&) -> bool {
        throw ELockmere(QStringLiteral("no"));
    };
    m_form.CreateNewClick();
    EXPECT_EQ(m_errors, QStringList{QStringLiteral("no")});
    EXPECT_NE(m_form.ModalResult(), mrOk);
    m_form.CreateVault = [](QWidget*, const QString&, TKeychain&) { return true; };
    m_form.CreateNewClick();
    EXPECT_EQ(m_form.ModalResult(), mrOk);
}

class TRestoreServices : public TNullShellIntegration
{
  public:
    bool ShowRestoreBackup(QWidget*) override { return Answer; }
    bool Answer = false;
};

TEST_F(Welcome, RestoreClosesOnlyAfterARestore)
{
    auto services = std::make_unique<TRestoreServices>();
    // The raw pointer is taken before the move empties the unique_ptr, so that the answer can
    // still be changed between the two clicks.
    TRestoreServices* restore = services.get();
    SetShellIntegration(std::move(services));
    m_form.RestoreBackupClick();
    EXPECT_NE(m_form.ModalResult(), mrOk);
    restore->Answer = true;
    m_form.RestoreBackupClick();
    EXPECT_EQ(m_form.ModalResult(), mrOk);
    SetShellIntegration(nullptr);
}

TEST(WelcomeWindow, DesignedLook)
{
    TFrmLmWelcome form;
    EXPECT_EQ(form.size(), QSize(550, 473));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form.btnCreateNew->text(), QStringLiteral("I am new to Lockmere"));
    EXPECT_EQ(form.btnRestoreBackup->text(), QStringLiteral("Restore Lockmere Vault from Backup..."));
}

TEST(DropboxPrompt, CheckBoxWritesTheSettingAtOnce)
{
    WriteSettingBool(siAskForDropbox, true);
    TFrmDropboxDetected prompt;
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("Lockmere Vault has been detected in your Dropbox"));
    prompt.chkAgain->click();
    EXPECT_FALSE(ReadSettingBool(siAskForDropbox));
    // Closing with No must leave alone what the check box has already written.
    prompt.btnNo->click();
    EXPECT_EQ(prompt.ModalResult(), mrNo);
    EXPECT_FALSE(ReadSettingBool(siAskForDropbox));
    // The second click toggles the box back, so the setting follows it in both directions.
    prompt.chkAgain->click();
    EXPECT_TRUE(ReadSettingBool(siAskForDropbox));
}

} // namespace
} // namespace lm
