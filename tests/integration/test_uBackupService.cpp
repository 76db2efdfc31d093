// The shell's side: the backup target's messages, and the restore that picks a backup (with
// its two error boxes), unpacks it into a new vault folder and makes that the vault.
#include "integration/uBackupService.h"

#include "integration/uBackup.h"
#include "integration/uBackupFiles.h"
#include "integration/uRestore.h"
#include "shell/fErrorDlg.h"
#include "tests/integration/BackupTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace lm {
namespace {

// Runs the backup service and the restore as a user meets them, through messages, file picker,
// error boxes and the stored vault location. SetUp points the documents folder at the fixture's
// own, so that a restored vault lands there. The restore is modal, so the test has to prepare both
// sides before calling it: a function that stands in for the file dialog and hands out paths, and
// a timer that reads and closes the error boxes. TearDown takes the dialog function and the
// environment variable back, since both outlive the single test.
class BackupService : public test::TBackupFolders
{
  protected:
    void SetUp() override
    {
        TBackupFolders::SetUp();
        m_savedDocuments = qgetenv("XDG_DOCUMENTS_DIR");
        qputenv("XDG_DOCUMENTS_DIR", m_documents.toLocal8Bit());
    }
    void TearDown() override
    {
        // The installed function refers to local variables of the test, which are gone by now, so
        // it must not stay in place for a later caller.
        SetBackupFileDialog({});
        qputenv("XDG_DOCUMENTS_DIR", m_savedDocuments);
        TBackupFolders::TearDown();
    }

    QByteArray m_savedDocuments;
};

TEST_F(BackupService, ChecksTheTargetWithTheUsersMessages)
{
    TLmBackupService service;
    const QString vault = Path(QStringLiteral("V.lmvault"));
    ASSERT_TRUE(QDir().mkpath(vault));
    // An empty text means that the target can be used; otherwise the text is the message for the
    // user.
    EXPECT_EQ(service.CheckBackupTarget(vault), QString());
    EXPECT_FALSE(service.CheckBackupTarget(Path(QStringLiteral("gone.lmvault"))).isEmpty());
    // A plain file stands where a folder is needed, so "file/below" can neither exist nor be
    // created. This brings out the system's "Not a directory" message checked below.
    test::WriteAll(Path(QStringLiteral("file")), "x");
    WriteSettingString(siBackupPath, Path(QStringLiteral("file/below")));
    const QString told = service.CheckBackupTarget(vault);
    EXPECT_TRUE(told.startsWith(QStringLiteral("Lockmere could not create a backup"))) << told.toStdString();
    EXPECT_TRUE(
        told.contains(u'"' + Path(QStringLiteral("file/below")) + QStringLiteral("\" does not exist")))
        << told.toStdString();
    // The cause as the system gives it, and the refusal kept as the last failure.
    EXPECT_TRUE(told.endsWith(QStringLiteral("The system says: Not a directory."))) << told.toStdString();
    // The stored failure is compared by its end, which leaves room for text in front of the
    // message.
    EXPECT_TRUE(LastBackupFailure().endsWith(told)) << LastBackupFailure().toStdString();
}

TEST_F(BackupService, RestoresAPickedBackupAsTheNewVault)
{
    const QString vault = Path(QStringLiteral("Home.lmvault"));
    test::MakeLmVault(vault, 4);
    ASSERT_TRUE(RunBackupAndWait(vault, kBackupModeZip));
    const QString backup = ListVaultBackups(m_backups, vault).value(0);
    test::WriteAll(Path(QStringLiteral("notes.txt")), "no backup");

    // Picked from front to back: a missing file, a file that is no backup, then the real one. Each
    // of the first two must bring an error box and then the picker again. Once the list is empty
    // the picker returns an empty path, which counts as Cancel in the last call.
    QStringList offered{Path(QStringLiteral("missing.lmvault_zip")), Path(QStringLiteral("notes.txt")),
                        backup};
    QStringList folders;
    SetBackupFileDialog([&](QWidget*, const QString& title, const QString& folder, const QString&) {
        EXPECT_EQ(title, QStringLiteral("Open Lockmere Vault Backup"));
        folders.append(folder);
        return offered.isEmpty() ? QString() : offered.takeFirst();
    });
    QStringList errors;
    // An error box runs its own event loop and holds up ShowRestoreBackup until it is closed. The
    // timer still fires inside that loop, notes the text and then clicks OK; without it the test
    // would hang at the first box.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&errors] {
        if (auto* dialog = qobject_cast<TFrmErrorDlg*>(QApplication::activeModalWidget())) {
            errors.append(dialog->lblError->text());
            dialog->btnOK->click();
        }
    });
    closer.start(20);

    ASSERT_TRUE(ShowRestoreBackup(nullptr));
    EXPECT_EQ(errors,
              (QStringList{Path(QStringLiteral("missing.lmvault_zip")) + QStringLiteral(" does not exist."),
                           QStringLiteral("notes.txt is not a Lockmere backup.")}));
    // The picker must open in the backup folder the first time.
    EXPECT_EQ(folders.value(0), m_backups);
    const QString restored = m_documents + QStringLiteral("/Lockmere/Home.lmvault");
    EXPECT_EQ(ReadSettingString(siLocation), restored);
    // Comparing the contents of both vaults shows that the items came through, not just that a
    // folder was made.
    EXPECT_EQ(test::ReadVault(restored, true), test::ReadVault(vault, true));

    // Cancelled: nothing changes.
    EXPECT_FALSE(ShowRestoreBackup(nullptr));
    EXPECT_EQ(ReadSettingString(siLocation), restored);
}

} // namespace
} // namespace lm
