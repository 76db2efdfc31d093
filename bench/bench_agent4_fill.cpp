// A NextGen login fill through the protocol-4 agent, with Debian's python websockets client as
// the paired extension and the stand-in form filler beside the agent, over an lmvault vault of
// 1,000 logins, the round trip the python client sees, against a bare WebSocket echo of the same
// message by the same client to a plain websocket server of ours. Two agents run side by side:
// one with the connection check every message passes with setting 23 on (the owner of the
// client's end of the connection among every holder of it, its user, session and program's
// package trust; the trust is asked of python's own package, as the client is no browser), one
// with it off. Also against the bare operation of a fill: the same message parsed, the login's
// contents read and written into the item's JSON, the form filler (loaded for the fill, as the
// agent loads it) answering it over the same page, and a message carrying the sealed text sent
// back. The four sides run in rounds whose order turns by one each round. Reports each figure's
// median, in process (from the message read to the answer written) and as round trips, each
// with the median of the rounds' ratios; fails when a ratio is above its budget.
//
// The vault's files are made an hour old first: a vault not written in the last seconds, as a
// fill finds it, answers its listing from memory.
//
// With a count of idle processes, that many more processes of this user (sleep) stand on the
// machine throughout: the check's cost must follow the agent's work, not the process table.
//
// Usage: bench_agent4_fill [rounds [idle processes]]
#include "agent/app/uLmNoetic.h"
#include "agent/app/uNoeticExports.h"
#include "agent/server/uConnectionChecks.h"
#include "agent/server/uLmAgent4.h"
#include "agent/server/uLmAuthStore.h"
#include "agent/server/uLmMessage.h"
#include "agent/server/uWebSocket.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "platform/win/WinPackageTrust.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include "bench/BenchTiming.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr const char16_t* kOrigin = u"chrome-extension://lockmere-bench-extension-origin";
// Five runs on a loaded 8-core machine, as a user, gave: against the bare echo 1.46 to 1.54
// without the check and 2.46 to 2.95 with it while every message walked the process table;
// against the bare fill 1.94 to 2.30 with the check; in process 2.45 to 2.60 without it. The
// owner is now judged at the connection and kept while no holder can have been added, so the
// check adds the reads of the owner's process files to a message (0.14 to 0.29 ms), with or
// without thousands of processes more: the fill with it must meet the target the fill without
// it does. Thirty runs on a loaded 15-core machine gave 1.42 to 1.72 without the check and 1.49
// to 2.25 with it; a probe that answers at once gave 1.54 to 1.70 with it.
constexpr double kEchoBudget = 2.0;
constexpr double kCheckedEchoBudget = 2.0;
constexpr double kRoundTripBudget = 3.8;
constexpr double kInProcessBudget = 4.5;

// Idle processes of this user that stand while the rounds run, killed when this goes.
class TIdleProcesses
{
  public:
    explicit TIdleProcesses(int count)
    {
        char program[] = "/bin/sleep";
        char seconds[] = "3600";
        char* arguments[] = {program, seconds, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, program, nullptr, nullptr, arguments, environ) != 0)
                break;
            m_pids.push_back(pid);
        }
    }
    ~TIdleProcesses()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }
    TIdleProcesses(const TIdleProcesses&) = delete;
    TIdleProcesses& operator=(const TIdleProcesses&) = delete;
    size_t Count() const { return m_pids.size(); }

  private:
    std::vector<pid_t> m_pids;
};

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

// The system's check, whose last step asks the package trust of python's program file instead of
// a browser's: the same reads and the same kept verdict.
class TPythonTrustingProbe final : public lm::TSystemPeerProbe
{
  public:
    explicit TPythonTrustingProbe(QStringList packages) : m_packages(std::move(packages)) {}
    bool IsProcessSignatureValid(lm::DWORD pid, quint8) const override
    {
        const QString image = lm::ProcessImagePath(pid);
        return !image.isEmpty() && lm::VerifyPackageFile(image, m_packages).trusted;
    }

  private:
    QStringList m_packages;
};

// The Debian package that holds a file, or empty.
QString PackageOf(const QString& path)
{
    QProcess query;
    query.start(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), QFileInfo(path).canonicalFilePath()});
    if (!query.waitForFinished(30000) || query.exitCode() != 0)
        return {};
    const QByteArray line = query.readAllStandardOutput().split('\n').value(0);
    return QString::fromUtf8(line.left(line.indexOf(':')));
}

// Every file and folder under `folder`, and the folder, an hour old.
void MakeOld(const QString& folder)
{
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // The deepest first: a change inside a folder would make the folder new again.
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    paths << folder;
    for (const QString& path : paths)
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0);
}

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
    quint16 CheckConnection(lm::TWebSocketConnection& connection) override
    {
        QElapsedTimer timer;
        timer.start();
        const quint16 result = TLmAgent4::CheckConnection(connection);
        checkMs.push_back(timer.nsecsElapsed() / 1e6);
        return result;
    }
    std::vector<double> timesMs;
    // Every check, those of the pairing and the pick included.
    std::vector<double> checkMs;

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

std::unique_ptr<TTimedAgent> NewAgent(lm::TKeychain& vault, const QByteArray& target, lm::IAgentUi& ui,
                                      std::shared_ptr<const lm::IPeerProbe> probe)
{
    lm::TAgent4Services services;
    services.desktop = std::make_shared<TQuietDesktop>();
    services.noeticFolder = LM_NOETIC_DIR;
    services.ui = &ui;
    services.popupFactory = [target](lm::TPopup4Events events) {
        return std::make_unique<TPickingPopup>(std::move(events), target);
    };
    lm::TAgentEnvironment environment;
    const bool checked = probe != nullptr;
    environment.readSetting = [checked](lm::TSettingIndex n) {
        return n == lm::siAnimate || n == lm::siAutoSubmit || (checked && n == lm::siVerifyCodeSignature);
    };
    if (probe)
        environment.probe = std::move(probe);
    environment.origins = lm::TOriginTable::FromText(kOrigin);
    auto agent = std::make_unique<TTimedAgent>([&vault](lm::TLmCustomAgent&, bool) { return &vault; },
                                               nullptr, std::move(services), std::move(environment));
    agent->Server()->SetPort(0);
    return agent->Server()->SetActive(true) ? std::move(agent) : nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 101;
    const int idleCount = argc > 2 ? std::max(0, QByteArray(argv[2]).toInt()) : 0;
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
    MakeOld(folder);
    lm::TKeychain vault;
    vault.Open(folder);
    if (!vault.Unlock(password) || !lm::NoeticLibraryExists(LM_NOETIC_DIR))
        return 2;
    const QString python = PackageOf(QStringLiteral(LM_PYTHON));
    if (python.isEmpty()) {
        std::fprintf(stderr, "bench_agent4_fill: no package holds %s\n", LM_PYTHON);
        return 2;
    }

    TAuthorizingUi ui;
    const std::unique_ptr<TTimedAgent> agent = NewAgent(vault, target, ui, nullptr);
    const std::unique_ptr<TTimedAgent> checked =
        NewAgent(vault, target, ui, std::make_shared<TPythonTrustingProbe>(QStringList{python}));
    if (!agent || !checked)
        return 2;

    lm::TLmOverview login;
    if (!vault.FindOverviewByUuid(target, login, lm::lmLive))
        return 2;
    TBareFillServer bare(vault, login);
    lm::TWebSocketServer echo;
    echo.SetOnMessage(
        [](lm::TWebSocketConnection& connection, const QByteArray& text) { connection.SendText(text); });
    echo.SetPort(0);
    if (!bare.Listen() || !echo.SetActive(true))
        return 2;

    const TIdleProcesses idle(idleCount);
    if (idle.Count() != size_t(idleCount)) {
        std::fprintf(stderr, "bench_agent4_fill: %zu of %d idle processes started\n", idle.Count(),
                     idleCount);
        return 2;
    }
    std::printf("%d idle processes of this user stand meanwhile\n", idleCount);
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&client, &QProcess::finished, &app, [&app](int code) { app.exit(code); });
    client.start(QStringLiteral(LM_PYTHON),
                 {QStringLiteral(LM_BENCH_DIR "/agent4_fill_pairs.py"), QStringLiteral(LM_SCRIPTS_DIR),
                  QString::number(agent->Server()->Port()), QString::number(checked->Server()->Port()),
                  QString::number(bare.Port()), QString::number(echo.Port()), QString::fromUtf16(kOrigin),
                  QString::number(rounds)});
    if (app.exec() != 0) {
        std::fprintf(stderr, "bench_agent4_fill: the python client failed\n");
        return 2;
    }
    const QJsonObject trips = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
    const std::vector<double> agentTrips = Figures(trips["agent"]);
    const std::vector<double> checkedTrips = Figures(trips["checked"]);
    const std::vector<double> bareTrips = Figures(trips["bare"]);
    const std::vector<double> echoTrips = Figures(trips["echo"]);
    // The warm-up round's figures are left out, as the client leaves out its own.
    const size_t count = size_t(rounds);
    if (agentTrips.size() != count || checkedTrips.size() != count || bareTrips.size() != count ||
        echoTrips.size() != count || agent->timesMs.size() != count + 1 ||
        checked->timesMs.size() != count + 1 || bare.timesMs.size() != count + 1) {
        std::fprintf(stderr, "bench_agent4_fill: a fill went unanswered\n");
        return 2;
    }
    for (std::vector<double>* times : {&agent->timesMs, &checked->timesMs, &bare.timesMs})
        times->erase(times->begin());
    const lm::bench::TPairRatio inProcess = lm::bench::PairRatioOf(agent->timesMs, bare.timesMs);
    const lm::bench::TPairRatio checkedInProcess = lm::bench::PairRatioOf(checked->timesMs, bare.timesMs);
    const lm::bench::TPairRatio againstEcho = lm::bench::PairRatioOf(agentTrips, echoTrips);
    const lm::bench::TPairRatio checkedAgainstEcho = lm::bench::PairRatioOf(checkedTrips, echoTrips);
    const lm::bench::TPairRatio againstBare = lm::bench::PairRatioOf(checkedTrips, bareTrips);
    std::printf(
        "in process, collectDocumentResults to executeFillScript over %d rounds: median %.3f ms without "
        "the check, %.3f ms with it; bare fill %.3f ms; ratio %.2f without the check (budget %.1f), "
        "%.2f with it\n",
        rounds, inProcess.SubjectMs, checkedInProcess.SubjectMs, inProcess.BareMs, inProcess.Ratio,
        kInProcessBudget, checkedInProcess.Ratio);
    std::printf("the check alone, in process: median %.3f ms over %zu checks; %.3f ms with setting 23 off\n",
                lm::bench::Median(checked->checkMs), checked->checkMs.size(),
                lm::bench::Median(agent->checkMs));
    std::printf("python client round trip: fill with the check %.3f ms, without %.3f ms; bare fill %.3f ms; "
                "bare echo of the same message %.3f ms\n",
                checkedAgainstEcho.SubjectMs, againstEcho.SubjectMs, againstBare.BareMs, againstEcho.BareMs);
    std::printf(
        "fill against the bare echo (median of the rounds' ratios): %.2f without the check (budget %.1f), "
        "%.2f with it (budget %.1f); against the bare fill %.2f with the check (budget %.1f)\n",
        againstEcho.Ratio, kEchoBudget, checkedAgainstEcho.Ratio, kCheckedEchoBudget, againstBare.Ratio,
        kRoundTripBudget);
    return inProcess.Ratio <= kInProcessBudget && againstEcho.Ratio <= kEchoBudget &&
                   checkedAgainstEcho.Ratio <= kCheckedEchoBudget && againstBare.Ratio <= kRoundTripBudget
               ? 0
               : 1;
}
