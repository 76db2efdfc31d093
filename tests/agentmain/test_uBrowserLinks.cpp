// The shortcut's and the tray's requests reaching the pipe agent's connections through the
// window's browser links, over a real pipe with a process chain answered by a fake.
#include "agent/program/uBrowserLinks.h"
#include "agent/server/uLmAgentNM.h"
#include "platform/win/WinPipe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Every pipe client is a Chrome's host.
TNMProcessProbe ChromeProbe()
{
    // Answers a made-up process chain: pid 1 is the browser with parent 0, where the chain ends,
    // and any other pid is the host with parent 1. A client with pid 4242 therefore resolves to
    // the host and then to Chromium, and only the bkChrome kind is accepted as signed.
    TNMProcessProbe probe;
    probe.imagePath = [](DWORD pid) {
        return pid == 1 ? QStringLiteral("/usr/lib/chromium/chromium")
                        : QStringLiteral("/opt/Lockmere.NativeMessagingHost");
    };
    probe.parentPid = [](DWORD pid) { return pid == 1 ? DWORD(0) : DWORD(1); };
    probe.isHostSigned = [](const QString&) { return true; };
    probe.isBrowserSigned = [](const QString&, quint8 kind) { return kind == bkChrome; };
    return probe;
}

TEST(BrowserLinks, ThePipeAgentsConnectionsAnswerByWindowKindAndFilledItem)
{
    TAgentNMServices services;
    services.probe = ChromeProbe();
    // The process id in the name keeps test processes running side by side off each other's pipe.
    services.serverName = QStringLiteral("lockmere4.l%1").arg(QCoreApplication::applicationPid());
    TAgentEnvironment environment;
    environment.readSetting = [](TSettingIndex) { return false; };
    TLmAgentNM agent({}, nullptr, std::move(services), environment);
    agent.SetActive(true);
    const TPipeHandle client = CreatePipeClient(agent.ServerName());
    ASSERT_TRUE(client.IsValid());
    const QDeadlineTimer deadline(5000);
    // The connection is accepted through this thread's event loop, so events are pumped until it
    // shows up or five seconds pass.
    while (agent.ConnectionCount() == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    TNMConnection* connection = agent.FindConnectionByKind(bkChrome);
    ASSERT_NE(connection, nullptr);
    connection->SetBrowserWindow(42);
    connection->SetLastItem("ABC");

    TAgentBrowserLinks links([] { return nullptr; }, [&agent] { return &agent; });
    // The rows run in order on one connection and build on each other. The last column is the
    // window bound after the call: the third row changes 42 to 55, and the refused request for 66
    // leaves it there.
    const std::tuple<const char*, std::function<bool()>, bool, TXWindow> cases[] = {
        {"its window", [&] { return links.ShowPipePopup(42, 2, {}); }, true, 42},
        {"another window", [&] { return links.ShowPipePopup(43, 2, {}); }, false, 42},
        {"its browser's kind binds the window",
         [&] { return links.ShowPipePopupOfKind(bkChrome, 55, 2, {}); }, true, 55},
        {"another kind", [&] { return links.ShowPipePopupOfKind(bkFirefox, 66, 2, {}); }, false, 55},
        {"a report without the capability", [&] { return links.ReportItem("ABC"); }, false, 55},
        {"a report of an item it did not fill",
         [&] {
             // Added only now, so the row above fails for lack of the capability alone although
             // "ABC" is the right item. It stays set for the last row, leaving the item as the
             // only difference between "XYZ" and "ABC".
             connection->Capabilities().Add("Synapse");
             return links.ReportItem("XYZ");
         },
         false, 55},
        {"a report of its item", [&] { return links.ReportItem("ABC"); }, true, 55},
    };
    for (const auto& [name, call, handled, window] : cases) {
        // The call has to come before the window check, because it is the call that may rebind the
        // window.
        EXPECT_EQ(call(), handled) << name;
        EXPECT_EQ(connection->BrowserWindow(), window) << name;
    }
    // The popup waits for the page's address the connection was asked for.
    EXPECT_TRUE(agent.Handlers().ActiveURLWaiting());
}

} // namespace
} // namespace lm
