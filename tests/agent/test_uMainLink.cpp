// The link to the main program: notices reach a main window only when one exists, a hung peer
// costs at most the send time-out, errors go to a balloon or a dialog, and the one-time-password
// copy posts its balloons to the agent's window.
#include "agent/app/uMainLink.h"

#include "agent/app/uAgentClipboard.h"
#include "foundation/uSettings.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMessages.h"
#include "tests/agent/AtomMessage.h"
#include "tests/platform/PrivateRuntime.h"
#include "tests/vault/LmVaultUnlocked.h"
#include "vault/uKeychain.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

namespace lm::test {
namespace {

// A copy of what a message carried, kept because the message itself is valid just while the
// handler runs.
struct TReceived
{
    UINT Msg;
    WPARAM WParam;
    QString AtomText;
};

// A window of the class that records what reaches it.
class TRecordingWindow
{
  public:
    // The answer is what a sender that waits for a result gets back, so it decides how the window
    // replies to a query.
    explicit TRecordingWindow(const QString& className, LRESULT answer = 0) : m_window(className)
    {
        m_window.SetHandler([this, answer](TMessage& message) {
            received.push_back({message.Msg, message.WParam, TakeAtomName(message)});
            message.Result = answer;
        });
    }
    // Declared before the window, so it is destroyed after it and the handler cannot append to a
    // list that is gone.
    std::vector<TReceived> received;

  private:
    TMessageWindow m_window;
};

TEST(MainLink, NoMainProgramNoNotices)
{
    const TPrivateRuntime runtime;
    // The test has meaning just while no such window exists, so this stops it if one is found.
    ASSERT_FALSE(FindWindow("TFrmLmMain"));
    NotifyMainVaultWriting();
    NotifyMainVaultWritten();
    NotifyMainItemWritten("0123456789ABCDEF0123456789ABCDEF");
    EXPECT_FALSE(TLMW5::IsMain5Running());
    EXPECT_FALSE(TLMW5::IsMain5Serving());
}

TEST(MainLink, WrittenCarriesTheItemAtomWhenGiven)
{
    const TPrivateRuntime runtime;
    TRecordingWindow main("TFrmLmMain");
    NotifyMainVaultWriting();
    NotifyMainVaultWritten();
    NotifyMainItemWritten("0123456789ABCDEF0123456789ABCDEF");
    // The events are not processed first: these notices have to arrive before the calls return.
    ASSERT_EQ(main.received.size(), 3u);
    EXPECT_EQ(main.received[0].Msg, LM_VAULT_WRITING);
    EXPECT_EQ(main.received[1].Msg, LM_VAULT_WRITTEN);
    EXPECT_TRUE(main.received[1].AtomText.isEmpty());
    EXPECT_EQ(main.received[2].Msg, LM_VAULT_WRITTEN);
    EXPECT_EQ(main.received[2].AtomText, "0123456789ABCDEF0123456789ABCDEF");
}

TEST(MainLink, Main5ServingAndHandOver)
{
    const TPrivateRuntime runtime;
    // With the answer 1 the window says that it is serving; the default 0 would say that it is
    // not.
    TRecordingWindow main5("TFrmLmMain5", 1);
    EXPECT_TRUE(TLMW5::IsMain5Running());
    EXPECT_TRUE(TLMW5::IsMain5Serving());
    TLMW5::StartMain5Serving();
    TLMW5::StopMain5Serving();
    // Starting and stopping are posted, so they reach the window when the event loop runs.
    QCoreApplication::processEvents();
    ASSERT_EQ(main5.received.size(), 3u);
    // Entry 0 is the query from IsMain5Serving, and IsMain5Running leaves no message. The two that
    // follow carry 1 for start and 0 for stop.
    EXPECT_EQ(main5.received[1].Msg, LM_MAIN5_SERVE);
    EXPECT_EQ(main5.received[1].WParam, 1u);
    EXPECT_EQ(main5.received[2].WParam, 0u);
}

// A peer on a thread of its own that never answers.
TEST(MainLink, HungMain5CountsAsNotServing)
{
    const TPrivateRuntime runtime;
    QSemaphore ready;
    QSemaphore release;
    std::unique_ptr<QThread> peer(QThread::create([&] {
        TMessageWindow window("TFrmLmMain5");
        // The handler blocks on the semaphore when the query arrives, so the asking side gets no
        // answer and has to give up by itself.
        window.SetHandler([&](TMessage& message) {
            if (message.Msg == LM_MAIN5_SERVING)
                release.acquire();
            message.Result = 1;
        });
        // Signalled once the window and its handler exist; without this the query could run before
        // there is a window to find.
        ready.release();
        QEventLoop loop;
        while (!QThread::currentThread()->isInterruptionRequested())
            loop.processEvents(QEventLoop::AllEvents, 50);
    }));
    peer->start();
    ready.acquire();
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(TLMW5::IsMain5Serving());
    // The lower bound shows that the call really waited for about five seconds, and the upper one
    // that it did not hang, with room for a slow machine.
    EXPECT_GE(timer.elapsed(), 4900);
    EXPECT_LT(timer.elapsed(), 8000);
    // Must come before the wait below: the peer is still blocked in its handler and would not see
    // the interruption, so the wait would not end.
    release.release();
    peer->requestInterruption();
    peer->wait();
}

TEST(MainLink, AgentErrorBalloonOrDialogBySetting)
{
    const TPrivateRuntime runtime;
    TRecordingWindow agent("TFrmLmAgent");
    QStringList dialogs;
    const TAgentLinkServices services{
        .ShowErrorDialog = [&](quintptr, const QString& text) { dialogs << text; }};
    // With the tray icon on, the error goes to the agent's window as a balloon and no dialog may
    // appear.
    WriteSettingBool(siTrayIcon, true);
    ShowAgentError(services, 0, "Cannot save");
    QCoreApplication::processEvents();
    ASSERT_EQ(agent.received.size(), 1u);
    EXPECT_EQ(agent.received[0].Msg, LM_ERROR_BALLOON);
    EXPECT_EQ(agent.received[0].AtomText, "Cannot save");
    EXPECT_TRUE(dialogs.isEmpty());
    // With the icon off the same text goes to the dialog service, and the window's count stays at
    // 1.
    WriteSettingBool(siTrayIcon, false);
    ShowAgentError(services, 0, "Cannot save");
    QCoreApplication::processEvents();
    EXPECT_EQ(agent.received.size(), 1u);
    EXPECT_EQ(dialogs, QStringList{"Cannot save"});
}

TEST(MainLink, TheOneTimePasswordCopyPostsItsBalloonsToTheAgentWindow)
{
    const TPrivateRuntime runtime;
    WriteSettingBool(siTrayIcon, true);
    PostInfoBalloon("nobody there"); // no agent window: nothing to post to
    TRecordingWindow agent("TFrmLmAgent");
    const std::unique_ptr<TCopyTOTP> copy = MakeProgramCopyTOTP();
    QGuiApplication::clipboard()->setText("earlier");
    copy->Copy("123456");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "123456");
    // Thirty ticks stand for thirty seconds, after which the code is taken off the clipboard and
    // the earlier text returns.
    for (int second = 0; second < 30; ++second)
        copy->Tick();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
    QCoreApplication::processEvents();
    ASSERT_EQ(agent.received.size(), 2u);
    EXPECT_EQ(agent.received[0].Msg, LM_INFO_BALLOON);
    EXPECT_EQ(agent.received[0].AtomText, "One-Time Password copied to the clipboard");
    // The message parameter carries the length of the text, 41 characters for this one.
    EXPECT_EQ(agent.received[0].WParam, WPARAM(agent.received[0].AtomText.size()));
    EXPECT_EQ(agent.received[1].AtomText, "Prior clipboard restored");
}

class AgentVaultCheck : public LmVaultUnlocked
{
};

TEST_F(AgentVaultCheck, MovesToTheDropboxVault)
{
    TKeychain vault;
    const TAgentLinkServices services{.FindDropboxVault = [&] { return m_folder; }};
    // The new keychain takes over the folder that the service reports, and the check succeeds.
    EXPECT_TRUE(CheckAgentVault(services, vault));
    EXPECT_EQ(vault.Path(), m_folder);
    EXPECT_TRUE(IsUsableVaultPath(m_folder));
    EXPECT_TRUE(IsWritableVaultPath(m_folder));
}

TEST_F(AgentVaultCheck, WithoutAVaultOpensTheProductUrl)
{
    QTemporaryDir bin;
    const QString log = bin.filePath("opened");
    QFile script(bin.filePath("xdg-open"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QByteArray("#!/bin/sh\necho \"$@\" >> '") + log.toUtf8() + "'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The script's folder goes in front, so it is found before an installed opener of the same
    // name. The old value is put back right after the call, because the environment belongs to the
    // whole process.
    qputenv("PATH", bin.path().toUtf8() + ':' + path);
    TKeychain vault;
    const TAgentLinkServices services{.FindDropboxVault = [] { return QString(); }};
    EXPECT_FALSE(CheckAgentVault(services, vault));
    qputenv("PATH", path);
    QFile opened(log);
    // The script runs as its own process, so its file may appear late; the loop waits up to 50
    // times 50 ms, or 2.5 seconds.
    for (int i = 0; i < 50 && !opened.exists(); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll().trimmed(), "lockmere://");
}

} // namespace
} // namespace lm::test
