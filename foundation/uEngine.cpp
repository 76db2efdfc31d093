/*
 * Runs scripts in SpiderMonkey, with a global object for each engine, and turns script values into
 * C++ ones. The engines of one thread share a TJsThreadContext, which owns the JSContext, the
 * queue of promise reactions and a watchdog thread. A call opens a TScope, which checks the
 * thread, enters the engine's realm and starts the deadline; Evaluate then runs the script and the
 * queued reactions, and the end of the scope clears the deadline. A script's exception comes out
 * as ELmJavaScript, while a script stopped at its deadline makes the call return false.
 */
#include "foundation/uEngine.h"

#include "foundation/uCodePage.h"
#include "foundation/uExceptions.h"
#include "foundation/uJavaScript.h"
#include "foundation/uTranslate.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace lm {

namespace {

// The least heap limit a context gets; a smaller request is raised to these 64 MiB.
constexpr qint64 kMinHeapBytes = 64 * 1024 * 1024;
// Deep script recursion ends as a script error well before a 1 MiB thread stack runs out.
constexpr size_t kNativeStackQuota = 512 * 1024;

// Objects keep a pointer to their class, so it has to outlive the globals made with it; static
// storage sees to that.
const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
                              nullptr};

[[noreturn]] void RaiseNotStarted()
{
    throw ELockmere(Translate("The JavaScript engine could not be started."));
}

// SpiderMonkey is initialised once per process, and cannot be initialised a second time; it
// is shut down when the process exits (its helper threads must stop before the static data
// they use is destroyed), by which time every engine must be gone.
void EnsureEngineLibrary()
{
    static std::once_flag once;
    // Keeps the outcome for later calls: after a failed start the initialisation is not tried
    // again, and each further call raises the same error.
    static bool initialised = false;
    std::call_once(once, [] {
        initialised = JS_Init();
        if (initialised)
            std::atexit([] { JS_ShutDown(); });
    });
    if (!initialised)
        RaiseNotStarted();
}

// The built-in scripts: files of the ":/scripts" resource, looked up by base name without
// regard to letter case.
QString FindScriptResource(const QString& name)
{
    static const QHash<QString, QString> scripts = [] {
        QHash<QString, QString> found;
        QDirIterator it(QStringLiteral(":/scripts"), QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            // Only the last extension is dropped, so "core.min.js" is found as "core.min". An
            // unknown name gives an empty path, which LoadScript tests for.
            found.insert(QFileInfo(path).completeBaseName().toLower(), path);
        }
        return found;
    }();
    return scripts.value(name.toLower());
}

// The lines of a script, each ended with CR LF.
QByteArray JoinLinesCrLf(const QByteArray& text)
{
    QByteArray out;
    // Room for one added CR per line feed and for the CR LF of a last line that has none.
    out.reserve(text.size() + text.count('\n') + 2);
    qsizetype begin = 0;
    while (begin < text.size()) {
        qsizetype end = text.indexOf('\n', begin);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        if (end < 0)
            end = text.size();
        qsizetype stop = end;
        // Drops the CR of an existing CR LF, which would otherwise be doubled: "a\nb\r\nc" becomes
        // "a\r\nb\r\nc\r\n".
        if (stop > begin && text[stop - 1] == '\r')
            --stop;
        out += QByteArrayView(text).sliced(begin, stop - begin);
        out += "\r\n";
        begin = next;
    }
    return out;
}

// Bytes of one script string: a character up to U+00FF is one byte, a higher one its UTF-8.
template <typename Sink> void ForEachByte(const char16_t* chars, size_t length, Sink&& put)
{
    for (size_t i = 0; i < length; ++i) {
        // U+00E9 gives the single byte E9, while U+20AC gives the three bytes E2 82 AC.
        char32_t c = chars[i];
        if (c < 0x100) {
            put(char(c));
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
            // as F0 9F 98 80. The second half is then skipped.
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        if (c < 0x800) {
            put(char(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            put(char(0xE0 | (c >> 12)));
            put(char(0x80 | ((c >> 6) & 0x3F)));
        } else {
            put(char(0xF0 | (c >> 18)));
            put(char(0x80 | ((c >> 12) & 0x3F)));
            put(char(0x80 | ((c >> 6) & 0x3F)));
        }
        // The last six bits close the two-, three- and four-byte forms alike.
        put(char(0x80 | (c & 0x3F)));
    }
}

// The promise reactions of a thread's engines. Without a queue the engine crashes on the first
// reaction; with this one they run at the end of each outermost call, under its time limit, and
// the ones a stopped call leaves are dropped, so that none outlives the call that made it.
class TJobQueue final : public JS::JobQueue
{
  public:
    explicit TJobQueue(JSContext* cx) : m_jobs(cx) {}

    JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }

    bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                           JS::HandleObject) override
    {
        if (m_jobs.append(job))
            return true;
        // A false return needs a pending exception, or the failure would look like a stopped
        // script.
        JS_ReportOutOfMemory(cx);
        return false;
    }

    // The queue's entry point for SpiderMonkey itself. It has no stop test between jobs, but the
    // interrupt callback can still end a job that runs.
    void runJobs(JSContext* cx) override
    {
        Drain(cx, [] { return false; });
    }
    bool empty() const override { return m_jobs.empty(); }

    // Runs the jobs in order, and those they add, until none is left, one is stopped (an
    // uncatchable failure) or `stopped` says so; then forgets the rest. False when stopped.
    template <typename Stopped> bool Drain(JSContext* cx, Stopped&& stopped)
    {
        // A job may call back into an engine and get here again; the outer loop then runs what was
        // added, in order.
        if (m_draining)
            return true;
        m_draining = true;
        bool finished = true;
        JS::RootedObject job(cx);
        JS::RootedValue ignored(cx);
        // The length is read anew in each round, so jobs added by a running job are reached too.
        for (size_t next = 0; next < m_jobs.length(); ++next) {
            if (stopped()) {
                finished = false;
                break;
            }
            // Held in a root of its own, since the erase below and jobs appended during the call
            // may move the queue's elements.
            job = m_jobs[next];
            // The ones already run go, so that an endless chain of reactions holds no memory.
            if (next >= 1024 && next * 2 >= m_jobs.length()) {
                // Removes the entries before `next`, so the current job moves to index 0 and the
                // loop goes on with 1. At next = 1024 and length 1500, 476 entries stay. Waiting
                // until half the queue is done keeps the moving cheap.
                m_jobs.erase(m_jobs.begin(), m_jobs.begin() + next);
                next = 0;
            }
            // The queue is shared by the thread's engines, so a job may belong to another global
            // than the current one.
            JSAutoRealm realm(cx, job);
            if (JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &ignored))
                continue;
            // A failure without a pending exception is the interrupt's doing; the remaining jobs
            // must not run after it.
            if (!JS_IsExceptionPending(cx)) {
                finished = false;
                break;
            }
            JS_ClearPendingException(cx); // an error in a reaction is the script's own affair
        }
        m_jobs.clear();
        m_draining = false;
        return finished;
    }

    // Lets go of the rooted jobs; before the context goes.
    void Release() { m_jobs.reset(); }

  private:
    // Only the debugger saves a queue, and no engine here runs one.
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override
    {
        JS_ReportOutOfMemory(cx);
        return nullptr;
    }

    // Keeps the queued functions from being collected while nothing else refers to them. It must
    // be reset before the context is destroyed.
    JS::PersistentRooted<JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>> m_jobs;
    bool m_draining = false;
};

} // namespace

// ---------------------------------------------------------------------------------------
// The context of one thread, shared by the engines of that thread, with the watchdog that
// stops an evaluation at its deadline.
class TJsThreadContext
{
  public:
    static std::shared_ptr<TJsThreadContext> ForCurrentThread(qint64 heapBytes)
    {
        // A weak pointer, so the engines alone keep the context alive; when the last one goes, the
        // thread's next engine makes a new context.
        thread_local std::weak_ptr<TJsThreadContext> current;
        std::shared_ptr<TJsThreadContext> context = current.lock();
        const qint64 bytes = std::max(heapBytes, kMinHeapBytes);
        if (context) {
            // The limit is raised but not lowered: after a request for 128 MiB, a later one for 64
            // leaves it at 128.
            if (bytes > context->m_heapBytes) {
                JS_SetGCParameter(context->m_cx, JSGC_MAX_BYTES,
                                  uint32_t(std::min<qint64>(bytes, UINT32_MAX)));
                context->m_heapBytes = bytes;
            }
            return context;
        }
        EnsureEngineLibrary();
        // SpiderMonkey takes the limit as 32 bits, so a larger request is capped and does not wrap
        // round to a small one.
        JSContext* cx = JS_NewContext(uint32_t(std::min<qint64>(bytes, UINT32_MAX)));
        if (!cx)
            RaiseNotStarted();
        JS_SetNativeStackQuota(cx, kNativeStackQuota);
        // Must succeed before a global is created in this context. On failure nothing owns `cx`
        // yet, so it is destroyed by hand.
        if (!JS::InitSelfHostedCode(cx)) {
            JS_DestroyContext(cx);
            RaiseNotStarted();
        }
        // The constructor is private, which make_shared could not reach.
        context = std::shared_ptr<TJsThreadContext>(new TJsThreadContext(cx, bytes));
        current = context;
        return context;
    }

    ~TJsThreadContext()
    {
        {
            // Set under the lock, so that the watchdog cannot test m_stop, miss the change and
            // then sleep through the notification.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        // The watchdog uses m_cx for its interrupt request, so it must have ended before the
        // context is destroyed.
        m_watchdog.join();
        m_jobs->Release();
        JS_DestroyContext(m_cx);
    }

    TJsThreadContext(const TJsThreadContext&) = delete;
    TJsThreadContext& operator=(const TJsThreadContext&) = delete;

    JSContext* Context() const { return m_cx; }
    std::thread::id Owner() const { return m_owner; }

    // Calls nest; the outermost one carries the deadline.
    void Enter(int timeLimitMs)
    {
        // A nested call keeps the deadline already running, and its own limit is not used.
        if (m_depth++ > 0)
            return;
        {
            std::lock_guard lock(m_mutex);
            // Forgets the expiry of an earlier call, which would stop this one at its first
            // interrupt. A limit of zero or less counts as 1 ms.
            m_expired = false;
            m_deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeLimitMs, 1));
        }
        // Without a deadline the watchdog waits with no time limit and has to be woken to see the
        // new one.
        m_wake.notify_one();
    }

    // The promise jobs of the outermost call, within its time limit; false when it was stopped.
    bool RunJobs()
    {
        // A nested call reports success without running anything; its reactions wait for the
        // outermost call.
        return m_depth > 1 || m_jobs->Drain(m_cx, [this] { return m_expired.load(); });
    }

    void Leave()
    {
        if (m_depth > 1) {
            --m_depth;
            return;
        }
        // Runs while m_depth is still 1, so engine calls made by the jobs nest and do not start a
        // deadline of their own. After an expiry m_expired is still set, and the jobs left are
        // dropped unrun.
        RunJobs();
        --m_depth;
        std::lock_guard lock(m_mutex);
        m_deadline.reset();
    }

  private:
    TJsThreadContext(JSContext* cx, qint64 heapBytes)
        : m_cx(cx), m_owner(std::this_thread::get_id()), m_heapBytes(heapBytes),
          m_jobs(std::make_unique<TJobQueue>(cx))
    {
        // Lets the static OnInterrupt find its way back to this object.
        JS_SetContextPrivate(cx, this);
        JS::SetJobQueue(cx, m_jobs.get());
        JS_AddInterruptCallback(cx, &TJsThreadContext::OnInterrupt);
        // Started last, once the mutex, the condition and the deadline it reads are in place.
        m_watchdog = std::thread([this] { Watch(); });
    }

    static bool OnInterrupt(JSContext* cx)
    {
        const auto* self = static_cast<const TJsThreadContext*>(JS_GetContextPrivate(cx));
        // False ends the script without an exception, so no catch block can hold it up. Interrupts
        // that come for other reasons get true and the script goes on.
        return !self || !self->m_expired.load();
    }

    void Watch()
    {
        // The lock is held except while waiting, and the state is tested again after each wake-up,
        // so a spurious one does no harm.
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (!m_deadline) {
                m_wake.wait(lock);
            } else if (std::chrono::steady_clock::now() >= *m_deadline) {
                // Cleared so that one deadline fires once; the loop then waits for the next Enter.
                m_deadline.reset();
                // Set before the request, because the callback runs on the script's thread and
                // must find the flag raised.
                m_expired = true;
                JS_RequestInterruptCallback(m_cx);
            } else {
                m_wake.wait_until(lock, *m_deadline);
            }
        }
    }

    JSContext* m_cx;
    std::thread::id m_owner;
    // The limit asked for, before the cap to 32 bits; ForCurrentThread compares later requests
    // with it.
    qint64 m_heapBytes;
    std::unique_ptr<TJobQueue> m_jobs;
    // Open scopes on this context. It needs no lock, as TScope admits only the owner thread.
    int m_depth = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex, like m_stop; empty while no call is running.
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    bool m_stop = false;
    // Atomic because the script's thread reads it without taking m_mutex.
    std::atomic<bool> m_expired{false};
    std::thread m_watchdog;
};

// ---------------------------------------------------------------------------------------

TLmEngine::TScope::TScope(const TLmEngine& engine)
    : m_cx(engine.m_thread->Context()), m_thread(*engine.m_thread)
{
    // Tested before anything is entered: the destructor does not run after a throw here, so there
    // must be nothing to undo.
    if (std::this_thread::get_id() != m_thread.Owner())
        throw ELockmere(Translate("A JavaScript engine was used on a thread other than its own."));
    m_oldRealm = JS::EnterRealm(m_cx, engine.m_global);
    m_thread.Enter(engine.m_timeLimitMs);
}

TLmEngine::TScope::~TScope()
{
    // Leaves the call first, so that remaining jobs run while the realm is still entered.
    m_thread.Leave();
    JS::LeaveRealm(m_cx, m_oldRealm);
}

TLmEngine::TLmEngine(qint64 runtimeBytes, const QStringList& scriptNames)
    : m_thread(TJsThreadContext::ForCurrentThread(runtimeBytes))
{
    JSContext* cx = m_thread->Context();
    JS::RealmOptions options;
    JS::RootedObject global(cx,
                            JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global)
        RaiseNotStarted();
    {
        // The standard classes are created in the current realm, so the new global's realm has to
        // be entered first.
        JSAutoRealm realm(cx, global);
        if (!JS::InitRealmStandardClasses(cx))
            RaiseNotStarted();
    }
    // Roots the global for the engine's lifetime. This must precede the loading of scripts, whose
    // scope enters m_global.
    m_global.init(cx, global);
    for (const QString& name : scriptNames)
        LoadScript(name);
}

TLmEngine::~TLmEngine()
{
    // Wrappers that outlive the engine let go of their objects before the context may go.
    for (TLmObject* object : std::exchange(m_objects, {}))
        object->Release();
    // m_thread is released after this body, so the context still exists when the root is given up.
    m_global.reset();
}

JS::HandleObject TLmEngine::GetGlobalObject() const
{
    return m_global;
}

JSContext* TLmEngine::GetContext() const
{
    return m_thread->Context();
}

// Scripts are run in the engine's global, so what they define stays for later calls. The name also
// serves as the file name in error reports.
void TLmEngine::LoadScript(const QString& name)
{
    const QString path = FindScriptResource(name);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw ELockmere(Translate("The built-in script %1 is missing.").arg(name));
    const QByteArray text = JoinLinesCrLf(file.readAll());
    const QByteArray fileName = name.toUtf8();
    TScope scope(*this);
    JS::RootedValue result(scope.cx());
    // False means the script was stopped; an error of the script itself has already left Evaluate
    // as ELmJavaScript.
    if (!Evaluate(text, fileName.constData(), &result))
        throw ELockmere(Translate("The built-in script %1 could not be run.").arg(name));
}

// The caller must hold a TScope, which supplies the realm and the deadline. The result is true on
// success and false when the script was stopped; a script error is thrown.
bool TLmEngine::Evaluate(QByteArrayView script, const char* fileName, JS::MutableHandleValue result)
{
    JSContext* cx = GetContext();
    // One script character per byte; the copy may hold key material, so it is wiped.
    TWipedBuffer<char16_t> chars(std::max<qsizetype>(script.size(), 1));
    // The cast keeps a signed char from being sign-extended: byte E9 becomes U+00E9 and not
    // U+FFE9. ValueToBytes turns such characters back into the same bytes.
    for (qsizetype i = 0; i < script.size(); ++i)
        chars.data()[i] = char16_t(static_cast<unsigned char>(script[i]));
    JS::SourceText<char16_t> source;
    // Borrowed leaves the buffer with `chars`, which therefore has to outlive the evaluation.
    if (!source.init(cx, chars.data(), size_t(script.size()), JS::SourceOwnership::Borrowed))
        return RaisePendingError();
    JS::CompileOptions options(cx);
    options.setFileAndLine(fileName, 1);
    // The engine keeps no copy of the source text, so functions cannot show their source later.
    options.setDiscardSource();
    // Reactions run before the result is looked at, so an object or variable they change is read
    // in its final state.
    if (JS::Evaluate(cx, options, source, result) && m_thread->RunJobs())
        return true;
    return RaisePendingError();
}

// Throws when an exception is pending and otherwise returns false, so callers can end with it on
// both kinds of failure.
bool TLmEngine::RaisePendingError() const
{
    JSContext* cx = GetContext();
    if (!JS_IsExceptionPending(cx))
        return false;
    JS::ExceptionStack stack(cx);
    // Takes the exception off the context, so that the next call starts without it.
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
        JS_ClearPendingException(cx);
        throw ELmJavaScript(Translate("Unknown script error"), 0);
    }
    JS::ErrorReportBuilder report(cx);
    // NoSideEffects builds the message without running script code, such as a toString of the
    // thrown object.
    if (!report.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects) || !report.toStringResult()) {
        JS_ClearPendingException(cx);
        throw ELmJavaScript(Translate("Unknown script error"), 0);
    }
    const QString message = Utf8OrAnsiToWide(report.toStringResult().c_str());
    const int line = report.report() ? int(report.report()->lineno) : 0;
    throw ELmJavaScript(message, line);
}

bool TLmEngine::ValueToBytes(JS::HandleValue value, QByteArray& bytes, qsizetype maxLength) const
{
    JSContext* cx = GetContext();
    // The conversion may run the script's own toString, so it can fail or be stopped. The
    // exception is left pending for the caller to raise.
    JS::RootedString string(cx, JS::ToString(cx, value));
    if (!string)
        return false;
    const size_t length = JS_GetStringLength(string);
    // Counts UTF-16 units, not bytes: three characters U+20AC pass a limit of 3 and give nine
    // bytes. A negative limit means none.
    if (maxLength >= 0 && length > size_t(maxLength))
        throw ELmJavaScript(Translate("The script's value is too long."), 0);
    TWipedBuffer<char16_t> chars(qsizetype(std::max<size_t>(length, 1)));
    if (!JS_CopyStringChars(cx, mozilla::Range<char16_t>(chars.data(), length), string))
        return false;
    qsizetype size = 0;
    // The first pass counts and the second fills, so the array is allocated once at its exact
    // size.
    ForEachByte(chars.data(), length, [&size](char) { ++size; });
    QByteArray out(size, Qt::Uninitialized);
    char* p = out.data();
    ForEachByte(chars.data(), length, [&p](char c) { *p++ = c; });
    bytes = std::move(out);
    return true;
}

// Each byte becomes the character of the same code. The returned string is not rooted, so the
// caller must root it before the next allocation; null means failure.
JSString* TLmEngine::NewString(QByteArrayView bytes) const
{
    return JS_NewStringCopyN(GetContext(), bytes.data(), size_t(bytes.size()));
}

bool TLmEngine::NameToId(QByteArrayView name, JS::MutableHandleId id) const
{
    JSContext* cx = GetContext();
    JS::RootedString string(cx, NewString(name));
    return string && JS_StringToId(cx, string, id);
}

bool TLmEngine::ValueToInteger(JS::HandleValue value, qint32& result) const
{
    double d = 0;
    if (!JS::ToNumber(GetContext(), value, &d))
        return RaisePendingError();
    if (std::isnan(d))
        return false;
    // Halves round upwards: 2.5 gives 3 and -2.5 gives -2.
    const double rounded = std::floor(d + 0.5);
    // Tested before the cast, which is undefined for a number outside the range; the infinities
    // end here too.
    if (rounded < double(INT32_MIN) || rounded > double(INT32_MAX))
        return false;
    result = qint32(rounded);
    return true;
}

bool TLmEngine::Execute(QByteArrayView script)
{
    TScope scope(*this);
    JS::RootedValue result(scope.cx());
    return Evaluate(script, "script", &result);
}

bool TLmEngine::EvaluateInteger(QByteArrayView script, qint32& value)
{
    TScope scope(*this);
    JS::RootedValue result(scope.cx());
    // Set first, so the caller reads 0 when the script is stopped, yields undefined or gives no
    // usable number. Undefined still counts as success.
    value = 0;
    if (!Evaluate(script, "script", &result))
        return false;
    if (result.isUndefined())
        return true;
    return ValueToInteger(result, value);
}

bool TLmEngine::EvaluateBoolean(QByteArrayView script, bool& value, bool defaultValue)
{
    TScope scope(*this);
    JS::RootedValue result(scope.cx());
    if (!Evaluate(script, "script", &result)) {
        value = defaultValue;
        return false;
    }
    // The default stands in for undefined alone; another value that is not a boolean, such as 1 or
    // "true", gives false.
    value = result.isUndefined() ? defaultValue : result.isBoolean() && result.toBoolean();
    return true;
}

// `defined` separates an undefined result from an empty text, and `value` changes only when it is
// true. Null is defined and gives the text "null".
bool TLmEngine::EvaluateValue(QByteArrayView script, QByteArray& value, bool& defined, qsizetype maxLength)
{
    TScope scope(*this);
    JS::RootedValue result(scope.cx());
    defined = false;
    if (!Evaluate(script, "script", &result))
        return false;
    if (result.isUndefined())
        return true;
    if (!ValueToBytes(result, value, maxLength))
        return RaisePendingError();
    defined = true;
    return true;
}

bool TLmEngine::EvaluateString(QByteArrayView script, QByteArray& value, QByteArrayView defaultValue,
                               qsizetype maxLength)
{
    QByteArray text;
    bool defined = false;
    const bool ok = EvaluateValue(script, text, defined, maxLength);
    // The default serves for a stopped script as well as for an undefined result; the return value
    // tells the two apart.
    value = ok && defined ? std::move(text) : defaultValue.toByteArray();
    return ok;
}

bool TLmEngine::EvaluateString(QByteArrayView script, QByteArray& value, QByteArrayView defaultValue)
{
    QByteArray text;
    bool defined = false;
    const bool ok = EvaluateValue(script, text, defined);
    value = ok && defined ? std::move(text) : defaultValue.toByteArray();
    return ok;
}

bool TLmEngine::EvaluateString(QByteArrayView script, ISecureStringA& value, QByteArrayView defaultValue)
{
    QByteArray text;
    bool defined = false;
    const bool ok = EvaluateValue(script, text, defined);
    // The text is moved into the secure string, not copied, so no second buffer with it stays
    // here.
    value = ok && defined ? NewSecureStringA(std::move(text)) : NewSecureStringA(defaultValue);
    return ok;
}

bool TLmEngine::ReadVariable(QByteArrayView name, QByteArray& value, bool& defined)
{
    TScope scope(*this);
    JSContext* cx = scope.cx();
    defined = false;
    JS::RootedId id(cx);
    JS::RootedValue result(cx);
    // Reads a property of the global object. Variables declared with var are found, top-level let
    // and const are not; an unknown name gives undefined, which counts as success.
    if (!NameToId(name, &id) || !JS_GetPropertyById(cx, m_global, id, &result))
        return RaisePendingError();
    if (result.isUndefined())
        return true;
    if (!ValueToBytes(result, value))
        return RaisePendingError();
    defined = true;
    return true;
}

bool TLmEngine::GetVariable(QByteArrayView name, QByteArray& value)
{
    QByteArray text;
    bool defined = false;
    const bool ok = ReadVariable(name, text, defined);
    // Unlike EvaluateString there is no default: an undefined variable leaves the caller's value
    // as it was.
    if (defined)
        value = std::move(text);
    return ok;
}

bool TLmEngine::GetVariable(QByteArrayView name, ISecureStringA& value)
{
    QByteArray text;
    bool defined = false;
    const bool ok = ReadVariable(name, text, defined);
    if (defined)
        value = NewSecureStringA(std::move(text));
    return ok;
}

void TLmEngine::SetAESSize(int bits)
{
    if (bits == m_aesSize)
        return;
    // For 256 this runs "GibberishAES.size(256);", so a script that defines GibberishAES must be
    // loaded. The size is remembered only after success, so a failed change is tried again next
    // time.
    if (Execute("GibberishAES.size(" + QByteArray::number(bits) + ");"))
        m_aesSize = bits;
}

bool TLmEngine::DefineFunction(const char* name, JSNative native, unsigned argCount)
{
    TScope scope(*this);
    // JSPROP_PERMANENT keeps scripts from deleting the function from the global.
    if (JS_DefineFunction(scope.cx(), m_global, name, native, argCount, JSPROP_ENUMERATE | JSPROP_PERMANENT))
        return true;
    return RaisePendingError();
}

} // namespace lm
