// The agent: crash hooks and translation as the main program's, one instance per user, and the
// hidden hub window until its message loop ends.
#include "agent/program/fMain.h"
#include "foundation/uChilkat.h"
#include "foundation/uFileProcs.h"
#include "foundation/uTranslate.h"
#include "integration/uIntegration.h"
#include "platform/components/SecretMemory.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinMutex.h"
#include "shell/fExceptionDlg.h"
#include "shell/uExceptionLog.h"
#include "shell/uStartup.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

namespace {

// Returns 1 so that main can use it as the exit code. The line breaks are changed only after the
// translation, so the text that is looked up keeps its \r\n.
int ShowMissingComponent()
{
    const QString title = QStringLiteral("Lockmere");
    lm::ModalMessage(lm::TLoopSite::AgentMissingComponent, nullptr, QMessageBox::Critical, title,
                     lm::TranslateFormat("Oops! An error has occurred.\r\n\r\nAn important component is "
                                         "missing from %s.\r\n\r\nRe-installing %s \"as administrator\" "
                                         "might correct this problem.\r\n\r\nWhen you re-install %s, "
                                         "please disable your anti-virus software. It might accidentally "
                                         "block a \"false positive\".",
                                         {title, title, title})
                         .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    return 1;
}

} // namespace

// Protection of secrets and the translations come before QApplication, and the exception hooks
// come before the component check, so failures from there on are covered. No window of the agent
// exists until the single-instance test has passed.
int main(int argc, char** argv)
{
    lm::ProtectProcessSecrets();
    lm::SetTranslationIgnores();
    lm::ResetTranslations();
    QApplication app(argc, argv);
    lm::InstallIntegrationServices(lm::TProgramRole::Agent);
    lm::InstallExceptionHooks();
    lm::InstallReportWindow();
    QApplication::setApplicationName(QStringLiteral("Lockmere"));
    // No display name: the desktop would append it to every caption.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/lockmere-32px.png")));
    // The hub is normally hidden, so closing a prompt or the generator would close the last
    // visible window, and Qt would then end the agent.
    QApplication::setQuitOnLastWindowClosed(false);

    if (!lm::AreRequiredComponentsPresent() || !lm::CheckChilkatCryptInstalled(true))
        return ShowMissingComponent();
    lm::TMutexHandle mutex = lm::CreateMutex(QStringLiteral("TervaLmAgentMutex"));
    // A second start ends quietly with code 0, and so does one that cannot create the mutex. The
    // handle stays open until the message loop has ended, which keeps later starts out.
    if (!mutex || mutex.AlreadyExisted())
        return 0;
    const bool debug = lm::HasDebugSwitch(QCoreApplication::arguments());
    lm::TFrmLmAgent agent(lm::DefaultAgentMainSide(), debug);
    // Without the switch the window is never shown here, yet the object still does its work behind
    // the tray and the message window.
    if (debug)
        agent.show();
    const int result = QApplication::exec();
    mutex.Close();
    return result;
}
