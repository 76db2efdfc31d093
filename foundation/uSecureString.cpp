/*
 * Builds, joins, converts and wipes immutable holders of secret text. The factory functions copy
 * the caller's text into a TWipedBuffer and, when handed a whole string object, can zero that
 * source afterwards; the joining and Base64 methods of a holder leave it unchanged and put their
 * result into a fresh buffer. Conversions between byte and wide holders also work in wiped
 * buffers, so the intermediate text is zeroed when it goes out of scope. A buffer's destructor
 * ends in SecureRelease, which zeroes the memory and then calls the observer, a pointer shared by
 * the whole process.
 */
#include "foundation/uSecureString.h"

#include "foundation/uBase64.h"
#include "foundation/uCodePage.h"
#include "platform/components/SecretMemory.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace lm {

namespace {

// Atomic, so that a buffer released on one thread can read the pointer while another thread sets
// it; null means that nobody is watching.
std::atomic<WipeObserver> g_wipeObserver{nullptr};

ISecureStringA MakeA(std::shared_ptr<TWipedBuffer<char>> buffer)
{
    return std::make_shared<const TSecureStringA>(std::move(buffer));
}

ISecureStringA Concat(QByteArrayView a, QByteArrayView b)
{
    auto buf = std::make_shared<TWipedBuffer<char>>(a.size() + b.size());
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!a.isEmpty())
        std::memcpy(buf->data(), a.data(), a.size());
    if (!b.isEmpty())
        std::memcpy(buf->data() + a.size(), b.data(), b.size());
    return MakeA(std::move(buf));
}

// Folds only `text`, so `lower` has to be passed in lower case already.
bool EqualsAsciiNoCase(QByteArrayView text, QByteArrayView lower)
{
    if (text.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

} // namespace

void SecureZero(void* data, size_t size)
{
    if (data && size)
        explicit_bzero(data, size);
}

void SetWipeObserver(WipeObserver observer)
{
    g_wipeObserver.store(observer);
}

void SecureRelease(void* data, size_t size)
{
    // Zeroing comes first, so the observer sees the wiped bytes while the memory is still
    // allocated.
    SecureZero(data, size);
    if (auto observer = g_wipeObserver.load())
        observer(data, size);
}

// An empty buffer still gets one unit of storage: size 0 gives m_size 0 and m_capacity 1.
template <typename Char>
TWipedBuffer<Char>::TWipedBuffer(qsizetype size)
    : m_data(AllocateSecretStorage<Char>(size_t(size > 0 ? size : 1))), m_size(size),
      m_capacity(size > 0 ? size : 1)
{
}

template <typename Char>
TWipedBuffer<Char>::TWipedBuffer(const Char* data, qsizetype size) : TWipedBuffer(size)
{
    if (size > 0)
        std::memcpy(m_data.get(), data, size * sizeof(Char));
}

// Wipes by m_capacity and not by m_size, because truncate may have left secret units behind the
// used length.
template <typename Char> TWipedBuffer<Char>::~TWipedBuffer()
{
    // The storage wipes itself as it goes; this shows the wipe to the observer.
    SecureRelease(m_data.get(), m_capacity * sizeof(Char));
}

// A negative size, or one that is not shorter than the present length, is ignored, so the buffer
// can never claim more than it holds.
template <typename Char> void TWipedBuffer<Char>::truncate(qsizetype size)
{
    if (size >= 0 && size < m_size)
        m_size = size;
}

// The template's members are defined in this source file, so other files can link only against the
// instantiations named here.
template class TWipedBuffer<char>;
template class TWipedBuffer<char16_t>;

// --- byte holder ---

TSecureStringA::TSecureStringA(std::shared_ptr<TWipedBuffer<char>> buffer) : m_text(std::move(buffer)) {}

bool TSecureStringA::IsNullOrUndefined() const
{
    return EqualsAsciiNoCase(m_text.view(), "null") || EqualsAsciiNoCase(m_text.view(), "undefined");
}

ISecureStringA TSecureStringA::Base64Encoded() const
{
    auto buf = std::make_shared<TWipedBuffer<char>>(Base64EncodedSize(Length()));
    Base64EncodeTo(buf->data(), m_text.view());
    return MakeA(std::move(buf));
}

// Decodes into a buffer of the largest possible size and then cuts it to the real length. On a
// negative result the half-filled buffer is wiped as it leaves scope.
ISecureStringA TSecureStringA::Base64Decoded() const
{
    auto buf = std::make_shared<TWipedBuffer<char>>(Base64DecodedCapacity(Length()));
    const qsizetype n = Base64DecodeTo(buf->data(), m_text.view());
    if (n < 0)
        return nullptr;
    buf->truncate(n);
    return MakeA(std::move(buf));
}

ISecureStringA TSecureStringA::PrependChar(char c) const
{
    // The view points at the parameter itself, which is enough because Concat copies the byte
    // before it returns.
    return Concat(QByteArrayView(&c, 1), m_text.view());
}

ISecureStringA TSecureStringA::Prepend(QByteArrayView s) const
{
    return Concat(s, m_text.view());
}

// With nothing to add, the same immutable holder is shared instead of copied. shared_from_this
// needs the object to be owned by a shared_ptr, as MakeA arranges.
ISecureStringA TSecureStringA::PrependSecure(const ISecureStringA& other) const
{
    if (!other)
        return shared_from_this();
    return Concat(other->m_text.view(), m_text.view());
}

ISecureStringA TSecureStringA::AppendChar(char c) const
{
    return Concat(m_text.view(), QByteArrayView(&c, 1));
}

ISecureStringA TSecureStringA::Append(QByteArrayView s) const
{
    return Concat(m_text.view(), s);
}

ISecureStringA TSecureStringA::AppendSecure(const ISecureStringA& other) const
{
    if (!other)
        return shared_from_this();
    return Concat(m_text.view(), other->m_text.view());
}

// --- wide holder ---

TSecureStringW::TSecureStringW(std::unique_ptr<TWipedBuffer<char16_t>> buffer) : m_text(std::move(buffer)) {}

QString TSecureStringW::Text() const
{
    return View().toString();
}

QString TSecureStringW::MaskedText() const
{
    return QString(Length(), QChar(0x2022));
}

// --- free functions ---

bool IsSecureStringEmpty(const ISecureStringA& s)
{
    return !s || s->IsEmpty();
}

bool IsSecureStringEmpty(const ISecureStringW& s)
{
    return !s || s->IsEmpty();
}

ISecureStringA NewSecureStringA(QByteArrayView source)
{
    return MakeA(std::make_shared<TWipedBuffer<char>>(source.data(), source.size()));
}

ISecureStringA NewSecureStringA(QByteArray& source, bool wipeSource)
{
    // The private copy has to be taken before the source is zeroed.
    ISecureStringA result = NewSecureStringA(QByteArrayView(source));
    // A shared buffer is still read by another variable, and raw data is constant: leave both.
    if (wipeSource && !source.isEmpty() && source.isDetached())
        SecureZero(source.data(), size_t(source.size()));
    return result;
}

ISecureStringA NewSecureStringA(QByteArray&& source, bool wipeSource)
{
    // A named rvalue reference is an lvalue, so this picks the overload above and does not call
    // itself.
    return NewSecureStringA(source, wipeSource);
}

ISecureStringW NewSecureStringW(QStringView source)
{
    return std::make_shared<const TSecureStringW>(std::make_unique<TWipedBuffer<char16_t>>(
        reinterpret_cast<const char16_t*>(source.utf16()), source.size()));
}

ISecureStringW NewSecureStringW(QString& source)
{
    ISecureStringW result = NewSecureStringW(QStringView(source));
    if (source.isEmpty())
        return result;
    if (source.isDetached())
        SecureZero(source.data(), size_t(source.size()) * sizeof(QChar));
    else
        source = QString(source.size(), QChar(0)); // the other sharer keeps its text
    return result;
}

ISecureStringW NewSecureStringW(QString&& source)
{
    return NewSecureStringW(source);
}

ISecureStringA SecureStringWToA(const ISecureStringW& s)
{
    if (!s)
        return nullptr;
    // An unpaired surrogate has no UTF-8 form; the encoder would hold a trailing one back and
    // drop it, so that "abc" and "abc" with a lone surrogate gave the same bytes.
    const QStringView view = s->View();
    TWipedBuffer<char16_t> paired(view.size());
    for (qsizetype i = 0; i < view.size(); ++i) {
        const QChar c = view[i];
        // A surrogate survives only beside its partner: D83D DE00 stays as it is, while in D83D
        // D83D DE00 the first unit becomes '?' and the other two are kept.
        const bool pairsNext = c.isHighSurrogate() && i + 1 < view.size() && view[i + 1].isLowSurrogate();
        const bool pairsPrevious = c.isLowSurrogate() && i > 0 && view[i - 1].isHighSurrogate();
        paired.data()[i] = c.isSurrogate() && !pairsNext && !pairsPrevious ? u'?' : c.unicode();
    }
    QStringEncoder encoder(QStringEncoder::Utf8);
    // The larger of the two sizes leaves room for the encoder as well as for the fallback below,
    // which writes one byte per code unit.
    TWipedBuffer<char> temp(std::max(encoder.requiredSpace(view.size()), view.size()));
    char* end = encoder.appendToBuffer(temp.data(), QStringView(paired.data(), view.size()));
    // Nothing from a text that is not empty (a lone high surrogate): its code-page reading.
    if (end == temp.data())
        end = std::transform(s->View().begin(), s->View().end(), temp.data(),
                             [](QChar c) { return WideCharToAnsi(c.unicode()); });
    return NewSecureStringA(QByteArrayView(temp.data(), end - temp.data()));
}

ISecureStringW SecureStringAToW(const ISecureStringA& s)
{
    if (!s)
        return nullptr;
    // This handle keeps the bytes alive and unwiped until the conversion is over.
    const TSecureBytes bytes = s->Text();
    // One unit per byte is enough, as UTF-8 spends at least one byte on each UTF-16 unit: a
    // two-byte "é" becomes one unit, and truncate drops the spare one.
    auto temp = std::make_unique<TWipedBuffer<char16_t>>(bytes.size());
    if (IsValidUtf8(bytes.view())) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QChar* end = decoder.appendToBuffer(reinterpret_cast<QChar*>(temp->data()), bytes.view());
        temp->truncate(end - reinterpret_cast<QChar*>(temp->data()));
    } else {
        // The cast keeps bytes from 0x80 up from turning into negative numbers where char is
        // signed.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            temp->data()[i] = AnsiCharToWide(static_cast<unsigned char>(bytes.data()[i]));
    }
    return std::make_shared<const TSecureStringW>(std::move(temp));
}

} // namespace lm
