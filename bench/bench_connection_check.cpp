// The check the agent repeats for every browser message: the owner of the peer's end of a
// loopback connection, its user and session, and the kept trust verdict of its program, over
// this machine's process table. Reports the median; fails when it takes 2 ms or more.
#include "agent/server/uConnectionChecks.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 2;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(5000) || !server.waitForNewConnection(5000))
        return 2;
    const lm::TSystemPeerProbe probe;
    const lm::TCheckInput input{.hasServer = true,
                                .peerAddress = "127.0.0.1",
                                .peerPort = client.localPort(),
                                .serverPort = server.serverPort(),
                                .handshakeComplete = true,
                                .kind = lm::bkChrome,
                                .verifyCodeSignature = true,
                                .verifyOrigin = true};
    std::vector<double> ms;
    for (int i = 0; i < 201; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const quint16 result = lm::CheckConnectionSigned(input, probe);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // This program is no browser: the check runs to its last step and denies there.
        if (lm::CheckReason(result) != lm::crInvalidSignature)
            return 3;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("{\"median_ms\": %.4f, \"p90_ms\": %.4f, \"runs\": %zu}\n", median, ms[ms.size() * 9 / 10],
                ms.size());
    return median < 2.0 ? 0 : 1;
}
