// SendMessage round trip between two programs: this program sends to a window that a copy of
// itself (started with --peer) owns, and waits for each reply.
#include "platform/win/WinMessages.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace lm;

namespace {

// Measures how long one synchronous message to another process takes and reports the median in
// microseconds. The parent starts the peer, reads the window handle it prints, stores it in g_peer
// and only then runs the timing loop, which sends one message at a time.
constexpr UINT kEcho = WM_APP + 0x200;

HWND g_peer;

int RunPeer(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TMessageWindow window(QStringLiteral("LmBenchPeer"));
    window.SetHandler([](TMessage& m) {
        if (m.Msg == kEcho)
            m.Result = m.LParam + 1;
    });
    std::printf("%u\n", window.Handle().Value());
    // Standard output is a pipe here and so fully buffered; without the flush the handle would
    // stay in the buffer and the parent's wait would time out.
    std::fflush(stdout);
    return app.exec();
}

void BM_SendMessageRoundTrip(benchmark::State& state)
{
    std::vector<double> micros;
    micros.reserve(1 << 20);
    LPARAM value = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const LRESULT result = SendMessage(g_peer, kEcho, 0, value);
        const auto end = std::chrono::steady_clock::now();
        // Values count up from 0, so the first reply must be 1 and a result of 0 can never pass as
        // an answer.
        if (result != value + 1) {
            state.SkipWithError("wrong reply");
            break;
        }
        ++value;
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (!micros.empty()) {
        // Puts only the middle sample in place, without a full sort; with 4 samples it takes index
        // 2, the upper of the middle two.
        std::nth_element(micros.begin(), micros.begin() + qsizetype(micros.size() / 2), micros.end());
        state.counters["median_us"] = micros[micros.size() / 2];
    }
}
BENCHMARK(BM_SendMessageRoundTrip)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--peer") == 0)
        return RunPeer(argc, argv);
    QCoreApplication app(argc, argv);
    QTemporaryDir runtime;
    // Set before the peer starts, so that it inherits the same temporary runtime directory.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer")});
    if (!peer.waitForReadyRead(10000))
        return 1;
    g_peer = HWND(peer.readLine().trimmed().toUInt());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PostMessage(g_peer, WM_CLOSE, 0, 0);
    peer.kill();
    peer.waitForFinished();
    return 0;
}
