// A fill through the Internet Explorer link: request 7 built and sent (the overview, the fill
// data shrunk and sealed for the connection, the options, the hand-over through atoms and
// mappings) for a login of 40 fields in an lmvault vault, the receiving side reading the three
// texts back. Reports the median against the bare sealing of the same fill data; fails when the
// median is 10 ms or more.
//
// Usage: bench_agent_ie_fill [rounds]
#include "agent/server/uLmAgentIE.h"
#include "foundation/uChilkat.h"
#include "foundation/uRandom.h"
#include "foundation/uSecret.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

class TBenchKeychain : public lm::TKeychain
{
  public:
    explicit TBenchKeychain(const QString& path) { m_path = path; }
};

struct TQuietDesktop final : lm::IAgent4Desktop
{
    lm::TXWindow ForegroundWindow() override { return 0; }
    quint8 BrowserKindOfWindow(lm::TXWindow) override { return 0; }
    lm::TXWindow FindBrowserWindow(quint8) override { return 0; }
    bool IsVisible(lm::TXWindow) override { return false; }
    void ForceForeground(lm::TXWindow) override {}
    QRect WindowRect(lm::TXWindow) override { return {}; }
    QPoint CursorPos() override { return {}; }
    bool CtrlDown() override { return false; }
    void ReleaseCtrl() override {}
    void PressEnter() override {}
};

QByteArray FortyFields()
{
    QByteArrayList fields;
    for (int i = 0; i < 40; ++i)
        fields << "{\"name\":\"field" + QByteArray::number(i) + "\",\"type\":\"T\",\"value\":\"value " +
                      QByteArray::number(i) + "\",\"designation\":\"" +
                      (i == 0   ? "username"
                       : i == 1 ? "password"
                                : "") +
                      "\"}";
    return "{\"fields\":[" + fields.join(',') + "],\"notesPlain\":\"bench\"}";
}

qint64 Median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 51;
    QTemporaryDir dir;
    // The atom table and the mappings' lock in memory, as a session's runtime folder is.
    QTemporaryDir runtime(QStringLiteral("/dev/shm/lm-bench-XXXXXX"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.isValid() ? runtime.path() : dir.path()));
    const QString folder = dir.filePath("Bench.lmvault");
    QDir().mkpath(folder + "/default");
    QFile::copy(lm::TKeychainFormat4::TemplateProfilePath(), folder + "/default/profile.js");
    const lm::ISecureStringW password = lm::NewSecureStringW(u"bench password");
    const QByteArray uuid = lm::NewUUID().toLatin1();
    {
        TBenchKeychain host(folder);
        lm::TKeychainFormat4 format(&host);
        format.CreateVault(folder, password);
        if (!format.Unlock(password) ||
            !format.CreateItem(lm::TLmNewItem{.Kind = 1,
                                              .Uuid = uuid,
                                              .Created = 100,
                                              .Updated = 200,
                                              .Title = QStringLiteral("Forty"),
                                              .Urls = QStringLiteral("https://shop.example.com/login"),
                                              .Details = lm::NewSecureStringA(FortyFields())}) ||
            !format.CommitItem(uuid))
            return 2;
    }
    lm::TKeychain vault;
    vault.Open(folder);
    if (!vault.Unlock(password))
        return 2;

    // The receiving side takes the three texts, as the helper library does.
    int received = 0;
    lm::TAgentIEServices services;
    services.common.desktop = std::make_shared<TQuietDesktop>();
    services.isTrustedSender = [](lm::DWORD) { return true; };
    services.readSetting = [](lm::TSettingIndex) { return false; };
    services.sendRecord = [&received](lm::HWND, const QByteArray& record) -> lm::LRESULT {
        const std::optional<lm::TAgentRequest> request = lm::TAgentRequest::FromBytes(record);
        if (!request || request->ID != lm::kAgentFill)
            return 0;
        for (int i = 0; i < 3; ++i)
            received += int(lm::GetAgentArgText(request->Args[size_t(i)]).size());
        return 1;
    };
    lm::TLmAgentIE agent([&vault](bool) { return &vault; }, lm::HWND(1), std::move(services));
    agent.SetActive(true);

    // Connect a helper with a sealed identifier.
    lm::ICrypt2 crypt = lm::CreateChilkatCrypt();
    const lm::ISecureStringW machineKey = lm::BuildMachineKey(7);
    lm::TAgentRequest connect = lm::MakeAgentRequest(lm::kAgentConnect, 3);
    lm::SetAgentArgNumber(connect.Args[0], 11);
    lm::SetAgentArgNumber(connect.Args[1], 22);
    const lm::TAgentArgMapping mapping = lm::SetAgentArgText(
        connect.Args[2], lm::EncryptSecretWithCrypt(*crypt, u"bench identifier", machineKey->Text(), 4));
    const QByteArray bytes = connect.ToBytes();
    lm::COPYDATASTRUCT data;
    data.cbData = lm::DWORD(bytes.size());
    data.lpData = bytes.constData();
    if (agent.HandleCopyData(lm::HWND(5), 1, &data) != 1 || agent.Connections().Count() != 1)
        return 2;
    lm::TCopyDataConnection* connection = agent.Connections().At(0);

    std::vector<qint64> fills;
    std::vector<qint64> seals;
    const lm::ISecureStringA stripped = vault.GetFormat()->StrippedDetailsText(uuid);
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        agent.FillItem(0, QStringLiteral("https://shop.example.com/login"), uuid, 0, 1, connection,
                       QPoint(1, 1));
        fills.push_back(timer.nsecsElapsed());
        timer.restart();
        const QString sealed = lm::EncryptForConnection(stripped->Text(), *connection);
        seals.push_back(timer.nsecsElapsed());
        if (sealed.isEmpty())
            return 2;
    }
    std::vector<qint64> handovers;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        lm::TAgentArg arg;
        const lm::TAgentArgMapping held = lm::SetAgentArgText(arg, QStringLiteral("a short text"));
        (void)lm::GetAgentArgText(arg);
        handovers.push_back(timer.nsecsElapsed());
    }
    std::printf("one short text handed over: %.3f ms\n", double(Median(handovers)) / 1e6);
    const double fill = double(Median(fills)) / 1e6;
    const double seal = double(Median(seals)) / 1e6;
    std::printf("request 7 for a 40-field login, median of %d: %.3f ms (bare sealing %.3f ms, ratio %.1f)\n",
                rounds, fill, seal, seal > 0 ? fill / seal : 0.0);
    if (received == 0)
        return 2;
    return fill < 10.0 ? 0 : 1;
}
