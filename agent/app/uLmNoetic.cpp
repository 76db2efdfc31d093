/*
 * Wraps a shared library that is loaded at the first call needing it. Calls look up their function
 * through Export, which gives null when the library or the symbol is missing; the call then does
 * nothing or returns 0 or an empty answer. A fill runs as CreateSession, the two JSON setters,
 * Execute and CloseSession. CreateSession, Execute and SetLogger initialise the library
 * themselves; the setters and CloseSession do not.
 */
#include "agent/app/uLmNoetic.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace lm {
namespace {

// Answers beyond this are taken for a fault of the library.
constexpr std::size_t MaxAnswer = 16 * 1024 * 1024;

// Owned by the user or root, and writable by no one else.
bool IsTrustedFile(const QString& path)
{
    struct stat info
    {
    };
    // stat follows symbolic links, so the target file is what gets judged.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (info.st_uid != ::getuid() && info.st_uid != 0)
        return false;
    // Mode 0755 passes; 0775 is refused because the group may write.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// One allocation: growing the copy would leave the item's text in the buffer it outgrew.
QByteArray WithZero(QByteArrayView text)
{
    QByteArray copy;
    copy.reserve(text.size() + 1);
    copy.append(text);
    copy.append('\0');
    return copy;
}

} // namespace

QString NoeticLibraryPath(const QString& folder)
{
    const QString base = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
    return base + QStringLiteral("/libnoeticlib32.so");
}

bool NoeticLibraryExists(const QString& folder)
{
    return QFile::exists(NoeticLibraryPath(folder));
}

TLmNoetic::TLmNoetic(const QString& folder) : m_path(NoeticLibraryPath(folder)) {}

TLmNoetic::~TLmNoetic()
{
    // Close calls into the library, so it must run before dlclose unmaps the code.
    if (m_initialised)
        Close();
    if (m_module)
        ::dlclose(m_module);
}

int TLmNoetic::KindOfCategory(int kind)
{
    // Bit 7 is masked off: 129 (128 + 1) counts as 1.
    switch (kind & 127) {
    case 1:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 5:
        return 4;
    default:
        return 0;
    }
}

int TLmNoetic::SessionKind(int kind)
{
    const int plain = kind & 127;
    return plain >= 1 && plain <= 5 ? plain : 0;
}

bool TLmNoetic::Loaded()
{
    // One attempt per object: after a failure the library stays missing for this wrapper, even if
    // the file appears later.
    if (!m_tried) {
        m_tried = true;
        // An absolute path: dlopen searches nothing else, and the library's run path ($ORIGIN)
        // finds its own dependencies beside it.
        if (QFile::exists(m_path) && IsTrustedFile(m_path))
            m_module = ::dlopen(QFile::encodeName(m_path).constData(), RTLD_NOW | RTLD_LOCAL);
    }
    return m_module != nullptr;
}

void* TLmNoetic::Export(const char* name)
{
    return Loaded() ? ::dlsym(m_module, name) : nullptr;
}

int TLmNoetic::BuildNumber()
{
    // decltype takes the signature from the declared export without referring to the symbol, so
    // nothing has to be linked.
    auto* call = reinterpret_cast<decltype(&lockmere_noeticext_build_number)>(
        Export("lockmere_noeticext_build_number"));
    return call ? call(0) : 0;
}

void TLmNoetic::Init()
{
    if (auto* call = reinterpret_cast<decltype(&lockmere_noeticext_init)>(Export("lockmere_noeticext_init")))
        call(0);
    // Stays false when loading failed. EnsureInit then comes here again, which is cheap because
    // Loaded does not retry.
    m_initialised = Loaded();
}

void TLmNoetic::Close()
{
    if (auto* call =
            reinterpret_cast<decltype(&lockmere_noeticext_close)>(Export("lockmere_noeticext_close")))
        call(0);
    // The module stays loaded, so a later EnsureInit can initialise it again.
    m_initialised = false;
}

void TLmNoetic::EnsureInit()
{
    if (!m_initialised)
        Init();
}

void TLmNoetic::SetLogger(TNoeticLogCallback callback)
{
    EnsureInit();
    if (auto* call =
            reinterpret_cast<decltype(&lockmere_noeticext_logger)>(Export("lockmere_noeticext_logger")))
        call(callback);
}

int TLmNoetic::CreateSession(int kind)
{
    const int sessionKind = SessionKind(kind);
    // An unsupported kind returns before the library is loaded or initialised.
    if (sessionKind == 0)
        return 0;
    EnsureInit();
    auto* call = reinterpret_cast<decltype(&lockmere_noeticext_session_create)>(
        Export("lockmere_noeticext_session_create"));
    return call ? call(sessionKind) : 0;
}

void TLmNoetic::CloseSession(int session)
{
    if (auto* call = reinterpret_cast<decltype(&lockmere_noeticext_session_close)>(
            Export("lockmere_noeticext_session_close")))
        call(session);
}

void TLmNoetic::SetItemJson(int session, QByteArrayView json)
{
    if (auto* call = reinterpret_cast<decltype(&lockmere_noeticext_session_set_item_json)>(
            Export("lockmere_noeticext_session_set_item_json"))) {
        QByteArray text = WithZero(json);
        call(session, text.constData());
        // The copy holds the item's text and is overwritten before its memory is released. The
        // buffer is not shared, so fill works in place.
        text.fill('\0');
    }
}

void TLmNoetic::SetCollectedJson(int session, QByteArrayView json)
{
    if (auto* call = reinterpret_cast<decltype(&lockmere_noeticext_session_set_collected_json)>(
            Export("lockmere_noeticext_session_set_collected_json")))
        call(session, WithZero(json).constData());
}

QByteArray TLmNoetic::Execute(int session)
{
    EnsureInit();
    auto* call = reinterpret_cast<decltype(&lockmere_noeticext_session_execute)>(
        Export("lockmere_noeticext_session_execute"));
    const char* answer = call ? call(session) : nullptr;
    if (!answer)
        return {};
    // One byte past the limit is enough to tell: 16777216 bytes are accepted, and 16777217 means
    // too long. The scan stops there even without a terminator.
    const std::size_t length = ::strnlen(answer, MaxAnswer + 1);
    if (length > MaxAnswer)
        return {};
    // Copied at once, since the buffer is the library's and is not freed here.
    QByteArray copy(answer, qsizetype(length));
    // Looks only at the first character after blanks; the JSON is not parsed, and the answer is
    // returned untrimmed.
    if (!copy.trimmed().startsWith('{'))
        return {};
    return copy;
}

} // namespace lm
