// A stand-in agent for the unlock hand-over tests: a window of the agent's class that writes
// what each lock message brought, the sealed password opened, to the file its argument names.
// It hides its memory and program file from its own user, as the agent does.
#include "foundation/uChilkat.h"
#include "foundation/uSecret.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinTextPassing.h"
#include "shell/uMainMessages.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <sys/prctl.h>

int main(int argc, char** argv)
{
    using namespace lm;
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    QCoreApplication app(argc, argv);
    const QString out = app.arguments().value(1);
    TMessageWindow window(QString::fromLatin1(AgentWindowClass));
    window.SetHandler([&](TMessage& m) {
        if (m.Msg != WM_LM_AGENTLOCK)
            return;
        QFile file(out);
        if (!file.open(QIODevice::Append))
            return;
        if (m.LParam == 0) {
            file.write("lock " + QByteArray::number(quint64(m.WParam)) + '\n');
            return;
        }
        const QByteArray sealed = GlobalAtomToString(ATOM(m.LParam), int(m.WParam));
        ICrypt2 crypt = CreateChilkatCrypt();
        const ISecureStringW key = BuildMachineKey(kMachineKeyAll);
        const ISecureStringW password =
            crypt && key ? DecryptSecretWithCrypt(*crypt, QString::fromLatin1(sealed), key->View(), 1)
                         : nullptr;
        file.write(password ? "password " + password->View().toString().toUtf8() + '\n' : "unopened\n");
    });
    QFile ready(out + QStringLiteral(".ready"));
    if (!window.Handle() || !ready.open(QIODevice::WriteOnly))
        return 1;
    ready.close();
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}
