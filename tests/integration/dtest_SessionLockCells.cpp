// The session-lock column of the tables of the main window's own loops: logind, on a private bus
// that stands for the system bus, locks the session while an item editor or one of the window's
// dialogs runs, and the installed auto-lock watcher hears it as it hears the real logind. Run by
// with-buses.
#include "foundation/uSettings.h"
#include "integration/uIntegration.h"
#include "tests/shell/OpenEditorTable.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::CellName;
using test::DialogCellName;
using test::kDialogs;
using test::kRows;
using test::OpenDialog;
using test::OpenWindowTable;
using test::TDialog;
using test::TEvent;
using test::TIdleServices;

// The table's world with a logind of its own and the installed services, their watcher set to
// lock at a session lock alone.
template <class TTable> class TSessionLockTable : public TTable
{
  protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"))
            GTEST_SKIP() << "run through with-buses";
        qputenv("XDG_SESSION_ID", "1");
        m_logind.start(QStringLiteral(LM_INTEGRATION_HELPER),
                       {QStringLiteral("logind"), QStringLiteral("_31")});
        ASSERT_TRUE(m_logind.waitForReadyRead(10000));
        ASSERT_EQ(m_logind.readLine().trimmed(), QByteArray("ready"));
        WriteSettingBool(siAutoLock, false);
        WriteSettingBool(siAutoLockScreenSaver, false);
        WriteSettingBool(siAutoLockSessionLock, true);
        this->m_sessionLock = [this] {
            m_logind.write("Lock\n");
            ASSERT_TRUE(m_logind.waitForReadyRead(10000));
            ASSERT_EQ(m_logind.readLine().trimmed(), QByteArray("sent"));
        };
        TTable::SetUp();
    }
    void TearDown() override
    {
        TTable::TearDown();
        m_logind.kill();
        m_logind.waitForFinished(5000);
    }
    std::unique_ptr<IShellIntegration> MakeServices() override
    {
        auto services = std::make_unique<TIdleServices<TLmIntegration>>(TProgramRole::MainProgram);
        this->m_services = services.get();
        return services;
    }

    QProcess m_logind;
};

using SessionLockEditor = TSessionLockTable<OpenWindowTable>;

TEST_P(SessionLockEditor, TheProgramLivesAndKeepsWhatWasTyped)
{
    CheckEditorCell(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, SessionLockEditor,
                         ::testing::Combine(::testing::Range(0, int(std::size(kRows))),
                                            ::testing::Values(TEvent::SessionLock)),
                         CellName);

using SessionLockDialog = TSessionLockTable<OpenDialog>;

// The preferences and the password change end with the lock; the import holds the auto-lock
// off while it runs, so its question waits for the user's answer, which counts.
TEST_P(SessionLockDialog, TheDialogEndsOrIsHeldOffAsTheWatcherIs)
{
    const int index = std::get<0>(GetParam());
    if (kDialogs[index] == TDialog::ImportQuestion)
        CheckAnsweredDialog(index, std::get<1>(GetParam()));
    else
        CheckLockedDialog(index, std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, SessionLockDialog,
                         ::testing::Combine(::testing::Range(0, int(std::size(kDialogs))),
                                            ::testing::Values(TEvent::SessionLock)),
                         DialogCellName);

} // namespace
} // namespace lm
