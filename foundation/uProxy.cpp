#include "foundation/uProxy.h"

#include "foundation/VqProxy.h"
#include "foundation/uDomain.h"
#include "foundation/uEngine.h"
#include "foundation/uHTTP.h"
#include "foundation/uJavaScript.h"

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
#include <js/CharacterEncoding.h>
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

#include <QHash>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <malloc.h>
#if defined(LM_ADDRESS_SANITIZER)
// The address sanitizer's allocator stands in for malloc's, which then counts nothing.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace lm {

namespace {

using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// What the script's engine asks for; the engine never goes below its own floor of 64 MiB.
constexpr qint64 kProxyEngineBytes = 262144;
constexpr qsizetype kStackBytes = 8 * 1024 * 1024;
// A script that could not be had is asked for again after this.
constexpr auto kRetryMissingScript = std::chrono::seconds(30);
// A script the agent runs for days follows the network's changes by being fetched again.
std::atomic<Clock::duration> g_scriptLifetime{std::chrono::minutes(15)};
constexpr int kAlertInternalError = 80;

// ---- The natives.

QByteArray FirstIPv4(const char* name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    return ok ? QByteArray(text) : QByteArray();
}

// The first IPv4 address of an interface that is up and not the loopback.
QByteArray InterfaceIPv4()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    QByteArray result;
    for (const ifaddrs* a = list; a && result.isEmpty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP) ||
            (a->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                      sizeof text))
            result = text;
    }
    freeifaddrs(list);
    return result;
}

// The computer's address; Debian names the host 127.0.1.1, so an interface's serves then.
QByteArray LocalIPv4()
{
    char name[261] = {};
    QByteArray ip;
    if (gethostname(name, sizeof name - 1) == 0)
        ip = FirstIPv4(name);
    if (ip.isEmpty() || ip.startsWith("127.")) {
        const QByteArray other = InterfaceIPv4();
        if (!other.isEmpty())
            ip = other;
    }
    return ip.isEmpty() ? QByteArray("127.0.0.1") : ip;
}

bool ReturnText(JSContext* cx, JS::CallArgs& args, const QByteArray& text)
{
    if (text.isNull()) {
        args.rval().setUndefined();
        return true;
    }
    JSString* string = JS_NewStringCopyN(cx, text.constData(), size_t(text.size()));
    if (!string)
        return false;
    args.rval().setString(string);
    return true;
}

bool NativeGetLocalIP(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    try {
        return ReturnText(cx, args, LocalIPv4());
    } catch (...) {
        return ReturnText(cx, args, "127.0.0.1");
    }
}

bool NativeGetHostByName(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (args.length() < 1 || args[0].isUndefined())
        return ReturnText(cx, args, {});
    JS::RootedString string(cx, JS::ToString(cx, args[0]));
    if (!string)
        return false;
    const JS::UniqueChars name = JS_EncodeStringToUTF8(cx, string);
    if (!name)
        return false;
    const QByteArray text(name.get());
    if (text.isEmpty() || text.compare("undefined", Qt::CaseInsensitive) == 0)
        return ReturnText(cx, args, {});
    try {
        const QByteArray ip = FirstIPv4(text.constData());
        return ReturnText(cx, args, ip.isEmpty() ? QByteArray() : ip);
    } catch (...) {
        return ReturnText(cx, args, {});
    }
}

// ---- The memory bound and the cancel.

// While it lives, a script of the thread's engine is stopped once the process's heap has
// grown by more than the bound, or the download it serves is cancelled; the engine is asked
// to look every few milliseconds. The engine's own heap limit counts only its collected
// cells, not the memory they hold.
class TScriptWatch
{
  public:
    TScriptWatch(JSContext* cx, std::shared_ptr<TLmCancelToken> cancel)
        : m_cx(cx), m_cancel(std::move(cancel)), m_base(HeapBytes())
    {
        t_stop = &m_stopScript;
        JS_AddInterruptCallback(cx, &TScriptWatch::OnInterrupt);
        m_watch = std::thread([this] { Watch(); });
    }
    ~TScriptWatch()
    {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_watch.join();
        t_stop = nullptr;
    }
    TScriptWatch(const TScriptWatch&) = delete;
    TScriptWatch& operator=(const TScriptWatch&) = delete;

    // Looks once more: a script may reach the bound and end between two looks of the watch.
    bool Exceeded() const { return m_exceeded.load() || HeapBytes() > m_base + kProxyScriptMemoryBytes; }
    bool Cancelled() const { return m_cancel && m_cancel->IsCancelled(); }
    // What a stopped or failed evaluation means, when it is not the script's own failure.
    std::optional<TProxyScriptResult> Reason() const
    {
        if (Cancelled())
            return TProxyScriptResult::Failed;
        if (Exceeded())
            return TProxyScriptResult::OutOfMemory;
        return std::nullopt;
    }

  private:
    static size_t HeapBytes()
    {
#if defined(LM_ADDRESS_SANITIZER)
        return __sanitizer_get_current_allocated_bytes();
#else
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
#endif
    }
    static bool OnInterrupt(JSContext*)
    {
        return !(t_stop && t_stop->load());
    }

    void Watch()
    {
        std::unique_lock lock(m_lock);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_stop; })) {
            if (HeapBytes() > m_base + kProxyScriptMemoryBytes)
                m_exceeded = true;
            if (m_exceeded || Cancelled())
                m_stopScript = true;
            JS_RequestInterruptCallback(m_cx);
        }
    }

    static thread_local const std::atomic<bool>* t_stop;
    JSContext* m_cx;
    std::shared_ptr<TLmCancelToken> m_cancel;
    size_t m_base;
    std::atomic<bool> m_exceeded{false};
    std::atomic<bool> m_stopScript{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_watch;
};

thread_local const std::atomic<bool>* TScriptWatch::t_stop = nullptr;

// ---- One evaluation, on the thread that runs it.

TProxyScriptResult EvaluateHere(QByteArrayView script, const QString& url, QByteArray& answer,
                                const std::shared_ptr<TLmCancelToken>& cancel)
{
    TLmEngine engine(kProxyEngineBytes, {});
    if (!engine.DefineFunction("getLocalIP", &NativeGetLocalIP, 0) ||
        !engine.DefineFunction("getHostByName", &NativeGetHostByName, 1))
        return TProxyScriptResult::Failed;
    engine.LoadScript(QStringLiteral("ProxyAutoConfig"));
    engine.SetTimeLimit(kProxyScriptTimeLimitMs);
    const TScriptWatch watch(engine.GetContext(), cancel);
    const auto stopped = [&watch] { return watch.Reason().value_or(TProxyScriptResult::Stopped); };
    try {
        if (!engine.Execute(script))
            return stopped();
    } catch (const ELmJavaScript&) {
        // A script with an error may still have defined FindProxyForURL before it.
    }
    const QByteArray call = "FindProxyForURL(\"" + EscapeJSString(ProxyScriptURL(url).toUtf8(), '"') +
                            "\", \"" + EscapeJSString(ProxyScriptHost(url).toUtf8(), '"') + "\")";
    try {
        if (!engine.EvaluateString(call, answer, "", kMaxProxyAnswerSize))
            return stopped();
    } catch (const ELmJavaScript&) {
        answer.clear();
        return watch.Reason().value_or(TProxyScriptResult::Failed);
    }
    if (const std::optional<TProxyScriptResult> reason = watch.Reason()) {
        answer.clear();
        return *reason;
    }
    return TProxyScriptResult::Answered;
}

// ---- Downloaded scripts, one per script URL.

struct TScriptEntry
{
    std::mutex Lock;
    bool Known = false;
    std::optional<QByteArray> Script;
    // When it was had, on both clocks: the steady one stands still while the machine sleeps,
    // and a machine woken elsewhere must not keep the script of the network it left.
    Clock::time_point Since;
    WallClock::time_point SinceWall;
    Clock::duration Lifetime{};

    bool Expired() const
    {
        const WallClock::time_point wall = WallClock::now();
        return Clock::now() - Since >= Lifetime || wall < SinceWall || wall - SinceWall >= Lifetime;
    }
    void Settle(std::optional<QByteArray> script, Clock::duration lifetime)
    {
        Known = true;
        Script = std::move(script);
        Since = Clock::now();
        SinceWall = WallClock::now();
        Lifetime = lifetime;
    }
};

class TScriptCache
{
  public:
    std::shared_ptr<TScriptEntry> Entry(const QString& url)
    {
        std::lock_guard guard(m_lock);
        std::shared_ptr<TScriptEntry>& entry = m_entries[url];
        if (!entry)
            entry = std::make_shared<TScriptEntry>();
        return entry;
    }
    void Clear()
    {
        std::lock_guard guard(m_lock);
        m_entries.clear();
    }

  private:
    std::mutex m_lock;
    QHash<QString, std::shared_ptr<TScriptEntry>> m_entries;
};

TScriptCache& Scripts()
{
    static TScriptCache cache;
    return cache;
}

// The script, or none; `settled` is false when the download was cancelled.
std::optional<QByteArray> DownloadScript(const QString& scriptURL,
                                         const std::shared_ptr<TLmCancelToken>& cancel, bool& settled)
{
    TLmRedirectHTTP http;
    if (cancel)
        http.SetCancelToken(cancel);
    // A script of the limit or more is ignored, so it is never read whole.
    http.SetMaxDocumentSize(kMaxProxyScriptSize - 1);
    QString url = scriptURL;
    bool ok = false;
    try {
        ok = http.GetURL(url);
    } catch (const ELmTlsAlert& alert) {
        if (alert.Alert() != kAlertInternalError)
            throw;
    }
    settled = !http.IsCancelled();
    if (!ok)
        return std::nullopt;
    QByteArray script = http.Document();
    if (script.startsWith("\xEF\xBB\xBF"))
        script.remove(0, 3);
    return script;
}

std::optional<QByteArray> CachedScript(const QString& scriptURL,
                                       const std::shared_ptr<TLmCancelToken>& cancel)
{
    const std::shared_ptr<TScriptEntry> entry = Scripts().Entry(scriptURL);
    std::lock_guard guard(entry->Lock);
    if (entry->Known && !entry->Expired())
        return entry->Script;
    bool settled = true;
    std::optional<QByteArray> script = DownloadScript(scriptURL, cancel, settled);
    if (settled)
        entry->Settle(script, script ? g_scriptLifetime.load() : Clock::duration(kRetryMissingScript));
    return script;
}

// A script that ran out of time is not run again until it is fetched anew, perhaps mended.
void ForbidScript(const QString& scriptURL)
{
    const std::shared_ptr<TScriptEntry> entry = Scripts().Entry(scriptURL);
    std::lock_guard guard(entry->Lock);
    entry->Settle(std::nullopt, g_scriptLifetime.load());
}

} // namespace

TProxyScriptResult EvaluateProxyScript(QByteArrayView script, const QString& url, QByteArray& answer,
                                       const std::shared_ptr<TLmCancelToken>& cancel)
{
    // A thread of its own gives the engine a context of its own: its heap bound, and no
    // engine of the caller's thread (a vault's) shares it.
    TProxyScriptResult result = TProxyScriptResult::Failed;
    QByteArray value;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            result = EvaluateHere(script, url, value, cancel);
        } catch (...) {
            result = TProxyScriptResult::Failed;
        }
    }));
    thread->setStackSize(uint(kStackBytes));
    thread->start();
    thread->wait();
    answer = value;
    return result;
}

bool ParseProxyAnswer(QByteArrayView answer, QString& host, QString& port)
{
    host.clear();
    port.clear();
    QByteArrayView text = answer.trimmed();
    if (text.size() < 5 || text.first(5).compare("PROXY", Qt::CaseInsensitive) != 0)
        return false;
    text = text.sliced(5);
    const qsizetype end = text.indexOf(';');
    if (end >= 0)
        text.truncate(end);
    return SplitProxyAddress(QString::fromLatin1(text), host, port);
}

QString ProxyScriptHost(const QString& url)
{
    const QString host = ExtractHost(url);
    const QByteArray ace = QUrl::toAce(host);
    return ace.isEmpty() ? host : QString::fromLatin1(ace);
}

QString ProxyScriptURL(const QString& url)
{
    QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return url;
    parsed.setUserInfo({});
    parsed.setFragment({});
    if (parsed.scheme().compare(u"https", Qt::CaseInsensitive) == 0) {
        parsed.setPath(QStringLiteral("/"));
        parsed.setQuery(QString());
    }
    return parsed.toString(QUrl::FullyEncoded);
}

bool FindProxyByScript(const QString& scriptURL, const QString& url, QString& host, QString& port,
                       const std::shared_ptr<TLmCancelToken>& cancel)
{
    host.clear();
    port.clear();
    const QString key = scriptURL.trimmed();
    if (key.isEmpty())
        return false;
    const std::optional<QByteArray> script = CachedScript(key, cancel);
    if (!script)
        return false;
    QByteArray answer;
    switch (EvaluateProxyScript(*script, url, answer, cancel)) {
    case TProxyScriptResult::Answered:
        return ParseProxyAnswer(answer, host, port);
    case TProxyScriptResult::Stopped:
        ForbidScript(key);
        return false;
    case TProxyScriptResult::OutOfMemory: // the heap may have grown through another thread
    case TProxyScriptResult::Failed:      // or the download was cancelled
        break;
    }
    return false;
}

void ClearProxyScriptCache()
{
    Scripts().Clear();
}

void SetProxyScriptLifetime(std::chrono::milliseconds lifetime)
{
    g_scriptLifetime = lifetime;
}

} // namespace lm
