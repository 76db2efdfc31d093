// Echo round trips of 1 KB and 1 MB text messages from Debian's python websockets client
// through the agent's WebSocket server, against the bare loopback round trip of the same bytes
// through a plain TCP echo in the same process and run, taken in alternation by the same
// client. Reports the medians and their ratios; fails when a 1 KB round trip takes 1 ms or more.
#include "agent/server/uWebSocket.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace {

constexpr int kRounds = 101;

// Sends every byte back as it comes: the bare operation the server is measured against.
void ServeBareEcho(QTcpServer& bare)
{
    QObject::connect(&bare, &QTcpServer::newConnection, [&bare] {
        while (QTcpSocket* socket = bare.nextPendingConnection()) {
            socket->setParent(&bare);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [socket] { socket->write(socket->readAll()); });
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    lm::TWebSocketServer server;
    server.SetOnMessage(
        [](lm::TWebSocketConnection& connection, const QByteArray& text) { connection.SendText(text); });
    server.SetPort(0);
    QTcpServer bare;
    ServeBareEcho(bare);
    if (!server.SetActive(true) || !bare.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "bench_websocket_echo: cannot listen\n");
        return 2;
    }

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&client, &QProcess::finished, &app, [&app](int code) { app.exit(code); });
    client.start(QStringLiteral(LM_PYTHON), {QStringLiteral(LM_SCRIPTS_DIR "/ws_peer.py"),
                                             QStringLiteral("bench"), QString::number(server.Port()),
                                             QString::number(bare.serverPort()), QString::number(kRounds)});
    if (app.exec() != 0) {
        std::fprintf(stderr, "bench_websocket_echo: the python client failed\n");
        return 2;
    }
    const QJsonObject medians = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
    const double ws1k = medians["ws_1k"].toDouble(), bare1k = medians["bare_1k"].toDouble();
    const double ws1m = medians["ws_1m"].toDouble(), bare1m = medians["bare_1m"].toDouble();
    if (bare1k <= 0 || bare1m <= 0) {
        std::fprintf(stderr, "bench_websocket_echo: no figures from the client\n");
        return 2;
    }
    std::printf("echo round trip, median of %d:\n", kRounds);
    std::printf("  1 KB: websocket %.3f ms, bare loopback %.3f ms, ratio %.2f\n", ws1k, bare1k,
                ws1k / bare1k);
    std::printf("  1 MB: websocket %.3f ms, bare loopback %.3f ms, ratio %.2f\n", ws1m, bare1m,
                ws1m / bare1m);
    if (ws1k >= 1.0) {
        std::printf("FAIL: a 1 KB round trip takes 1 ms or more\n");
        return 1;
    }
    return 0;
}
