// A fill through the Internet Explorer link: request 7 built and sent (the overview, the fill
// data shrunk and sealed for the connection, the options, the hand-over through atoms and
// mappings) for a login of 40 fields in an lmvault vault, the receiving side reading the three
// texts back; against the bare operation, the login's contents read, its overview written by our
// JSON writer, the contents sealed for the connection and the three texts handed over in a
// request of the same kind to the same receiver, in pairs of alternating order. Reports both
// medians, the median of the pairs' ratios, the bare sealing of the fill data alone and one short
// text's hand-over; fails when the ratio is above its budget.
//
// Usage: bench_agent_ie_fill [pairs]
#include "agent/server/uLmAgentIE.h"
#include "foundation/uChilkat.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uSecret.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchTiming.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Five runs on a loaded 8-core machine gave 1.50 to 1.59; the budget is about a third above the
// highest.
constexpr double kBudget = 2.1;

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 51;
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
    const auto receive = [&received](lm::HWND, const QByteArray& record) -> lm::LRESULT {
        const std::optional<lm::TAgentRequest> request = lm::TAgentRequest::FromBytes(record);
        if (!request || request->ID != lm::kAgentFill)
            return 0;
        for (int i = 0; i < 3; ++i)
            received += int(lm::GetAgentArgText(request->Args[size_t(i)]).size());
        return 1;
    };
    services.sendRecord = receive;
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

    lm::TLmOverview login;
    if (!vault.FindOverviewByUuid(uuid, login, lm::lmLive))
        return 2;
    const auto fill = [&] {
        agent.FillItem(0, QStringLiteral("https://shop.example.com/login"), uuid, 0, 1, connection,
                       QPoint(1, 1));
    };
    int handed = 0;
    const auto bare = [&] {
        lm::TAgentRequest request = lm::MakeAgentRequest(lm::kAgentFill, 3);
        const lm::ISecureStringA details = vault.GetItemContents(uuid);
        if (!details)
            return;
        lm::TJSONObject overview;
        lm::SetJSONWideString(&overview, "title", login.Title, false);
        lm::SetJSONWideString(&overview, "url", login.Location, false);
        const QString sealed = lm::EncryptForConnection(details->Text(), *connection);
        const lm::TAgentArgMapping overviewMapping =
            lm::SetAgentArgText(request.Args[0], QString::fromUtf8(lm::JSONToText(&overview)));
        const lm::TAgentArgMapping dataMapping = lm::SetAgentArgText(request.Args[1], sealed);
        const lm::TAgentArgMapping optionsMapping =
            lm::SetAgentArgText(request.Args[2], QStringLiteral(R"({"autosubmit":false})"));
        handed += int(receive(lm::HWND(1), request.ToBytes()));
    };
    fill(); // the warm-up reads the vault's band
    bare();
    const int before = received;
    const lm::bench::TPairRatio pairRatio = lm::bench::PairRatio(pairs, fill, bare);
    if (handed != pairs + 1 || received == before)
        return 2;

    const lm::ISecureStringA stripped = vault.GetFormat()->StrippedDetailsText(uuid);
    const double seal = lm::bench::MedianMs(
        [&] {
            if (lm::EncryptForConnection(stripped->Text(), *connection).isEmpty())
                std::abort();
        },
        pairs);
    const double handover = lm::bench::MedianMs(
        [] {
            lm::TAgentArg arg;
            const lm::TAgentArgMapping held = lm::SetAgentArgText(arg, QStringLiteral("a short text"));
            (void)lm::GetAgentArgText(arg);
        },
        pairs);
    std::printf("one short text handed over: %.3f ms\n", handover);
    std::printf("request 7 for a 40-field login, median of %d: %.3f ms (bare sealing %.3f ms, ratio %.1f)\n",
                pairs, pairRatio.SubjectMs, seal, seal > 0 ? pairRatio.SubjectMs / seal : 0.0);
    std::printf("bare read, seal and hand-over of the three texts: %.3f ms; ratio %.2f (median of %d pairs' "
                "ratios in alternating order, budget %.1f)\n",
                pairRatio.BareMs, pairRatio.Ratio, pairs, kBudget);
    return pairRatio.Ratio <= kBudget ? 0 : 1;
}
