// The main window's commands that open windows of the installed services, each running its own
// loop, against what can arrive meanwhile: the table of the import's column dialog, the WLAN
// window and its password prompt with a phone in this process, and the restore's questions, by
// every event. In each cell the program lives, nothing is written behind the user's back, and
// the window ends as a user expects: at once for a lock (the auto-lock is held off while these
// commands run), by the user's own answer otherwise.
#include "foundation/uSecret.h"
#include "foundation/uSettings.h"
#include "foundation/uTemp.h"
#include "integration/fWiFiSync.h"
#include "integration/uIntegration.h"
#include "integration/uRestore.h"
#include "integration/uSecureDesktop.h"
#include "integration/uWiFiSyncProtocol.h"
#include "platform/vcl/VclModal.h"
#include "shell/fChangePassword.h"
#include "shell/fErrorDlg.h"
#include "shell/fLogin.h"
#include "shell/fPreferences.h"
#include "tests/integration/BackupTestSupport.h"
#include "tests/integration/WiFiPhone.h"
#include "tests/shell/LoopSitesElsewhere.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/shell/OpenWindowEvents.h"
#include "vault/uKeychain.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <unistd.h>

namespace lm {
namespace {

using test::TEvent;

const QString kPassword = QStringLiteral("service password");

// The last two are the login on the secure desktop, asked by the password change and by the
// unlock frame (the second table).
enum class TWindow {
    ImportColumns,
    WiFiWindow,
    WiFiPrompt,
    RestoreQuestion,
    RestoreSafetyQuestion,
    PasswordChangeLogin,
    UnlockFrameLogin
};

// The loop site each row's window runs in.
TLoopSite SiteOf(TWindow window)
{
    switch (window) {
    case TWindow::ImportColumns:
        return TLoopSite::ImportColumns;
    case TWindow::WiFiWindow:
        return TLoopSite::WiFiSync;
    case TWindow::WiFiPrompt:
        return TLoopSite::WiFiSyncPassword;
    case TWindow::RestoreQuestion:
        return TLoopSite::RestoreMode;
    case TWindow::RestoreSafetyQuestion:
        return TLoopSite::SafetyBackupQuestion;
    case TWindow::PasswordChangeLogin:
    case TWindow::UnlockFrameLogin:
        break;
    }
    return TLoopSite::SecureDesktopLogin;
}

// The installed services, but the phone's server on the loopback and unadvertised, and the
// auto-lock watcher's handler kept for the test to call as the watcher would.
class TTableServices : public TLmIntegration
{
  public:
    TTableServices() : TLmIntegration(TProgramRole::MainProgram) {}
    void SetAutoLockHandler(std::function<void()> handler) override
    {
        Idle = handler;
        TLmIntegration::SetAutoLockHandler(std::move(handler));
    }
    bool IsMdnsDaemonRunning() override { return true; }
    bool ShowWiFiSyncLog(QWidget* owner, TKeychain& vault, QStringList& log) override
    {
        return test::ShowLoopbackWiFiSync(owner, vault, log);
    }
    std::function<void()> Idle;

    // The secure desktop with the real launcher's wait, over a stand-in login program.
    struct TStandInSystem : TSecureDesktopSystem
    {
        QString Program;
        bool HasSecureDesktop() override { return true; }
        QString LoginProgramPath() override { return Program; }
        bool IsTrustedLoginProgram(const QString&) override { return true; }
    } Login;
    bool HasSecureDesktop() const override { return !Login.Program.isEmpty(); }
    ISecureStringW RunSecureDesktopLogin(const QString&) override
    {
        return RunLogin(QStringLiteral("Lockmere"));
    }
    ISecureStringW RunSecureDesktopPrompt(const QString& label) override { return RunLogin(label); }
    ISecureStringW RunLogin(const QString& label)
    {
        ++LoginRuns;
        Running = true;
        ISecureStringW password;
        const int answer = lm::RunSecureDesktopLogin(Login, 1, label, password);
        Running = false;
        return answer > 0 ? password : nullptr;
    }
    int LoginRuns = 0;
    bool Running = false;
};

class ServiceWindowTable : public ::testing::TestWithParam<std::tuple<TWindow, TEvent>>,
                           protected test::TOpenWindowWorld
{
  protected:
    void SetUp() override
    {
        m_savedDocuments = qgetenv("XDG_DOCUMENTS_DIR");
        qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("documents"))));
        for (const TSettingIndex off : {siAutoLock, siSecureDesktop})
            WriteSettingBool(off, false);
        m_backups = m_dir.filePath(QStringLiteral("backups"));
        ASSERT_TRUE(QDir().mkpath(m_backups));
        WriteSettingString(siBackupPath, m_backups);
        auto services = std::make_unique<TTableServices>();
        m_services = services.get();
        const auto make = [this] { ASSERT_TRUE(test::MakeTestVault(m_folder, kPassword, 1)); };
        ASSERT_TRUE(OpenMainWindow(QStringLiteral(".lmvault"), make, std::move(services), kPassword));
        QFile::remove(WiFiLogFile());
    }
    void TearDown() override
    {
        QFile::setPermissions(m_backups, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        CloseMainWindow();
        SetBackupFileDialog({});
        qputenv("XDG_DOCUMENTS_DIR", m_savedDocuments);
    }

    static QString WiFiLogFile() { return TTemp::RunFolder() + QStringLiteral("/Lockmere.WiFi.log.txt"); }

    test::TOpenWindowEvents Events()
    {
        test::TOpenWindowEvents events{*m_main, m_services->Idle, m_folder, m_other, kPassword};
        // What the search box finds: a title no row depends on.
        events.Search = QStringLiteral("nothing");
        return events;
    }

    // The event as it arrives: the auto-lock watcher fires only when the command let it.
    void Fire(TEvent event)
    {
        if (event == TEvent::IdleLock && ShellIntegration().IsSuspended())
            return;
        if (event == TEvent::PeerHangUp) {
            m_phone.Socket.abort();
            return;
        }
        if (event == TEvent::SecondRequest) {
            // A second phone for the window alone; the phone's retried handshake in its prompt.
            if (m_phone.HandshakeText.isEmpty())
                m_second.Start(*m_wifi);
            else
                m_phone.Socket.sendTextMessage(m_phone.HandshakeText);
            return;
        }
        Events().Fire(event);
    }

    // The vault locked by the event: the auto-lock is held off while these commands run.
    static bool Locks(TEvent event) { return test::IsLock(event) && event != TEvent::IdleLock; }

    // The window the row is about, shown: the moment its event arrives.
    bool RowShows(TWindow window, QWidget* modal)
    {
        switch (window) {
        case TWindow::ImportColumns:
            return modal->objectName() == QLatin1String("FrmColumns");
        case TWindow::WiFiWindow:
            return modal == m_wifi && m_phone.Opened.size() == 1;
        case TWindow::WiFiPrompt:
            return qobject_cast<QInputDialog*>(modal) != nullptr;
        case TWindow::RestoreQuestion:
            return modal->objectName() == QLatin1String("FrmRestoreBackup");
        case TWindow::RestoreSafetyQuestion:
            return modal->objectName() == QLatin1String("MsgNoSafetyBackup");
        case TWindow::PasswordChangeLogin:
        case TWindow::UnlockFrameLogin:
            break;
        }
        return false;
    }

    // The phones have every answer the cell expects: the window may close.
    bool Served() const
    {
        return m_phone.Handshakes() >= m_handshakes && m_second.Opened.size() >= (m_secondPhone ? 1 : 0) &&
               m_second.Handshakes() >= (m_second.WithHandshake ? 1 : 0);
    }

    // The prompt whose phone hung up: the user leaves it, and it must end by itself.
    bool LeftByItsPhone(TWindow window) const
    {
        return window == TWindow::WiFiPrompt && m_event == TEvent::PeerHangUp;
    }

    // What the user does in each window on the way to the row's and after the event.
    void Answer(TWindow window, QWidget* modal)
    {
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(m_import);
            QTest::keyClick(name, Qt::Key_Return);
        } else if (auto* wifi = qobject_cast<TFrmWiFiSync*>(modal)) {
            if (!m_wifi) {
                m_wifi = wifi;
                if (!wifi->Port()) {
                    m_noPort = true;
                    wifi->btnClose->click();
                    return;
                }
                m_phone.WithHandshake = window == TWindow::WiFiPrompt;
                m_phone.Start(*wifi);
            } else if (m_fired && LeftByItsPhone(window) && !m_second.WithHandshake) {
                // The window goes on serving: the next phone is asked for the password anew.
                m_second.WithHandshake = true;
                m_second.Start(*wifi);
            } else if (m_fired && (Served() || since.elapsed() > 15000)) {
                wifi->btnClose->click();
            }
        } else if (auto* prompt = qobject_cast<QInputDialog*>(modal);
                   prompt && m_fired && !(prompt == m_row && LeftByItsPhone(window))) {
            ++m_prompts;
            prompt->setTextValue(kPassword);
            prompt->accept();
        } else if (modal->objectName() == QLatin1String("FrmColumns") && m_fired) {
            const char* lists[] = {"cboTitle", "cboUserName", "cboPassword", "cboLocation", "cboDescription"};
            for (int column = 0; column < 5; ++column)
                modal->findChild<QComboBox*>(QString::fromLatin1(lists[column]))->setCurrentIndex(column);
            modal->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
        } else if (modal->objectName() == QLatin1String("MsgImportQuestion")) {
            static_cast<QMessageBox*>(modal)->button(QMessageBox::YesToAll)->click();
        } else if (modal->objectName() == QLatin1String("FrmRestoreBackup")) {
            const bool replace = window == TWindow::RestoreSafetyQuestion;
            if (replace || m_fired)
                modal
                    ->findChild<QPushButton*>(replace ? QStringLiteral("btnReplace")
                                                      : QStringLiteral("btnRestoreNew"))
                    ->click();
        } else if (modal->objectName() == QLatin1String("MsgNoSafetyBackup") && m_fired) {
            static_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click();
        } else if (auto* error = qobject_cast<TFrmErrorDlg*>(modal)) {
            m_told << error->lblError->text();
            error->btnOK->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_told << box->text();
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
        }
    }

    // Runs the row's command with the user's answers; the event arrives once the row's window
    // shows, and the user answers it once the event is through.
    void RunCell(TWindow window, TEvent event)
    {
        m_event = event;
        QPointer<QWidget>& row = m_row;
        QElapsedTimer cell;
        cell.start();
        QElapsedTimer shown;
        QTimer tick;
        tick.callOnTimeout([&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (cell.elapsed() > 60000) {
                ADD_FAILURE() << "left open: " << modal->metaObject()->className() << " "
                              << modal->objectName().toStdString();
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                return;
            }
            if (!m_fired && RowShows(window, modal)) {
                // A window may show a moment before its own loop starts: give that loop time.
                const std::vector<TLoopSite> active = TVclModal::ActiveSites();
                const bool inSite = !active.empty() && active.back() == SiteOf(window);
                if (!shown.isValid())
                    shown.start();
                if (!inSite && shown.elapsed() < 10000)
                    return;
                EXPECT_TRUE(inSite) << "the row's window runs in another site than "
                                    << LoopSiteName(SiteOf(window));
                row = modal;
                m_heldOff = ShellIntegration().IsSuspended();
                m_fired = true;
                since.start();
                Fire(event);
                return;
            }
            // The user answers the row's window once the event is through, any other at once.
            if (modal == row && !(Events().Settled(event) && since.elapsed() > 300))
                return;
            Answer(window, modal);
        });
        tick.start(20);
        const char* command = window == TWindow::ImportColumns ? "actImport"
                              : window <= TWindow::WiFiPrompt  ? "actWiFiSync"
                                                               : "actRestoreBackup";
        m_main->Action(QString::fromLatin1(command))->trigger();
        tick.stop();
        m_closed.start();
    }

    QByteArray m_savedDocuments;
    QString m_backups;
    QString m_import;
    TTableServices* m_services = nullptr;
    QPointer<TFrmWiFiSync> m_wifi;
    QPointer<QWidget> m_row;
    TEvent m_event = TEvent::IdleLock;
    QElapsedTimer since;
    // Since the command's last window closed.
    QElapsedTimer m_closed;
    int m_handshakes = 0;
    bool m_secondPhone = false;
    test::TPhone m_phone;
    test::TPhone m_second;
    bool m_noPort = false;
    bool m_fired = false;
    bool m_heldOff = false;
    int m_prompts = 0;
    QStringList m_told;
};

using OpenServiceWindow = ServiceWindowTable;

TEST_P(OpenServiceWindow, TheProgramLivesAndNothingIsWrittenBehindTheUsersBack)
{
    const TWindow window = std::get<0>(GetParam());
    const TEvent event = std::get<1>(GetParam());
    const bool restore = window == TWindow::RestoreQuestion || window == TWindow::RestoreSafetyQuestion;
    const QString restored = m_dir.filePath(QStringLiteral("documents/Lockmere/Backup.lmvault"));
    if (window == TWindow::ImportColumns) {
        m_import = m_dir.filePath(QStringLiteral("two.csv"));
        test::WriteAll(m_import, "Name,Login,Secret,Web site,Comments\r\n"
                                 "Imported one,sam,one secret,https://one.example/,first\r\n"
                                 "Imported two,sam,two secret,https://two.example/,second\r\n");
    }
    if (restore) {
        // The backup holds a login the open vault lacks: had it replaced a vault, that shows.
        const QString backup = m_dir.filePath(QStringLiteral("Backup.lmvault"));
        ASSERT_TRUE(test::CopyFolderTree(m_folder, backup));
        test::AddFromAnotherProgram(backup, kPassword, QStringLiteral("Only in the backup"));
        const QString zip = m_dir.filePath(QStringLiteral("Backup.lmvault_zip"));
        test::MakeBackupZip(backup, zip);
        SetBackupFileDialog([zip](QWidget*, const QString&, const QString&, const QString&) { return zip; });
    }
    if (window == TWindow::RestoreSafetyQuestion) {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root writes into a folder without the right to";
        // No safety backup can be made: the question comes.
        QFile::setPermissions(m_backups, QFile::ReadOwner | QFile::ExeOwner);
    }
    const bool locked = Locks(event);
    if (window == TWindow::WiFiPrompt && !locked && event != TEvent::PeerHangUp)
        m_handshakes = event == TEvent::SecondRequest ? 2 : 1;
    m_secondPhone = window == TWindow::WiFiWindow && event == TEvent::SecondRequest;
    RunCell(window, event);
    if (m_noPort)
        GTEST_SKIP() << "no port of the list is free";
    ASSERT_TRUE(m_fired);
    EXPECT_TRUE(m_heldOff);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(m_wifi.isNull());
    EXPECT_EQ(m_main->Vault().IsLocked(), locked || (window == TWindow::RestoreQuestion));
    const bool otherVault = event == TEvent::OtherVault || event == TEvent::SecondOtherVault;
    EXPECT_EQ(m_main->Vault().Path(), otherVault                                      ? m_other
                                      : window == TWindow::RestoreQuestion && !locked ? restored
                                                                                      : m_folder);
    // Imported only when the user finished the column dialog.
    for (const QString& folder : {m_folder, m_other})
        EXPECT_EQ(test::FolderHasTitle(folder, kPassword, QStringLiteral("Imported one")),
                  window == TWindow::ImportColumns && !locked && folder == m_folder);
    // What the other program wrote is listed soon after the windows have gone, unless the restore
    // left the vault locked behind it.
    if ((event == TEvent::FolderWatch || event == TEvent::AgentWrite) && !m_main->Vault().IsLocked()) {
        EXPECT_TRUE(test::WaitUntil(
            [&] { return test::ListedTitles(*m_main).contains(QStringLiteral("Written elsewhere")); }, 10000))
            << "awaited the other program's item in the list";
        EXPECT_LE(m_closed.elapsed(), 2000) << "listed only after " << m_closed.elapsed() << " ms";
    }
    if (window == TWindow::ImportColumns && !locked) {
        EXPECT_EQ(m_told, QStringList{QStringLiteral("You have imported 2 new item(s).")});
    }
    // The scheduled backup that cannot be made says so, over the question that asked for one.
    if (window == TWindow::RestoreSafetyQuestion && event == TEvent::AgentBackup) {
        EXPECT_TRUE(m_told.join(QLatin1Char('\n')).contains(QStringLiteral("could not create a backup")))
            << m_told.join(QLatin1Char('\n')).toStdString();
    }
    // Restored only as the user asked, and never over a vault.
    if (restore) {
        EXPECT_EQ(QFileInfo::exists(restored), window == TWindow::RestoreQuestion && !locked);
        for (const QString& folder : {m_folder, m_other})
            EXPECT_FALSE(test::FolderHasTitle(folder, kPassword, QStringLiteral("Only in the backup")));
    }
    if (window == TWindow::WiFiWindow || window == TWindow::WiFiPrompt) {
        // What the window logged is kept however it ended.
        QFile log(WiFiLogFile());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains("<-- [auth]"));
        // The window's end is the end of the service.
        EXPECT_TRUE(test::WaitUntil(
            [&] { return m_phone.Socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
        if (!LeftByItsPhone(window)) {
            EXPECT_EQ(m_second.Opened.size(), m_secondPhone ? 1 : 0);
        }
    }
    if (window == TWindow::WiFiPrompt) {
        // One prompt answered once the event was through; the prompt of a phone that hung up
        // ended by itself, and the next phone's prompt was answered. Each phone heard only what
        // it may.
        EXPECT_EQ(m_prompts, locked ? 0 : 1);
        EXPECT_EQ(m_phone.Handshakes(), locked || event == TEvent::PeerHangUp ? 0
                                        : event == TEvent::SecondRequest      ? 2
                                                                              : 1);
        EXPECT_EQ(m_second.Handshakes(), event == TEvent::PeerHangUp ? 1 : 0);
    }
}

const TEvent kCommon[] = {TEvent::IdleLock,         TEvent::AgentLock,   TEvent::OtherVault,
                          TEvent::SecondOtherVault, TEvent::SearchTimer, TEvent::FolderWatch,
                          TEvent::AgentWrite};
const TEvent kPeer[] = {TEvent::PeerHangUp, TEvent::SecondRequest};
// A second request from another program: a second start's item link, the agent's backup.
const TEvent kRequests[] = {TEvent::ItemLink, TEvent::AgentBackup};

std::string CellName(const ::testing::TestParamInfo<std::tuple<TWindow, TEvent>>& info)
{
    static const char* const windows[] = {"ImportColumns", "WiFiWindow", "WiFiPrompt", "RestoreQuestion",
                                          "RestoreSafetyQuestion"};
    return std::string(windows[int(std::get<0>(info.param))]) + "_" +
           test::EventName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Table, OpenServiceWindow,
                         ::testing::Combine(::testing::Values(TWindow::ImportColumns, TWindow::WiFiWindow,
                                                              TWindow::WiFiPrompt, TWindow::RestoreQuestion,
                                                              TWindow::RestoreSafetyQuestion),
                                            ::testing::ValuesIn(kCommon)),
                         CellName);
INSTANTIATE_TEST_SUITE_P(Request, OpenServiceWindow,
                         ::testing::Combine(::testing::Values(TWindow::ImportColumns, TWindow::WiFiWindow,
                                                              TWindow::WiFiPrompt, TWindow::RestoreQuestion,
                                                              TWindow::RestoreSafetyQuestion),
                                            ::testing::ValuesIn(kRequests)),
                         CellName);
INSTANTIATE_TEST_SUITE_P(Peer, OpenServiceWindow,
                         ::testing::Combine(::testing::Values(TWindow::WiFiWindow, TWindow::WiFiPrompt),
                                            ::testing::ValuesIn(kPeer)),
                         CellName);

// The login on the secure desktop, a program of its own that the main program waits for while
// its own events run: asked from the password change (over the Preferences) or from the unlock
// frame, by the real launcher, with a stand-in login program that answers nothing. A lock ends
// the window that asked and the login with it; everything else that arrives is handled
// meanwhile, and the login goes on.

class SecureDesktopLogin : public ServiceWindowTable
{
  protected:
    // A login program that reads its input and gives up (cancel) once told to by GiveUp, or
    // after a minute: a loaded machine may take its time over what arrives meanwhile.
    void StandIn()
    {
        const QString program = m_dir.filePath(QStringLiteral("TervaLmLogin"));
        test::WriteAll(program, QStringLiteral("#!/bin/sh\ncat >/dev/null\ni=0\n"
                                               "while [ ! -e '%1' ] && [ $i -lt 1200 ]; do\n"
                                               "  sleep 0.05; i=$((i+1))\ndone\n")
                                    .arg(GiveUpFile())
                                    .toUtf8());
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_services->Login.Program = program;
    }

    void GiveUp() { test::WriteAll(GiveUpFile(), {}); }

  private:
    QString GiveUpFile() const { return m_dir.filePath(QStringLiteral("give-up")); }
};

TEST_P(SecureDesktopLogin, ALockEndsItAndWhatElseArrivesIsHandledMeanwhile)
{
    const bool change = std::get<0>(GetParam()) == TWindow::PasswordChangeLogin;
    const TEvent event = std::get<1>(GetParam());
    const bool locks = Locks(event);
    const bool endedByLock = locks && change;
    const bool otherVault = event == TEvent::OtherVault || event == TEvent::SecondOtherVault;
    // A login that a lock must end is never told to give up.
    StandIn();
    if (!change) {
        m_main->Vault().Lock(lcVault);
        m_main->Login()->show();
    }
    bool handledMeanwhile = false;
    QElapsedTimer running;
    QTimer tick;
    tick.callOnTimeout([&] {
        if (m_services->Running && !m_fired) {
            const std::vector<TLoopSite> active = TVclModal::ActiveSites();
            EXPECT_NE(std::find(active.begin(), active.end(), TLoopSite::SecureDesktopLogin), active.end())
                << "the login's wait runs in another site";
            m_fired = true;
            running.start();
            Events().Fire(event);
            return;
        }
        // Still inside the login's wait, what arrived has been handled.
        if (m_fired && m_services->Running && !handledMeanwhile && running.elapsed() > 300 &&
            Events().Settled(event)) {
            handledMeanwhile = !otherVault || m_main->Vault().Path() == m_other;
            if (handledMeanwhile && !endedByLock)
                GiveUp();
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || m_services->Running)
            return;
        // The user leaves what the login left open.
        if (m_fired) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        } else {
            test::StepToTheOldPasswordsLogin(modal);
        }
    });
    tick.start(20);
    if (change)
        m_main->Action(QStringLiteral("actPreferences"))->trigger();
    else
        QTest::mouseClick(m_main->Login()->btnSecureDesktop, Qt::LeftButton);
    tick.stop();
    ASSERT_TRUE(m_fired);
    EXPECT_EQ(m_services->LoginRuns, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(m_main->Vault().IsLocked(), locks || !change);
    EXPECT_EQ(m_main->Vault().Path(), otherVault ? m_other : m_folder);
    if (endedByLock) {
        // Ended with the window that asked, long before the stand-in would give up.
        EXPECT_LT(running.elapsed(), 30000);
    } else {
        EXPECT_TRUE(handledMeanwhile);
    }
}

INSTANTIATE_TEST_SUITE_P(SecureDesktop, SecureDesktopLogin,
                         ::testing::Values(std::tuple{TWindow::PasswordChangeLogin, TEvent::AgentLock},
                                           std::tuple{TWindow::PasswordChangeLogin, TEvent::OtherVault},
                                           std::tuple{TWindow::PasswordChangeLogin, TEvent::SearchTimer},
                                           std::tuple{TWindow::PasswordChangeLogin, TEvent::FolderWatch},
                                           std::tuple{TWindow::UnlockFrameLogin, TEvent::OtherVault},
                                           std::tuple{TWindow::UnlockFrameLogin, TEvent::SecondOtherVault}),
                         [](const ::testing::TestParamInfo<std::tuple<TWindow, TEvent>>& info) {
                             return std::string(std::get<0>(info.param) == TWindow::PasswordChangeLogin
                                                    ? "PasswordChange_"
                                                    : "UnlockFrame_") +
                                    test::EventName(std::get<1>(info.param));
                         });

// The sites the shell's table of loop sites counts as rows of this room are exactly this room's.
TEST(ServiceWindowSites, TheSharedListNamesExactlyTheTablesSites)
{
    std::set<TLoopSite> rows;
    for (const TWindow window :
         {TWindow::ImportColumns, TWindow::WiFiWindow, TWindow::WiFiPrompt, TWindow::RestoreQuestion,
          TWindow::RestoreSafetyQuestion, TWindow::PasswordChangeLogin})
        rows.insert(SiteOf(window));
    const std::set<TLoopSite> listed(std::begin(test::kIntegrationTableSites),
                                     std::end(test::kIntegrationTableSites));
    EXPECT_TRUE(rows == listed);
}

} // namespace
} // namespace lm
