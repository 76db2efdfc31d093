// A NextGen login fill through the protocol-4 agent, with Debian's python websockets client as
// the paired extension and the stand-in form filler beside the agent, over an lmvault vault of
// 1,000 logins. Reports two medians: in process, from the collectDocumentResults frame read to
// the executeFillScript frame written; and the round trip the python client sees. Fails when the
// first takes 5 ms or more or the second 20 ms or more.
//
// Usage: bench_agent4_fill [rounds]
#include "agent/app/uLmNoetic.h"
#include "agent/server/uLmAgent4.h"
#include "agent/server/uLmAuthStore.h"
#include "foundation/uRandom.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr const char16_t* kOrigin = u"chrome-extension://lockmere-bench-extension-origin";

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
    void ShowInvalidSignature(const QString&, const QRect&) override {}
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

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 51;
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

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&client, &QProcess::finished, &app, [&app](int code) { app.exit(code); });
    client.start(QStringLiteral(LM_PYTHON),
                 {QStringLiteral(LM_SCRIPTS_DIR "/lm_agent4_peer.py"),
                  QString::number(agent.Server()->Port()), QString::fromUtf16(kOrigin),
                  QStringLiteral("bench"), QStringLiteral("bench"), QString::number(rounds)});
    if (app.exec() != 0) {
        std::fprintf(stderr, "bench_agent4_fill: the python client failed\n");
        return 2;
    }
    const QByteArray out = client.readAllStandardOutput();
    const double roundTrip =
        QJsonDocument::fromJson(out.left(out.indexOf('\n'))).object()["rtt_median"].toDouble();
    const double inProcess = Median(agent.timesMs);
    std::printf("collectDocumentResults to executeFillScript, in process: median %.3f ms over %zu rounds\n"
                "python client round trip: median %.3f ms\n",
                inProcess, agent.timesMs.size(), roundTrip);
    return inProcess < 5 && roundTrip < 20 ? 0 : 1;
}
