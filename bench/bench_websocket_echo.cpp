// Echo round trips of 1 KB and 1 MB text messages from Debian's python websockets client
// through the agent's WebSocket server, against the bare loopback round trip of the same bytes
// through a plain TCP echo in the same process and run, taken by the same client in pairs of
// alternating order. Reports the medians and the median of the pairs' ratios; fails when that
// ratio is above its budget for either size.
#include "agent/server/uWebSocket.h"

#include "bench/BenchTiming.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <vector>

namespace {

constexpr int kPairs = 101;
// Five runs on a loaded 8-core machine gave 1.19 to 1.32 for 1 KB and 2.42 to 3.22 for 1 MB
// (the client's masking of the 1 MB falls on the websocket side); the budgets leave room for the
// load to fall unevenly on the two sides of a pair.
constexpr double kBudget1k = 1.6;
constexpr double kBudget1m = 4.0;

std::vector<double> Figures(const QJsonValue& list)
{
    std::vector<double> figures;
    for (const auto& figure : list.toArray())
        figures.push_back(figure.toDouble());
    return figures;
}

// One size's pairs, printed; true when the ratio is within `budget`.
bool Judge(const QJsonObject& pairs, const char* size, double budget)
{
    const lm::bench::TPairRatio echo = lm::bench::PairRatioOf(Figures(pairs["ws"]), Figures(pairs["bare"]));
    std::printf("  %s: websocket %.3f ms, bare loopback %.3f ms (medians), ratio %.2f (median of the pairs' "
                "ratios, budget %.1f)\n",
                size, echo.SubjectMs, echo.BareMs, echo.Ratio, budget);
    return echo.Ratio > 0 && echo.Ratio <= budget;
}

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
    client.start(QStringLiteral(LM_PYTHON), {QStringLiteral(LM_BENCH_DIR "/ws_echo_pairs.py"),
                                             QStringLiteral(LM_SCRIPTS_DIR), QString::number(server.Port()),
                                             QString::number(bare.serverPort()), QString::number(kPairs)});
    if (app.exec() != 0) {
        std::fprintf(stderr, "bench_websocket_echo: the python client failed\n");
        return 2;
    }
    const QJsonObject pairs = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
    if (pairs["1k"].toObject()["bare"].toArray().size() != kPairs ||
        pairs["1m"].toObject()["bare"].toArray().size() != kPairs) {
        std::fprintf(stderr, "bench_websocket_echo: no figures from the client\n");
        return 2;
    }
    std::printf("echo round trip, %d pairs in alternating order:\n", kPairs);
    const bool small = Judge(pairs["1k"].toObject(), "1 KB", kBudget1k);
    const bool large = Judge(pairs["1m"].toObject(), "1 MB", kBudget1m);
    if (!small || !large) {
        std::printf("FAIL: a round trip through the server costs too much more than the bare one\n");
        return 1;
    }
    return 0;
}
