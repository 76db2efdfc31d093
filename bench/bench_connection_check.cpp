// The check the agent repeats for every browser message: the owner of the peer's end of a
// loopback connection, judged among every process holding it at the first check and kept while
// no holder can have been added, its user and session, and the kept trust verdict of its
// program. Timed against the bare operation, one socket-diagnostics lookup of the same
// connection's ends and one walk of the process table for the socket's holders, in pairs of
// alternating order; fails when the median of the pairs' ratios is above its budget. The check's share of a
// whole fill, against a bare WebSocket echo of the same message, is bench_agent4_fill's.
#include "agent/server/uConnectionChecks.h"
#include "platform/win/WinSockDiag.h"
#include "platform/win/WinTcpTable.h"

#include "bench/BenchTiming.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPairs = 201;
// While every message walked the process table, runs on a loaded 8-core machine gave 1.10 to
// 1.18 as a user. A kept owner leaves the lookup, a look at the holders' program files and at
// the pids given since, and the reads of the owner's files: it must cost well under a walk
// (runs on a loaded 15-core machine gave 0.22 to 0.34, and 0.13 ms against a walk of 87 ms
// with 3,000 idle processes of the same user).
constexpr double kBudget = 0.5;

} // namespace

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
    std::vector<double> checks;
    int wrong = 0;
    int unknown = 0;
    const QHostAddress loopback(QHostAddress::LocalHost);
    const lm::bench::TPairRatio check = lm::bench::PairRatio(
        kPairs,
        [&] {
            // This program is no browser: the check runs to its last step and denies there.
            checks.push_back(lm::bench::Ms([&] {
                wrong += lm::CheckReason(lm::CheckConnectionSigned(input, probe)) != lm::crInvalidSignature
                             ? 1
                             : 0;
            }));
        },
        [&] {
            lm::TTcpSocketFacts facts;
            unknown += lm::QueryTcpSocket(loopback, input.peerPort, loopback, input.serverPort, facts) &&
                               !lm::GetSocketOwnerPids(facts.inode).empty()
                           ? 0
                           : 1;
        });
    if (wrong != 0 || unknown != 0)
        return 3;
    std::sort(checks.begin(), checks.end());
    std::printf("{\"median_ms\": %.4f, \"p90_ms\": %.4f, \"runs\": %zu, \"holders_lookup_ms\": %.4f, "
                "\"ratio\": %.2f, \"budget\": %.1f}\n",
                check.SubjectMs, checks[checks.size() * 9 / 10], checks.size(), check.BareMs, check.Ratio,
                kBudget);
    return check.Ratio <= kBudget ? 0 : 1;
}
