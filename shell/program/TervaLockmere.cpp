// The main program: its start-up runs from the command line to the main window's message loop.
#include "foundation/uTranslate.h"
#include "platform/components/SecretMemory.h"
#include "shell/fExceptionDlg.h"
#include "shell/uCommandLine.h"
#include "shell/uExceptionLog.h"
#include "shell/uIntegrationApi.h"
#include "shell/uLmApplication.h"
#include "shell/uStartup.h"
#include "shell/uStartupSystem.h"
#include "shell/uStartupUi.h"
#include "ui/fProxy.h"
#include "ui/uClipboard.h"

#include <QApplication>
#include <QIcon>

namespace {

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const char* size : {"16", "32", "48", "256"})
        icon.addFile(QStringLiteral(":/icons/lockmere-%1px.png").arg(QLatin1String(size)));
    return icon;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything copies the arguments: links leave the process's argument memory here.
    lm::SetProgramCommandLine(lm::CaptureCommandLine(argc, argv));
    lm::ProtectProcessSecrets();
    lm::SetTranslationIgnores();
    lm::ResetTranslations();
    // The menus live in the window's own menu bar. Asking the desktop for a global one makes the
    // first menu bar wait for the session bus before the window can show.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    lm::TLmApplication app(argc, argv);
    lm::InstallExceptionHooks();
    lm::InstallReportWindow();
    lm::InstallProxyCredentialsDialog();
    lm::ApplyClipboardSettings(lm::GetLmClipboard());
    QApplication::setApplicationName(QStringLiteral("Lockmere"));
    // No display name: the desktop would append it to every caption, and the main window's
    // caption names the program already.
    QApplication::setWindowIcon(ApplicationIcon());
    QApplication::setQuitOnLastWindowClosed(true);

    lm::TLmStartupUi ui;
    lm::TLmStartupSystem system;
    lm::TLmStartup startup(lm::ProgramCommandLine(), ui, system, lm::ShellIntegration());
    const int result = startup.Run();
    lm::ClearClipboardOnExit(lm::GetLmClipboard());
    return result;
}
