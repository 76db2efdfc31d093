// One embedded JavaScript engine (SpiderMonkey) with a set of the program's named scripts: a
// vault owns one, and each proxy auto-configuration evaluation makes its own.
//
// Threads: an engine, and every wrapper of its objects, is used only on the thread that made
// it, and is destroyed there, before the process exits; the thread needs a stack of 1 MiB or
// more. SpiderMonkey allows one context per thread, so the engines of a thread share that
// thread's context; each engine has a global object of its own.
//
// Texts cross into the engine as byte strings: each byte becomes one script character. A
// script character up to U+00FF comes back as that byte; a higher one, which only an escape
// or the engine itself makes, comes back as its UTF-8 bytes.
//
// Every evaluation has a time limit: a script that runs longer is stopped, and the call
// returns false. A script error raises ELmJavaScript with the engine's message and line.
// Promise reactions a call leaves run when it ends, within its time limit.
#pragma once

#include "foundation/uJsApi.h"
#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_set>

namespace lm {

class TLmObject;
class TJsThreadContext;

class TLmEngine
{
  public:
    static constexpr int kDefaultTimeLimitMs = 10000;

    // Makes the engine and runs the named built-in scripts in order. `runtimeBytes` is a
    // lower bound for the heap of the thread's context (which never goes below 64 MiB).
    TLmEngine(qint64 runtimeBytes, const QStringList& scriptNames);
    ~TLmEngine();
    TLmEngine(const TLmEngine&) = delete;
    TLmEngine& operator=(const TLmEngine&) = delete;

    // Runs the built-in script of that name (letter case ignored). A missing script raises
    // ELockmere; the script's own errors raise ELmJavaScript.
    void LoadScript(const QString& name);

    // The global object; the engine keeps it rooted for its whole life.
    JS::HandleObject GetGlobalObject() const;
    JSContext* GetContext() const;

    bool Execute(QByteArrayView script);
    // The value as a 32-bit integer: false when it is not a number in range (a fraction is
    // rounded to the nearest integer); an undefined value gives 0 and true.
    bool EvaluateInteger(QByteArrayView script, qint32& value);
    // True exactly when the value is the script value true; the default for undefined.
    bool EvaluateBoolean(QByteArrayView script, bool& value, bool defaultValue);
    // The value as a string; the default for undefined or a failed evaluation.
    bool EvaluateString(QByteArrayView script, QByteArray& value, QByteArrayView defaultValue);
    bool EvaluateString(QByteArrayView script, ISecureStringA& value, QByteArrayView defaultValue);
    // The same for a value from outside: one of more than `maxLength` characters raises
    // ELmJavaScript before it is converted.
    bool EvaluateString(QByteArrayView script, QByteArray& value, QByteArrayView defaultValue,
                        qsizetype maxLength);
    // The global variable as a string; `value` is left as it is when the variable is undefined.
    bool GetVariable(QByteArrayView name, QByteArray& value);
    bool GetVariable(QByteArrayView name, ISecureStringA& value);

    // Runs "GibberishAES.size(n);" when the size differs from the current one (initially 256).
    void SetAESSize(int bits);

    // Defines a native function on the global object, enumerable and permanent. A native must
    // never let a C++ exception escape.
    bool DefineFunction(const char* name, JSNative native, unsigned argCount);

    // The time limit of each evaluation from native code.
    void SetTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }
    int TimeLimit() const { return m_timeLimitMs; }

    // One call from native code into the engine: checks the thread, enters the engine's realm
    // and, for the outermost call, starts the time limit.
    class TScope
    {
      public:
        explicit TScope(const TLmEngine& engine);
        ~TScope();
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;
        JSContext* cx() const { return m_cx; }

      private:
        JSContext* m_cx;
        TJsThreadContext& m_thread;
        JS::Realm* m_oldRealm;
    };

    // After a failed engine call: raises ELmJavaScript when a script error is pending, and
    // returns false otherwise (the script was stopped, or memory ran out).
    bool RaisePendingError() const;

    // Engine string to bytes (see above); false when the value cannot be made a string. A
    // string of more than `maxLength` characters raises ELmJavaScript.
    bool ValueToBytes(JS::HandleValue value, QByteArray& bytes, qsizetype maxLength = -1) const;
    // A number to a 32-bit integer, rounded to the nearest; false for NaN or out of range.
    bool ValueToInteger(JS::HandleValue value, qint32& result) const;
    // A new engine string with one character per byte.
    JSString* NewString(QByteArrayView bytes) const;
    // The property key of a byte-string name.
    bool NameToId(QByteArrayView name, JS::MutableHandleId id) const;

  private:
    friend class TLmObject;

    bool Evaluate(QByteArrayView script, const char* fileName, JS::MutableHandleValue result);
    bool EvaluateValue(QByteArrayView script, QByteArray& value, bool& defined, qsizetype maxLength = -1);
    bool ReadVariable(QByteArrayView name, QByteArray& value, bool& defined);

    void Attach(TLmObject* object) { m_objects.insert(object); }
    void Detach(TLmObject* object) { m_objects.erase(object); }

    std::shared_ptr<TJsThreadContext> m_thread;
    JS::PersistentRooted<JSObject*> m_global;
    std::unordered_set<TLmObject*> m_objects;
    int m_aesSize = 256;
    int m_timeLimitMs = kDefaultTimeLimitMs;
};

} // namespace lm
