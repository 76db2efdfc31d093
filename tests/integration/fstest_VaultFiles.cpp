// The vault's file steps on the file systems a vault lives on: lmvault batches and restores on
// tmpfs, exFAT (exfat-fuse) and ext4 through fuse2fs, whose renames take no flags and where
// exFAT takes no hard links either. The folders come from LM_FS_ROOTS ("name=path;..."), which
// with-fuse-mounts sets after mounting them; without it the test runs on a temporary folder.
#include "foundation/uJSON.h"
#include "integration/uRestore.h"
#include "tests/integration/BackupTestSupport.h"
#include "tests/vault/KilledBatch.h"
#include "vault/uBandFile4.h"
#include "vault/uVaultFolder.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

struct TRoot
{
    QString Name, Path;
};

std::vector<TRoot> Roots()
{
    std::vector<TRoot> roots;
    for (const QString& entry : qEnvironmentVariable("LM_FS_ROOTS").split(u';', Qt::SkipEmptyParts))
        roots.push_back({entry.section(u'=', 0, 0), entry.section(u'=', 1)});
    return roots;
}

class VaultFileSystems : public TFreshSettings
{
  protected:
    void SetUp() override
    {
        TFreshSettings::SetUp();
        m_roots = Roots();
        if (m_roots.empty()) {
            ASSERT_TRUE(m_own.isValid());
            m_roots.push_back({QStringLiteral("temporary folder"), m_own.path()});
        }
    }
    // A fresh folder of its own on the root.
    QString Fresh(const TRoot& root, const QString& name)
    {
        const QString path = root.Path + u'/' + name;
        QDir(path).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(path)) << path.toStdString();
        return path;
    }

    std::vector<TRoot> m_roots;
    QTemporaryDir m_own;
};

// What a write left beside the files, but for the batches' own lock file.
QStringList Hidden(const QString& folder)
{
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.(?!lmvault\\.lock$)")));
}

std::function<bool(TJSONObject&)> SetName(const QByteArray& value)
{
    return [value](TJSONObject& object) {
        SetJSONWideString(&object, "name", QString::fromUtf8(value), false);
        return true;
    };
}

// Two files replaced and one made in one batch: all of them switch in, nothing stays beside.
TEST_F(VaultFileSystems, BatchesSwitchWhole)
{
    for (const TRoot& root : m_roots) {
        SCOPED_TRACE(root.Name.toStdString());
        const QString folder = Fresh(root, QStringLiteral("batch"));
        WriteAll(folder + QStringLiteral("/a.js"), "{\"name\":\"old a\"}");
        WriteAll(folder + QStringLiteral("/b.js"), "{\"name\":\"old b\"}");
        QString failed;
        std::vector<TVaultFileEdit> edits;
        edits.push_back({folder + QStringLiteral("/a.js"), {}, SetName("new a")});
        edits.push_back({folder + QStringLiteral("/b.js"), {}, SetName("new b")});
        edits.push_back({folder + QStringLiteral("/c.js"), "{}", SetName("new c")});
        ASSERT_EQ(ChangeVaultFiles(std::move(edits), failed), TVaultFileResult::Written)
            << failed.toStdString();
        for (const char* name : {"a", "b", "c"})
            EXPECT_TRUE(ReadAll(folder + QStringLiteral("/%1.js").arg(QLatin1String(name)))
                            .contains("new " + QByteArray(name)))
                << name;
        EXPECT_EQ(Hidden(folder), QStringList());
    }
}

// A batch killed between setting an old file aside and putting the new one in its place: the
// next batch in the folder puts the old file back.
TEST_F(VaultFileSystems, AnOldFileSetAsideByAKilledBatchComesBack)
{
    QProcess gone;
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForFinished());
    const QString pid = QString::number(gone.processId());
    for (const TRoot& root : m_roots) {
        SCOPED_TRACE(root.Name.toStdString());
        const QString folder = Fresh(root, QStringLiteral("killed"));
        WriteAll(folder + QStringLiteral("/.a.js.lmb") + pid + QStringLiteral("-1f.old"),
                 "{\"name\":\"old a\"}");
        WriteAll(folder + QStringLiteral("/.b.js.lmb") + pid + QStringLiteral("-2e"), "{\"name\":\"never\"}");
        WriteAll(folder + QStringLiteral("/c.js"), "{\"name\":\"c\"}");
        QString failed;
        std::vector<TVaultFileEdit> edits;
        edits.push_back({folder + QStringLiteral("/c.js"), {}, SetName("new c")});
        ASSERT_EQ(ChangeVaultFiles(std::move(edits), failed), TVaultFileResult::Written);
        EXPECT_EQ(ReadAll(folder + QStringLiteral("/a.js")), "{\"name\":\"old a\"}");
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/b.js")));
        EXPECT_EQ(Hidden(folder), QStringList());
    }
}

// One record of a band text set to `value`.
std::function<bool(TJSONObject&)> SetRecord(const QByteArray& uuid, const QByteArray& value)
{
    return [uuid, value](TJSONObject& object) {
        auto record = std::make_unique<TJSONObject>();
        SetJSONWideString(record.get(), "v", QString::fromUtf8(value), false);
        SetMemberIgnoringCase(&object, uuid, std::move(record));
        return true;
    };
}

// A batch over two bands that exist and one it makes, killed at each of its steps in turn, and
// then what comes next: the vault's next open, or first a save into one of the bands. Read back
// from the files, every band holds the batch or none does, a save made meanwhile stands, and
// nothing stays beside them.
TEST_F(VaultFileSystems, ABatchKilledAtAnyStepIsWholeOrAbsentAfterwards)
{
    const QStringList bands{QStringLiteral("band_0.js"), QStringLiteral("band_1.js"),
                            QStringLiteral("band_2.js")};
    for (const TRoot& root : m_roots) {
        for (const bool saveFirst : {false, true}) {
            SCOPED_TRACE(root.Name.toStdString() + (saveFirst ? ", a save first" : ", the next open"));
            int none = 0;
            int all = 0;
            for (int killAt = 1;; ++killAt) {
                ASSERT_LT(killAt, 400) << "the batch never ran through";
                const QString folder = Fresh(root, QStringLiteral("sweep"));
                WriteAll(folder + QStringLiteral("/band_0.js"), "ld({\"0A\":{\"v\":\"old\"}});");
                WriteAll(folder + QStringLiteral("/band_1.js"), "ld({\"1A\":{\"v\":\"old\"}});");
                // The lock file stands, as any earlier write of the vault made it.
                {
                    const TVaultFileLock lock(folder + QStringLiteral("/band_0.js"));
                }
                const TKilledBatch ended = RunBatchKilledAt(killAt, [&] {
                    std::vector<TVaultFileEdit> edits;
                    edits.reserve(3);
                    for (int i = 0; i < 3; ++i)
                        edits.push_back({folder + u'/' + bands[i], "ld({});",
                                         SetRecord(QByteArray::number(i) + "B", "new")});
                    QString failed;
                    return ChangeVaultFiles(std::move(edits), failed) == TVaultFileResult::Written;
                });
                if (ended != TKilledBatch::Killed) {
                    EXPECT_EQ(ended, TKilledBatch::Ran) << "the batch failed without a kill";
                    break;
                }
                if (saveFirst) {
                    TBandText held;
                    ASSERT_EQ(SetVaultRecord(folder + QStringLiteral("/band_0.js"), "ld({});", "0C",
                                             "{\"v\":\"late\"}", held),
                              TVaultFileResult::Written);
                }
                FinishVaultBatch(folder);
                int changed = 0;
                for (const QString& band : bands)
                    changed += ReadAll(folder + u'/' + band).contains("\"new\"") ? 1 : 0;
                EXPECT_TRUE(changed == 0 || changed == 3)
                    << changed << " bands changed, killed at step " << killAt;
                (changed == 0 ? none : all) += 1;
                if (changed == 0) {
                    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/band_2.js"))) << killAt;
                }
                EXPECT_TRUE(ReadAll(folder + QStringLiteral("/band_0.js")).contains("\"0A\"")) << killAt;
                EXPECT_EQ(ReadAll(folder + QStringLiteral("/band_0.js")).contains("late"), saveFirst)
                    << killAt;
                EXPECT_EQ(Hidden(folder), QStringList()) << "killed at step " << killAt;
            }
            // Kills fell both before the batch was made and after.
            EXPECT_GT(none, 3);
            EXPECT_GT(all, 3);
        }
    }
}

// A rename that fails once the batch is recorded (here: the second file's new text is gone): the
// file switched in before it takes its old text again, the batch fails, and nothing stays
// beside the files for a later open to finish.
TEST_F(VaultFileSystems, ARenameThatFailsAfterTheRecordPutsTheOldTextsBack)
{
    for (const TRoot& root : m_roots) {
        SCOPED_TRACE(root.Name.toStdString());
        const QString folder = Fresh(root, QStringLiteral("undo"));
        const QByteArray oldA = "ld({\"0A\":{\"v\":\"old\"}});";
        const QByteArray oldB = "ld({\"1A\":{\"v\":\"old\"}});";
        WriteAll(folder + QStringLiteral("/band_0.js"), oldA);
        WriteAll(folder + QStringLiteral("/band_1.js"), oldB);
        bool taken = false;
        SetVaultBatchStep([&] {
            if (taken || !ReadAll(folder + QStringLiteral("/band_0.js")).contains("\"new\""))
                return;
            for (const QString& side :
                 QDir(folder).entryList({QStringLiteral(".band_1.js.lmb*")}, QDir::Files | QDir::Hidden))
                taken = QFile::remove(folder + u'/' + side) || taken;
        });
        std::vector<TVaultFileEdit> edits;
        edits.reserve(3);
        for (const char* band : {"band_0.js", "band_1.js", "band_2.js"})
            edits.push_back({folder + u'/' + QLatin1String(band), "ld({});", SetRecord("0B", "new")});
        QString failed;
        const TVaultFileResult result = ChangeVaultFiles(std::move(edits), failed);
        SetVaultBatchStep({});
        EXPECT_TRUE(taken);
        EXPECT_EQ(result, TVaultFileResult::WriteFailed);
        EXPECT_EQ(failed, folder + QStringLiteral("/band_1.js"));
        EXPECT_EQ(ReadAll(folder + QStringLiteral("/band_0.js")), oldA);
        EXPECT_EQ(ReadAll(folder + QStringLiteral("/band_1.js")), oldB);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/band_2.js")));
        EXPECT_EQ(Hidden(folder), QStringList());
    }
}

// A zip backup restored into a new folder on each file system: whole, and never over a folder
// that holds anything.
TEST_F(VaultFileSystems, RestoresTakeTheirFolder)
{
    QTemporaryDir work;
    const QString vault = work.filePath(QStringLiteral("Source.lmvault"));
    MakeLmVault(vault, 4);
    const QString zip = work.filePath(QStringLiteral("backup.zip"));
    MakeBackupZip(vault, zip);
    const QByteArray expected = ReadVault(vault, true);
    ASSERT_FALSE(expected.isEmpty());
    for (const TRoot& root : m_roots) {
        SCOPED_TRACE(root.Name.toStdString());
        const QString parent = Fresh(root, QStringLiteral("restore"));
        const QString target = parent + QStringLiteral("/Restored.lmvault");
        QString error;
        ASSERT_TRUE(UnpackBackup(zip, LmVaultFormatKind, target, error)) << error.toStdString();
        EXPECT_EQ(ReadVault(target, true), expected);
        EXPECT_EQ(Hidden(parent), QStringList());
        EXPECT_FALSE(UnpackBackup(zip, LmVaultFormatKind, target, error));
        EXPECT_EQ(ReadVault(target, true), expected);
        EXPECT_EQ(Hidden(parent), QStringList());
    }
}

} // namespace
} // namespace lm::test
