// What arrives while the real main window runs one of its own loops (an item editor) over a
// real vault folder: a table of every editor, opened as the user opens it, against every event
// that can come meanwhile. In each cell the program lives, what was typed is saved, and the
// editor ends as a user would expect: at once for a lock, by the user's OK for a refill.
#include "foundation/uAgentServices.h"
#include "tests/shell/OpenEditorTable.h"
#include "vault/uVaultFolder.h"

#include <QDirIterator>
#include <QMap>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lm {
namespace {

using test::CellName;
using test::DialogCellName;
using test::kDialogs;
using test::kRows;
using test::OpenDialog;
using test::OpenWindowTable;
using test::TEvent;
using test::TOpen;
using test::TRow;

const TEvent kEvents[] = {TEvent::IdleLock,         TEvent::AgentLock,   TEvent::OtherVault,
                          TEvent::SecondOtherVault, TEvent::SearchTimer, TEvent::FolderWatch,
                          TEvent::AgentWrite,       TEvent::ItemLink};

using OpenEditor = OpenWindowTable;

TEST_P(OpenEditor, TheProgramLivesAndKeepsWhatWasTyped)
{
    CheckEditorCell(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, OpenEditor,
                         ::testing::Combine(::testing::Range(0, int(std::size(kRows))),
                                            ::testing::ValuesIn(kEvents)),
                         CellName);

// Every file of the folder with its inode, modification time in nanoseconds and size: a file
// written anew, in place or renamed over, differs.
QMap<QString, std::tuple<quint64, qint64, qint64>> FolderFiles(const QString& folder)
{
    QMap<QString, std::tuple<quint64, qint64, qint64>> files;
    QDirIterator each(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (each.hasNext()) {
        const QString path = each.next();
        struct stat status = {};
        if (::stat(QFile::encodeName(path).constData(), &status) == 0)
            files.insert(path, {quint64(status.st_ino),
                                qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                                qint64(status.st_size)});
    }
    return files;
}

// An editor the user opened and left as it was, over a vault of either format (the int of the
// parameter: 0 the older folder, 1 the lmvault): the lock that ends it writes nothing.
class UnchangedEditor : public OpenWindowTable
{
  protected:
    UnchangedEditor() { m_extension = VaultFolderExtension(std::get<0>(GetParam()) ? LmVaultFormatKind : 0); }
};

TEST_P(UnchangedEditor, ALockWritesNothing)
{
    const TEvent event = std::get<1>(GetParam());
    for (const TRow& row : kRows) {
        if (row.Open != TOpen::Menu)
            continue;
        SCOPED_TRACE(row.Title);
        const QString title = QString::fromLatin1(row.Title);
        SelectItem(title);
        const auto before = FolderFiles(m_folder);
        // Time enough that a rewrite would show in the files' times.
        QTest::qWait(20);
        EXPECT_EQ(RunCell(row, event, false), title);
        ASSERT_TRUE(m_main->Vault().IsLocked());
        EXPECT_EQ(FolderFiles(m_folder), before);
        EXPECT_TRUE(FolderHas(m_folder, title));
        ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(test::kPassword)));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, UnchangedEditor,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::Values(TEvent::IdleLock, TEvent::AgentLock)),
                         [](const ::testing::TestParamInfo<std::tuple<int, TEvent>>& info) {
                             return std::string(std::get<0>(info.param) ? "LmVault_" : "TervaKeychain_") +
                                    (std::get<1>(info.param) == TEvent::IdleLock ? "IdleLock" : "AgentLock");
                         });

// The main window's own questions and dialogs, against the events that lock the vault: each
// ends, so that nothing of the vault stays on the locked window, and the command that asked
// says what happened.
const TEvent kLocks[] = {TEvent::IdleLock, TEvent::AgentLock, TEvent::OtherVault, TEvent::SecondOtherVault};

TEST_P(OpenDialog, ALockEndsItAndTheProgramLives)
{
    CheckLockedDialog(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, OpenDialog,
                         ::testing::Combine(::testing::Range(0, int(std::size(kDialogs))),
                                            ::testing::ValuesIn(kLocks)),
                         DialogCellName);

// The same dialogs against the refills: each waits for the user's answer, which counts, and the
// list shows what another program wrote once the dialog is gone.
const TEvent kRefills[] = {TEvent::SearchTimer, TEvent::FolderWatch, TEvent::AgentWrite};

using RefillDialog = OpenDialog;

TEST_P(RefillDialog, ARefillWaitsForTheUsersAnswer)
{
    CheckAnsweredDialog(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, RefillDialog,
                         ::testing::Combine(::testing::Range(0, int(std::size(kDialogs))),
                                            ::testing::ValuesIn(kRefills)),
                         DialogCellName);
// And against a second request from another program: a second start with a link to an item.
INSTANTIATE_TEST_SUITE_P(Request, RefillDialog,
                         ::testing::Combine(::testing::Range(0, int(std::size(kDialogs))),
                                            ::testing::Values(TEvent::ItemLink)),
                         DialogCellName);

// The secure desktop's login for the locked vault, answered only after the user opened another
// vault meanwhile: the password typed for the first unlocks nothing, and the frame shows the
// vault now open.
class TLoginWhileAnotherOpens : public ILmSecureDesktop
{
  public:
    explicit TLoginWhileAnotherOpens(std::function<void()> meanwhile) : m_meanwhile(std::move(meanwhile)) {}
    ISecureStringW RunSecureDesktopLogin(const QString&) override
    {
        m_meanwhile();
        return NewSecureStringW(test::kPassword);
    }
    bool HasSecureDesktop() const override { return true; }

  private:
    std::function<void()> m_meanwhile;
};

using SecureDesktopUnlockFrame = OpenWindowTable;

TEST_F(SecureDesktopUnlockFrame, AnswerUnlocksOnlyTheVaultItWasAskedFor)
{
    m_main->Vault().Lock(lcVault);
    TLoginWhileAnotherOpens login([this] {
        Fire(TEvent::OtherVault);
        EXPECT_TRUE(test::WaitUntil([this] { return m_main->Vault().Path() == m_other; }));
    });
    m_main->Login()->SetSecureDesktop(&login);
    m_main->Login()->UnlockOnSecureDesktop();
    m_main->Login()->SetSecureDesktop(nullptr);
    EXPECT_EQ(m_main->Vault().Path(), m_other);
    EXPECT_TRUE(m_main->Vault().IsLocked());
}

} // namespace
} // namespace lm
