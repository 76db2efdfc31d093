// Stand-ins that the integration tests run as other programs:
//   agent close|ignore LOG   a window of the agent's class that logs each WM_CLOSE's lParam
//                            and, with "close", ends on the first one
//   logind SESSION           logind's manager on the system bus, whose GetSession and
//                            GetSessionByPID answer /org/freedesktop/login1/session/SESSION;
//                            each line "Lock" or "Unlock" on its input sends that signal of
//                            the session from logind's own connection, then prints "sent"
// Each prints "ready" once it can be reached.
#include "platform/win/WinMessages.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

class TFakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    explicit TFakeLogind(const QString& session)
        : m_path(QStringLiteral("/org/freedesktop/login1/session/") + session)
    {
    }
  public slots:
    QDBusObjectPath GetSession(const QString&) { return QDBusObjectPath(m_path); }
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(m_path); }

  private:
    QString m_path;
};

void Ready()
{
    std::puts("ready");
    std::fflush(stdout);
}

int RunAgent(const char* mode, const QString& log)
{
    const bool closes = std::strcmp(mode, "close") == 0;
    lm::TMessageWindow window(QStringLiteral("TFrmLmAgent"), QStringLiteral("Lockmere Helper"));
    if (!window.Handle())
        return 2;
    window.SetHandler([&](lm::TMessage& message) {
        if (message.Msg != lm::WM_CLOSE)
            return;
        QFile file(log);
        if (file.open(QIODevice::Append))
            file.write(QByteArray::number(qint64(message.LParam)) + '\n');
        file.close();
        if (closes)
            QCoreApplication::exit(0);
    });
    Ready();
    // Never outlives a test that forgot it.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
    return QCoreApplication::exec();
}

int RunLogind(const QString& session)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    TFakeLogind manager(session);
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1")))
        return 2;
    const QString path = QStringLiteral("/org/freedesktop/login1/session/") + session;
    QByteArray line;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char c = 0;
        // Its parent gone, logind goes too.
        if (::read(STDIN_FILENO, &c, 1) != 1) {
            QCoreApplication::exit(0);
            return;
        }
        if (c != '\n') {
            line.append(c);
            return;
        }
        const QString member = QString::fromLatin1(line.trimmed());
        line.clear();
        if (member != QLatin1String("Lock") && member != QLatin1String("Unlock"))
            return;
        bus.send(QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.login1.Session"), member));
        std::puts("sent");
        std::fflush(stdout);
    });
    Ready();
    QTimer::singleShot(120000, [] { QCoreApplication::exit(3); });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "agent") == 0)
        return RunAgent(argv[2], QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "logind") == 0)
        return RunLogind(QString::fromLocal8Bit(argv[2]));
    std::fputs("usage: integration_helper agent close|ignore LOG | logind SESSION\n", stderr);
    return 64;
}

#include "integration_helper.moc"
