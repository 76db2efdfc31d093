// File > Restore from Backup > Replace Current in the real main window with the installed
// integration services, over a real vault: the backup picked in the file dialog, the restore
// question and the safety-backup question answered as a user answers them; what the window
// shows and what the folders hold afterwards.
#include "integration/uBackup.h"
#include "tests/integration/AutoLockWindow.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace lm {
namespace {

const QString kBackupOnly = QStringLiteral("Only in the backup");

class RestoreRoad : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedDocuments = qgetenv("XDG_DOCUMENTS_DIR");
        qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("documents"))));
        m_backups = m_dir.filePath(QStringLiteral("backups"));
        ASSERT_TRUE(QDir().mkpath(m_backups));
        WriteSettingString(siBackupPath, m_backups);
        MakeBackup();
        m_window = std::make_unique<test::TAutoLockWindow>(false, false, false, Extension());
        ASSERT_TRUE(m_window->Made);
        ASSERT_TRUE(m_window->Unlock());
        m_vaultFolder = m_window->Main->Vault().Path();
        m_before = Files(m_vaultFolder);
    }
    void TearDown() override
    {
        QFile::setPermissions(m_backups,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_window.reset();
        qputenv("XDG_DOCUMENTS_DIR", m_savedDocuments);
    }

    QString Extension() const { return QLatin1String(GetParam()); }

    // A backup, by the program's own backup, of another vault that holds one login more.
    void MakeBackup()
    {
        const QString other = m_dir.filePath(QStringLiteral("Other") + Extension());
        ASSERT_TRUE(test::MakeTestVault(other, test::TAutoLockWindow::Password, 1));
        ASSERT_FALSE(test::AddTestLogin(other, test::TAutoLockWindow::Password, kBackupOnly).isEmpty());
        ASSERT_TRUE(RunBackupAndWait(other, kBackupModeZip));
        const QStringList made = QDir(m_backups).entryList(QDir::Files);
        ASSERT_EQ(made.size(), 1);
        m_backup = m_dir.filePath(made.front());
        ASSERT_TRUE(QFile::rename(QDir(m_backups).filePath(made.front()), m_backup));
        QDir(other).removeRecursively();
    }

    // Every file below `folder`, by its path inside, with its bytes.
    static QMap<QString, QByteArray> Files(const QString& folder)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            files.insert(path.mid(folder.size()), file.open(QIODevice::ReadOnly) ? file.readAll() : "?");
        }
        return files;
    }
    // The entries beside the vault folder, and the documents folder's, hidden ones too.
    QStringList Beside() const
    {
        return QDir(QFileInfo(m_vaultFolder).path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList Restored() const
    {
        return QDir(m_dir.filePath(QStringLiteral("documents/Lockmere")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Restore from Backup > Replace Current, answering the safety-backup question with
    // `safetyAnswer` when it comes; a lock arrives instead of the answer to the window named
    // `lockDuring`. The texts of the safety-backup questions shown.
    QStringList ReplaceCurrent(QMessageBox::StandardButton safetyAnswer, const QString& lockDuring = {})
    {
        QStringList told;
        const auto step = [this, lockDuring](const QString& name, const std::function<void(QWidget&)>& act) {
            return test::TModalDriver::TStep{name, [this, lockDuring, act](QWidget& w) {
                                                 if (w.objectName() == lockDuring)
                                                     m_window->Main->Vault().Lock(lcAnimate | lcFromAgent);
                                                 else
                                                     act(w);
                                             }};
        };
        std::vector<test::TModalDriver::TStep> steps;
        steps.push_back(step(QStringLiteral("QFileDialog"), [this](QWidget& w) {
            auto* name = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(m_backup);
            QTest::keyClick(name, Qt::Key_Return);
        }));
        steps.push_back(step(QStringLiteral("FrmRestoreBackup"), [](QWidget& w) {
            test::SaveShot(w, QStringLiteral("restore-question"));
            test::ClickButton(w, "btnReplace");
        }));
        if (safetyAnswer != QMessageBox::NoButton)
            steps.push_back(step(QStringLiteral("MsgNoSafetyBackup"), [&told, safetyAnswer](QWidget& w) {
                test::SaveShot(w, QStringLiteral("restore-no-safety-backup"));
                auto& box = static_cast<QMessageBox&>(w);
                told << box.text();
                box.button(safetyAnswer)->click();
            }));
        test::TModalDriver driver(std::move(steps), 30000);
        m_window->Main->Action(QStringLiteral("actRestoreBackup"))->trigger();
        EXPECT_EQ(driver.Done(), lockDuring.isEmpty() || lockDuring == QStringLiteral("MsgNoSafetyBackup"));
        return told;
    }

    QTemporaryDir m_dir;
    QByteArray m_savedDocuments;
    QString m_backups;
    QString m_backup;
    std::unique_ptr<test::TAutoLockWindow> m_window;
    QString m_vaultFolder;
    QMap<QString, QByteArray> m_before;
};

// With a backup folder to write to, the safety backup is made without a question, and the
// vault is the backup's once unlocked again.
TEST_P(RestoreRoad, ReplacesTheVaultAfterItsSafetyBackup)
{
    EXPECT_TRUE(ReplaceCurrent(QMessageBox::NoButton).isEmpty());
    const QStringList safety = QDir(m_backups).entryList(QDir::Files);
    ASSERT_EQ(safety.size(), 1);
    EXPECT_TRUE(safety.front().startsWith(QStringLiteral("AutoLock "))) << safety.front().toStdString();
    EXPECT_TRUE(safety.front().contains(QStringLiteral("(1 items)"))) << safety.front().toStdString();

    // The user sees the vault locked, and the backup's logins once it is unlocked.
    EXPECT_TRUE(m_window->ShowsLocked());
    EXPECT_TRUE(test::WaitUntil([&] { return !m_window->Main->Login()->Animating(); }));
    test::SaveShot(*m_window->Main, QStringLiteral("restore-replaced-locked"));
    ASSERT_TRUE(m_window->Unlock());
    EXPECT_TRUE(test::WaitUntil([&] { return test::ListedTitles(*m_window->Main).contains(kBackupOnly); }));
    EXPECT_TRUE(test::WaitUntil([&] { return !m_window->Main->Login()->isVisible(); }));
    test::SaveShot(*m_window->Main, QStringLiteral("restore-replaced-unlocked"));
    EXPECT_NE(Files(m_vaultFolder), m_before);
    // Nothing left beside the vault or where the backup was unpacked.
    EXPECT_EQ(Beside(), QStringList{QFileInfo(m_vaultFolder).fileName()});
    EXPECT_TRUE(Restored().filter(Extension()).isEmpty()) << Restored().join(u' ').toStdString();
}

// No safety backup can be made (a backup folder the user may not write): the user is asked;
// No leaves the vault as it was, Yes replaces it.
TEST_P(RestoreRoad, AsksBeforeReplacingWithoutASafetyBackup)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes any folder";
    ASSERT_TRUE(QFile::setPermissions(m_backups, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    const QStringList refused = ReplaceCurrent(QMessageBox::No);
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused.front().contains(
        QStringLiteral("No safety backup could be made before the restore replaces your vault. Go on without "
                       "one?")))
        << refused.front().toStdString();
    EXPECT_FALSE(m_window->Main->Vault().IsLocked());
    EXPECT_EQ(Files(m_vaultFolder), m_before);
    EXPECT_FALSE(test::ListedTitles(*m_window->Main).contains(kBackupOnly));
    EXPECT_TRUE(Restored().filter(Extension()).isEmpty());

    EXPECT_EQ(ReplaceCurrent(QMessageBox::Yes).size(), 1);
    EXPECT_TRUE(QDir(m_backups).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(m_window->ShowsLocked());
    ASSERT_TRUE(m_window->Unlock());
    EXPECT_TRUE(test::WaitUntil([&] { return test::ListedTitles(*m_window->Main).contains(kBackupOnly); }));
    EXPECT_EQ(Beside(), QStringList{QFileInfo(m_vaultFolder).fileName()});
}

// A lock that arrives while the restore or the safety-backup question waits ends the restore
// there: the questions close, and the vault stays as it was.
TEST_P(RestoreRoad, ALockWhileAQuestionWaitsEndsTheRestore)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes any folder";
    for (const char* during : {"FrmRestoreBackup", "MsgNoSafetyBackup"}) {
        SCOPED_TRACE(during);
        ASSERT_TRUE(QFile::setPermissions(m_backups, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        ReplaceCurrent(QMessageBox::Yes, QLatin1String(during));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(m_window->ShowsLocked());
        EXPECT_EQ(Files(m_vaultFolder), m_before);
        EXPECT_TRUE(Restored().filter(Extension()).isEmpty());
        ASSERT_TRUE(m_window->Unlock());
        EXPECT_FALSE(test::ListedTitles(*m_window->Main).contains(kBackupOnly));
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, RestoreRoad, ::testing::Values(".lmvault", ".tervakeychain"),
                         [](const auto& info) { return std::string(info.param + 1); });

} // namespace
} // namespace lm
