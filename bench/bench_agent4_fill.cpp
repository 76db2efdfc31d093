// A NextGen login fill through the protocol-4 agent, with Debian's python websockets client as
// the paired extension and the stand-in form filler beside the agent, over an lmvault vault of
// 1,000 logins, against the bare operation: the same sealed message sent by the same client to a
// plain websocket server of ours that parses it, reads the login's contents, writes the item's
// JSON, has the form filler (loaded for the fill, as the agent loads it) answer it over the same
// page, and sends a message carrying the sealed text back, in pairs of alternating order.
// Reports both figures' medians, in process (from the message read to the answer written) and
// the round trip the python client sees, each with the median of the pairs' ratios; fails when
// either ratio is above its budget.
//
// Usage: bench_agent4_fill [pairs]
#include "agent/app/uLmNoetic.h"
#include "agent/app/uNoeticExports.h"
#include "agent/server/uLmAgent4.h"
#include "agent/server/uLmAuthStore.h"
#include "agent/server/uLmMessage.h"
#include "agent/server/uWebSocket.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchTiming.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr const char16_t* kOrigin = u"chrome-extension://lockmere-bench-extension-origin";
// Five runs on a loaded 8-core machine gave 4.77 to 5.41 in process and 2.46 to 2.86 for the round
// trip; the budgets are about a third above the highest. The agent's share is the envelope opened
// and sealed, the offer and page checks, and the form filler's session and logger.
constexpr double kInProcessBudget = 7.2;
constexpr double kRoundTripBudget = 3.8;

class TBenchKeychain : public lm::TKeychain
{
  public:
    explicit TBenchKeychain(const QString& path) { m_path = path; }
};

// Answers every popup with a fill of one login.
class TPickingPopup final : public lm::ILmPopup4
{
  public:
    TPickingPopup(lm::TPopup4Events events, QByteArray pick)
        : m_events(std::move(events)), m_pick(std::move(pick))
    {
    }
    void Popup(lm::TKeychain&, lm::ILmConnection* connection, bool, quint8, const QString&, quint8 source,
               QPoint point, lm::TXWindow) override
    {
        m_connection = connection;
        QTimer::singleShot(
            0, [this, source, point] { m_events.onFill(source, {}, m_pick, 0, 1, m_connection, point); });
    }
    void FillItem(lm::ILmConnection*, const QByteArray&) override {}
    void Cancel() override { m_connection = nullptr; }
    lm::ILmConnection* Connection() const override { return m_connection; }
    qint64 LastPopupTime() const override { return 0; }

  private:
    lm::TPopup4Events m_events;
    QByteArray m_pick;
    lm::ILmConnection* m_connection = nullptr;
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

// The user authorises the pairing.
struct TAuthorizingUi final : lm::IAgentUi
{
    bool AuthorizePairing(const QString&, const QString&, const QRect&) override { return true; }
    void ShowExtensionOutOfDate(const QString&, const QRect&) override {}
    void ShowInvalidSignature(const QString&, const QRect&, quintptr) override {}
};

// Times each message that made the agent send a fill script.
class TTimedAgent final : public lm::TLmAgent4
{
  public:
    using TLmAgent4::TLmAgent4;
    void HandleMessage(lm::TWebSocketConnection& connection, const QByteArray& text) override
    {
        m_sentScript = false;
        QElapsedTimer timer;
        timer.start();
        TLmAgent4::HandleMessage(connection, text);
        if (m_sentScript)
            timesMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    void SendMessageObject(lm::ILmConnection& connection, const QString& action,
                           lm::TLmMessage& message) override
    {
        m_sentScript = m_sentScript || action == u"executeFillScript";
        TLmAgent4::SendMessageObject(connection, action, message);
    }
    std::vector<double> timesMs;

  private:
    bool m_sentScript = false;
};

std::vector<double> Figures(const QJsonValue& list)
{
    std::vector<double> figures;
    for (const auto& figure : list.toArray())
        figures.push_back(figure.toDouble());
    return figures;
}

// The page the python client describes (its login_page), as the form filler is given it.
QByteArray CollectedPage(const QByteArray& uuid)
{
    return R"({"documentUUID":"D1","context":"{\"itemUUID\":\")" + uuid +
           R"(\",\"itemType\":1}","url":"https://shop.example.com/login","documents":[{"forms":[{"opid":"f0"}],)"
           R"("fields":[{"opid":"u0","htmlID":"user","htmlName":"user","type":"text","value":""},)"
           R"({"opid":"p0","htmlID":"pass","htmlName":"pass","type":"password","value":""}]}]})";
}

// One fill script from the form filler, called straight through its exports; empty on failure.
QByteArray BareFillScript(const QByteArray& item, const QByteArray& collected)
{
    void* module =
        ::dlopen(QFile::encodeName(lm::NoeticLibraryPath(LM_NOETIC_DIR)).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return {};
    const auto call = [module](const char* name) { return ::dlsym(module, name); };
    reinterpret_cast<decltype(&lockmere_noeticext_init)>(call("lockmere_noeticext_init"))(0);
    const std::int32_t session = reinterpret_cast<decltype(&lockmere_noeticext_session_create)>(
        call("lockmere_noeticext_session_create"))(1);
    reinterpret_cast<decltype(&lockmere_noeticext_session_set_item_json)>(
        call("lockmere_noeticext_session_set_item_json"))(session, item.constData());
    reinterpret_cast<decltype(&lockmere_noeticext_session_set_collected_json)>(
        call("lockmere_noeticext_session_set_collected_json"))(session, collected.constData());
    const QByteArray script(reinterpret_cast<decltype(&lockmere_noeticext_session_execute)>(
        call("lockmere_noeticext_session_execute"))(session));
    reinterpret_cast<decltype(&lockmere_noeticext_session_close)>(call("lockmere_noeticext_session_close"))(
        session);
    reinterpret_cast<decltype(&lockmere_noeticext_close)>(call("lockmere_noeticext_close"))(0);
    ::dlclose(module);
    return script;
}

// The bare side of a fill: the message parsed, the login's contents read and written into the
// item's JSON, the form filler's script of it, and the sealed text sent back in a message.
class TBareFillServer
{
  public:
    TBareFillServer(lm::TKeychain& vault, lm::TLmOverview login)
        : m_vault(vault), m_login(std::move(login)), m_collected(CollectedPage(m_login.Uuid))
    {
        m_server.SetOnMessage([this](lm::TWebSocketConnection& connection, const QByteArray& text) {
            QElapsedTimer timer;
            timer.start();
            if (Answer(connection, text))
                timesMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        });
        m_server.SetPort(0);
    }
    bool Listen() { return m_server.SetActive(true); }
    quint16 Port() const { return m_server.Port(); }
    std::vector<double> timesMs;

  private:
    bool Answer(lm::TWebSocketConnection& connection, const QByteArray& text)
    {
        const std::unique_ptr<lm::TJSONObject> message = lm::ParseJSONObject(text);
        const lm::TJSONObject* payload = lm::ReadJSONObject(message.get(), "payload");
        const lm::ISecureStringA details = m_vault.GetItemContents(m_login.Uuid);
        if (!payload || !details)
            return false;
        lm::TJSONObject item;
        lm::SetJSONString(&item, "uuid", m_login.Uuid, false);
        auto overview = std::make_unique<lm::TJSONObject>();
        lm::SetJSONWideString(overview.get(), "title", m_login.Title, false);
        lm::SetJSONWideString(overview.get(), "url", m_login.Location, false);
        lm::SetJSONValue(&item, "overview", std::move(overview), false);
        lm::SetJSONSecureString(&item, "secureContents", details, lm::TJSONTextKind::Object);
        if (!BareFillScript(lm::JSONToText(&item), m_collected).contains("fill_by_opid"))
            return false;
        lm::TLmMessage answer(4);
        answer.SetString("action", "executeFillScript");
        answer.SetPayload(lm::JSONToText(payload));
        answer.SetInteger("number", ++m_number);
        connection.SendText(answer.Text());
        return true;
    }

    lm::TKeychain& m_vault;
    lm::TLmOverview m_login;
    QByteArray m_collected;
    lm::TWebSocketServer m_server;
    int m_number = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 51;
    QTemporaryDir dir;
    lm::TAuthStore::SetPath(dir.filePath("LMX4.auth"));
    const QString folder = dir.filePath("Bench.lmvault");
    QDir().mkpath(folder + "/default");
    QFile::copy(lm::TKeychainFormat4::TemplateProfilePath(), folder + "/default/profile.js");
    const lm::ISecureStringW password = lm::NewSecureStringW(u"bench password");
    QByteArray target;
    {
        TBenchKeychain host(folder);
        lm::TKeychainFormat4 format(&host);
        format.CreateVault(folder, password);
        if (!format.Unlock(password) || !format.BeginBatch())
            return 2;
        for (int i = 0; i < 1000; ++i) {
            const QByteArray uuid = lm::NewUUID().toLatin1();
            if (i == 500)
                target = uuid;
            const QString site = i == 500 ? QStringLiteral("https://shop.example.com/login")
                                          : QStringLiteral("https://site%1.org/").arg(i);
            const QByteArray details = R"({"fields":[{"designation":"username","value":"user)" +
                                       QByteArray::number(i) + R"("},{"designation":"password","value":"pw)" +
                                       QByteArray::number(i) + R"("}]})";
            if (!format.CreateItem(lm::TLmNewItem{.Kind = 1,
                                                  .Uuid = uuid,
                                                  .Created = 100,
                                                  .Updated = 200,
                                                  .Title = QStringLiteral("Login %1").arg(i),
                                                  .Urls = site,
                                                  .Details = lm::NewSecureStringA(details)}))
                return 2;
        }
        if (!format.CommitBatch())
            return 2;
    }
    lm::TKeychain vault;
    vault.Open(folder);
    if (!vault.Unlock(password) || !lm::NoeticLibraryExists(LM_NOETIC_DIR))
        return 2;

    lm::TAgent4Services services;
    services.desktop = std::make_shared<TQuietDesktop>();
    services.noeticFolder = LM_NOETIC_DIR;
    TAuthorizingUi ui;
    services.ui = &ui;
    services.popupFactory = [target](lm::TPopup4Events events) {
        return std::make_unique<TPickingPopup>(std::move(events), target);
    };
    lm::TAgentEnvironment environment;
    environment.readSetting = [](lm::TSettingIndex n) { return n == lm::siAnimate || n == lm::siAutoSubmit; };
    environment.origins = lm::TOriginTable::FromText(kOrigin);
    TTimedAgent agent([&vault](lm::TLmCustomAgent&, bool) { return &vault; }, nullptr, std::move(services),
                      std::move(environment));
    agent.Server()->SetPort(0);
    if (!agent.Server()->SetActive(true))
        return 2;

    lm::TLmOverview login;
    if (!vault.FindOverviewByUuid(target, login, lm::lmLive))
        return 2;
    TBareFillServer bare(vault, login);
    if (!bare.Listen())
        return 2;

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&client, &QProcess::finished, &app, [&app](int code) { app.exit(code); });
    client.start(QStringLiteral(LM_PYTHON),
                 {QStringLiteral(LM_BENCH_DIR "/agent4_fill_pairs.py"), QStringLiteral(LM_SCRIPTS_DIR),
                  QString::number(agent.Server()->Port()), QString::number(bare.Port()),
                  QString::fromUtf16(kOrigin), QString::number(pairs)});
    if (app.exec() != 0) {
        std::fprintf(stderr, "bench_agent4_fill: the python client failed\n");
        return 2;
    }
    const QJsonObject trips = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
    const std::vector<double> agentTrips = Figures(trips["agent"]);
    const std::vector<double> bareTrips = Figures(trips["bare"]);
    // The warm-up pair's figures are left out, as the client leaves out its own.
    if (agentTrips.size() != size_t(pairs) || bareTrips.size() != size_t(pairs) ||
        agent.timesMs.size() != size_t(pairs) + 1 || bare.timesMs.size() != size_t(pairs) + 1) {
        std::fprintf(stderr, "bench_agent4_fill: a fill went unanswered\n");
        return 2;
    }
    agent.timesMs.erase(agent.timesMs.begin());
    bare.timesMs.erase(bare.timesMs.begin());
    const lm::bench::TPairRatio inProcess = lm::bench::PairRatioOf(agent.timesMs, bare.timesMs);
    const lm::bench::TPairRatio roundTrip = lm::bench::PairRatioOf(agentTrips, bareTrips);
    std::printf("collectDocumentResults to executeFillScript, in process: median %.3f ms over %d rounds; "
                "bare %.3f ms; ratio %.2f (median of the pairs' ratios, budget %.1f)\n",
                inProcess.SubjectMs, pairs, inProcess.BareMs, inProcess.Ratio, kInProcessBudget);
    std::printf("python client round trip: median %.3f ms; bare %.3f ms; ratio %.2f (budget %.1f)\n",
                roundTrip.SubjectMs, roundTrip.BareMs, roundTrip.Ratio, kRoundTripBudget);
    return inProcess.Ratio <= kInProcessBudget && roundTrip.Ratio <= kRoundTripBudget ? 0 : 1;
}
