// The login program: proves its caller, then asks for the master password in a window that
// covers the screen and holds the keyboard, and hands the answer back sealed on its output.
#include "foundation/uChilkat.h"
#include "helpers/login/fLmLogin.h"
#include "helpers/login/uDesktopWindows.h"
#include "helpers/login/uLoginCommandLine.h"
#include "integration/uSecureDesktop.h"
#include "platform/components/SecretMemory.h"
#include "platform/win/WinProcess.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include <cerrno>
#include <unistd.h>

namespace {

bool WriteOutput(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

int RunLogin(int argc, char** argv)
{
    lm::TLoginCommandLine line;
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    lm::ParseLoginArguments(arguments, line);
    // Nothing shows before the caller is proved.
    if (!lm::ReadLoginInput(STDIN_FILENO, line))
        return lm::kLoginExitCancel;
    lm::ISecureStringW answerKey;
    QString label;
    {
        lm::ICrypt2 crypt = lm::CreateChilkatCrypt(true);
        if (!crypt || !lm::CheckLoginCaller(*crypt, line))
            return lm::kLoginExitCancel;
        answerKey = lm::OpenAnswerKey(*crypt, line);
        label = lm::OpenLabel(*crypt, line);
        lm::ReleaseChilkatCrypt(crypt);
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return lm::kLoginExitCancel;
    // Only X11 has the grabs this window stands on.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lockmere"));
    // No display name: the desktop would append it to every caption.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/lockmere-32px.png")));
    lm::TDesktopWindows windows;
    if (!windows.IsOpen())
        return lm::kLoginExitCancel;
    lm::TFrmLmLogin form(std::move(answerKey), label, line.Monitor);
    form.SetDesktop(&windows, QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    form.SetRequireGrabs(true);
    form.showFullScreen();
    QApplication::exec();
    const int code = form.ExitCode();
    if (code != lm::kLoginExitCancel && !WriteOutput(form.Output()))
        return lm::kLoginExitCancel;
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    lm::ProtectProcessSecrets();
    const int code = RunLogin(argc, argv);
    lm::ExitProcess(lm::DWORD(code));
}
