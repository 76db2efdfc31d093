// The floor for the agent's start-up benchmark: a bare program of the same Qt build that, as the
// agent does, makes its application object and listens on the first of the given loopback
// ports it can bind.
#include <QApplication>
#include <QHostAddress>
#include <QTcpServer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QTcpServer server;
    for (int i = 1; i < argc && !server.isListening(); ++i)
        server.listen(QHostAddress::LocalHost, quint16(QByteArray(argv[i]).toUInt()));
    return server.isListening() ? QApplication::exec() : 1;
}
