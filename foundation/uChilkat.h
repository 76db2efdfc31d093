// The one place that creates and releases crypto component objects: each worker thread's
// objects are counted under one lock, and the libraries the component stands on are checked.
#pragma once

#include "platform/components/Crypt2.h"

#include <QString>

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace lm {

// Gives an object back through ReleaseChilkatCrypt's accounting, on the thread that made it.
struct TCryptRelease
{
    std::thread::id owner;
    void operator()(Crypt2* crypt) const;
};
using ICrypt2 = std::unique_ptr<Crypt2, TCryptRelease>;

// Per-thread use counts of component objects. The program's main thread is never counted; a
// thread's entry goes when the thread ends, so a later thread that reuses its id starts at 0.
class TCounter
{
  public:
    static TCounter& Instance();

    int Count(std::thread::id thread) const;
    // Raise or lower the thread's count; the new count.
    int Raise(std::thread::id thread);
    int Lower(std::thread::id thread);
    void Forget(std::thread::id thread);

  private:
    mutable std::mutex m_lock;
    std::unordered_map<std::thread::id, int> m_counts;
};

bool IsMainThread();

// A new object for the calling thread; nullptr when `check` is set and
// CheckChilkatCryptInstalled fails.
ICrypt2 CreateChilkatCrypt(bool check = false);
// Releases the object and clears the reference.
void ReleaseChilkatCrypt(ICrypt2& crypt);

// True when libcrypto loads and offers every algorithm the component uses, and a known
// answer comes out right. There is nothing to register, so `registerFlag` changes nothing.
bool CheckChilkatCryptInstalled(bool registerFlag = false);
// The file of the libcrypto in use; empty when it cannot be loaded.
QString FindChilkatCryptServer(bool registerFlag = false);
// True when the script engine's library loads.
bool CheckScriptEngineInstalled();

} // namespace lm
