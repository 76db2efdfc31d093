// The broker program: a hidden window that does file and registry work for programs of this
// build that may not do it themselves, until one of them closes it.
#include "foundation/uBrokerConsts.h"
#include "helpers/broker/fLmBroker.h"
#include "platform/components/SecretMemory.h"
#include "platform/win/WinMutex.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    lm::ProtectProcessSecrets();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Lockmere"));
    // Held, not owned: the client tests it before it starts a broker.
    const lm::TMutexHandle mutex = lm::CreateMutex(QString::fromLatin1(lm::kBrokerMutexName));
    lm::TFrmLmBroker broker;
    if (!broker.Handle())
        return 1;
    return QCoreApplication::exec();
}
