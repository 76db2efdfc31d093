#include "foundation/uChilkat.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <dlfcn.h>
#include <link.h>

namespace lm {

namespace {

// The libraries are found by soname, as the dynamic linker finds them for the program.
constexpr const char* kCryptoLibrary = "libcrypto.so.3";
constexpr const char* kScriptEngineLibrary = "libmozjs-102.so.0";

// Static initialisation runs on the program's main thread.
const std::thread::id g_mainThread = std::this_thread::get_id();

// Drops the thread's entry when the thread ends with objects still counted.
struct TThreadExit
{
    bool armed = false;
    ~TThreadExit()
    {
        if (armed)
            TCounter::Instance().Forget(std::this_thread::get_id());
    }
};
thread_local TThreadExit t_threadExit;

class TLibrary
{
  public:
    explicit TLibrary(const char* soname) : m_handle(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
    ~TLibrary()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;
    void* handle() const { return m_handle; }

  private:
    void* m_handle;
};

bool HasAlgorithms()
{
    bool ok = true;
    for (const char* name : {"AES-128-CBC", "AES-256-CBC"}) {
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
        ok = ok && cipher;
        EVP_CIPHER_free(cipher);
    }
    for (const char* name : {"SHA1", "SHA2-256", "SHA2-512"}) {
        EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
        ok = ok && md;
        EVP_MD_free(md);
    }
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    ok = ok && mac && kdf;
    EVP_MAC_free(mac);
    EVP_KDF_free(kdf);
    return ok;
}

// One AES block and one hash with known answers, through the component itself.
bool KnownAnswersHold()
{
    Crypt2 c;
    if (!c.SetKeyLength(128) || !c.SetPaddingScheme(Crypt2::kPaddingNone) ||
        !c.SetIv(QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")))
        return false;
    c.SetSecretKey(QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c"));
    const bool aes = c.EncryptBytes(QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a")) ==
                     QByteArray::fromHex("7649abac8119b246cee98e9b12e9197d");
    if (!c.SetHashAlgorithm(u"sha256"))
        return false;
    const bool sha = c.HashBytes("abc").view() ==
                     QByteArray::fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    return aes && sha;
}

} // namespace

TCounter& TCounter::Instance()
{
    // Never destroyed: threads may end, and forget their entries, after static destruction.
    static TCounter* const counter = new TCounter; // NOLINT(cppcoreguidelines-owning-memory)
    return *counter;
}

int TCounter::Count(std::thread::id thread) const
{
    std::lock_guard guard(m_lock);
    const auto it = m_counts.find(thread);
    return it == m_counts.end() ? 0 : it->second;
}

int TCounter::Raise(std::thread::id thread)
{
    std::lock_guard guard(m_lock);
    return ++m_counts[thread];
}

int TCounter::Lower(std::thread::id thread)
{
    std::lock_guard guard(m_lock);
    const auto it = m_counts.find(thread);
    if (it == m_counts.end())
        return -1;
    const int count = --it->second;
    if (count == 0)
        m_counts.erase(it);
    return count;
}

void TCounter::Forget(std::thread::id thread)
{
    std::lock_guard guard(m_lock);
    m_counts.erase(thread);
}

bool IsMainThread()
{
    return std::this_thread::get_id() == g_mainThread;
}

void TCryptRelease::operator()(Crypt2* crypt) const
{
    // The handle's deleter: the one place that owns the object at its end.
    delete crypt; // NOLINT(cppcoreguidelines-owning-memory)
    if (owner == g_mainThread)
        return;
    // The thread's last object: free its OpenSSL thread state, as the thread's end would.
    if (TCounter::Instance().Lower(owner) == 0 && owner == std::this_thread::get_id())
        OPENSSL_thread_stop();
}

ICrypt2 CreateChilkatCrypt(bool check)
{
    if (check && !CheckChilkatCryptInstalled())
        return nullptr;
    const std::thread::id self = std::this_thread::get_id();
    ICrypt2 crypt(new Crypt2, TCryptRelease{self});
    if (!IsMainThread()) {
        if (TCounter::Instance().Raise(self) == 1)
            OPENSSL_init_crypto(0, nullptr);
        t_threadExit.armed = true;
    }
    return crypt;
}

void ReleaseChilkatCrypt(ICrypt2& crypt)
{
    crypt.reset();
}

bool CheckChilkatCryptInstalled(bool /*registerFlag*/)
{
    // A library that loaded and worked once stays loaded for the process.
    static const bool installed = [] {
        const TLibrary library(kCryptoLibrary);
        return library.handle() && HasAlgorithms() && KnownAnswersHold();
    }();
    return installed;
}

QString FindChilkatCryptServer(bool /*registerFlag*/)
{
    const TLibrary library(kCryptoLibrary);
    link_map* map = nullptr;
    if (!library.handle() || dlinfo(library.handle(), RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return {};
    return QString::fromLocal8Bit(map->l_name);
}

bool CheckScriptEngineInstalled()
{
    return TLibrary(kScriptEngineLibrary).handle() != nullptr;
}

} // namespace lm
