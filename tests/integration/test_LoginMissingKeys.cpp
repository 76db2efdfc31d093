// The real main window over a tervakeychain vault whose keys file went missing: the unlock opens
// the vault from the keys list beside it, or names the file it lacks; never the folder, which is
// there.
#include "integration/uIntegration.h"
#include "shell/fMain.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/MainWindowDriver.h"
#include "ui/uEdit.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace lm {
namespace {

const QString kPassword = QStringLiteral("correct horse");

class LoginMissingKeys : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (const TSettingIndex off : {siSounds, siTrayIcon, siGlobalUnlock, siWatchDataDir, siAutoLock})
            WriteSettingBool(off, false);
        m_folder = m_dir.filePath(QStringLiteral("V.tervakeychain"));
        ASSERT_TRUE(test::MakeTestVault(m_folder, kPassword, 1));
        m_keys = m_folder + VaultKeysFilePath(0);
        ASSERT_TRUE(QFile::exists(m_keys));
        ASSERT_TRUE(QFile::remove(m_keys));
        WriteSettingString(siLocation, m_folder, true);
        InstallIntegrationServices(TProgramRole::MainProgram);
    }
    void TearDown() override
    {
        m_main.reset();
        SetShellIntegration(nullptr);
    }

    // Types the password into the window's unlock frame; what an error window said, if one came.
    QString Unlock()
    {
        QString told;
        test::TModalDriver driver({{QStringLiteral("QDialog"),
                                    [&told](QWidget& w) {
                                        if (auto* error = w.findChild<QLabel*>(QStringLiteral("lblError")))
                                            told = error->text();
                                        if (auto* ok = w.findChild<QPushButton*>(QStringLiteral("btnOK")))
                                            ok->click();
                                    }}},
                                  20000);
        auto* edit = m_main->findChild<TTntEdit*>(QStringLiteral("edtPassword"));
        EXPECT_NE(edit, nullptr);
        if (!edit)
            return {};
        edit->setFocus();
        QTest::keyClicks(edit, kPassword);
        QTest::keyClick(edit, Qt::Key_Return);
        // No error window comes when the vault opens: the driver is done only with one.
        test::WaitUntil([&] { return driver.Done() || !m_main->Vault().IsLocked(); }, 20000);
        return told;
    }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_keys;
    std::unique_ptr<TFrmLmMain> m_main;
};

// The keys list beside it makes the keys file again: the typed password opens and unlocks it.
TEST_F(LoginMissingKeys, TheUnlockOpensTheVaultFromItsKeysList)
{
    ASSERT_TRUE(QFile::exists(m_folder + QStringLiteral("/data/default/lockmere.keys")));
    m_main = std::make_unique<TFrmLmMain>();
    m_main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
    EXPECT_EQ(Unlock(), QString());
    EXPECT_TRUE(QFile::exists(m_keys));
    EXPECT_FALSE(m_main->Vault().IsLocked());
    EXPECT_EQ(m_main->Vault().Path(), m_folder);
}

// Without the keys list either, the window names the keys file.
TEST_F(LoginMissingKeys, WithoutTheKeysListTheKeysFileIsNamed)
{
    QFile::remove(m_folder + QStringLiteral("/data/default/lockmere.keys"));
    m_main = std::make_unique<TFrmLmMain>();
    m_main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
    const QString told = Unlock();
    EXPECT_TRUE(told.contains(QStringLiteral("encryptionKeys.js"))) << told.toStdString();
    EXPECT_FALSE(told.contains(u'"' + m_folder + QStringLiteral("\" does not exist"))) << told.toStdString();
    EXPECT_TRUE(m_main->Vault().IsLocked());
}

} // namespace
} // namespace lm
