// The test program standing for the main program beside the agent: a window of class
// TFrmLmMain that reports what the agent tells it, or one sealed unlock sent to the agent.
//
//   listen             prints "ready", then one line per message: "unlock PASSWORD" for a sealed
//                      text it could open, "lock WPARAM" for a lock, "0xMSG" for any other
//   unlock PASSWORD    sends the sealed password to the agent; prints "answer N freed B"
//   lock               posts the main program's lock to the agent and ends at once, as the
//                      main program does when it quits
#include "foundation/uSecret.h"
#include "platform/win/WinAtoms.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinTextPassing.h"

#include <QCoreApplication>

#include <cstdio>

using namespace lm;

namespace {

constexpr UINT kLockState = 0x8016;
constexpr int kMachineKeyFlags = 7;

void Say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

void Report(const TMessage& message)
{
    if (message.Msg != kLockState) {
        Say(QStringLiteral("0x%1").arg(message.Msg, 0, 16));
        return;
    }
    if (message.LParam == 0) {
        Say(QStringLiteral("lock %1").arg(message.WParam));
        return;
    }
    const QByteArray sealed = GlobalAtomToString(ATOM(message.LParam & 0xFFFF), int(message.WParam));
    const ISecureStringW password =
        DecryptSecret(QString::fromLatin1(sealed), BuildMachineKey(kMachineKeyFlags)->View(), 1);
    Say(password ? QStringLiteral("unlock ") + password->View().toString() : QStringLiteral("unlock ?"));
}

int SendUnlock(const QString& password)
{
    const HWND agent = FindWindow(QStringLiteral("TFrmLmAgent"));
    if (!agent) {
        Say(QStringLiteral("no agent"));
        return 1;
    }
    const QByteArray sealed =
        EncryptSecret(password, BuildMachineKey(kMachineKeyFlags)->View(), 1).toLatin1();
    const ATOM atom = StringToGlobalAtom(sealed);
    const LRESULT answer = SendMessage(agent, kLockState, WPARAM(sealed.size()), LPARAM(atom));
    Say(QStringLiteral("answer %1 freed %2").arg(answer).arg(GlobalGetAtomNameA(atom).isEmpty() ? 1 : 0));
    return 0;
}

int PostLock()
{
    const HWND agent = FindWindow(QStringLiteral("TFrmLmAgent"));
    return agent && PostMessage(agent, kLockState, 0, 0) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("unlock"))
        return SendUnlock(args.value(2));
    if (args.value(1) == QLatin1String("lock"))
        return PostLock();
    if (args.value(1) != QLatin1String("listen"))
        return 2;
    TMessageWindow window(QStringLiteral("TFrmLmMain"));
    if (!window.Handle())
        return 1;
    window.SetHandler([](TMessage& message) { Report(message); });
    Say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}
