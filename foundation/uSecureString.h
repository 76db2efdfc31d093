// Secure strings: reference-counted, immutable holders of one secret text that zero the
// text when the last owner releases it. Passwords and keys travel in them.
#pragma once

#include "platform/components/SecretMemory.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>

namespace lm {

// Zeroes memory in a way the compiler may not drop.
void SecureZero(void* data, size_t size);

// Called (in tests) with every buffer just after it was zeroed and before it is freed.
using WipeObserver = void (*)(const void* data, size_t size);
void SetWipeObserver(WipeObserver observer);

// Zeroes a secret buffer that its owner is about to free, and shows it to the wipe observer.
// Owners of growable secret storage call it for every block they give up.
void SecureRelease(void* data, size_t size);

// One private, fixed-size buffer of secret code units, locked in memory while it lives and
// zeroed in its destructor.
template <typename Char> class TWipedBuffer
{
  public:
    explicit TWipedBuffer(qsizetype size);
    TWipedBuffer(const Char* data, qsizetype size);
    ~TWipedBuffer();
    TWipedBuffer(const TWipedBuffer&) = delete;
    TWipedBuffer& operator=(const TWipedBuffer&) = delete;

    Char* data() { return m_data.get(); }
    const Char* data() const { return m_data.get(); }
    qsizetype size() const { return m_size; }
    // Shortens the used length; the storage stays (and is zeroed whole on release).
    void truncate(qsizetype size);

  private:
    TSecretStorage<Char> m_data;
    qsizetype m_size;
    qsizetype m_capacity;
};

// A shared handle on secret bytes. The bytes stay valid, and unwiped, as long as any handle
// holds them; the last handle to go zeroes them. This is what a byte holder's Text hands out,
// so a caller that keeps the text can never read freed or zeroed memory, and never leaves an
// unwiped copy behind.
class TSecureBytes
{
  public:
    TSecureBytes() = default;
    explicit TSecureBytes(std::shared_ptr<const TWipedBuffer<char>> buffer) : m_buf(std::move(buffer)) {}

    const char* data() const { return m_buf ? m_buf->data() : ""; }
    qsizetype size() const { return m_buf ? m_buf->size() : 0; }
    bool isEmpty() const { return size() == 0; }
    QByteArrayView view() const { return QByteArrayView(data(), size()); }
    operator QByteArrayView() const { return view(); }
    // A QByteArray over the same bytes, without a copy; valid while this handle lives.
    QByteArray borrowed() const { return QByteArray::fromRawData(data(), size()); }
    bool operator==(QByteArrayView other) const { return view() == other; }

  private:
    std::shared_ptr<const TWipedBuffer<char>> m_buf;
};

class ICustomSecureString
{
  public:
    virtual ~ICustomSecureString() = default;
    virtual bool IsEmpty() const { return Length() == 0; }
    virtual qsizetype Length() const = 0;
};

class TSecureStringA;
class TSecureStringW;
// A nil holder (nullptr) stands for the absence of a value.
using ISecureStringA = std::shared_ptr<const TSecureStringA>;
using ISecureStringW = std::shared_ptr<const TSecureStringW>;

// A binary-safe byte text (UTF-8 or raw key bytes).
class TSecureStringA final : public ICustomSecureString, public std::enable_shared_from_this<TSecureStringA>
{
  public:
    explicit TSecureStringA(std::shared_ptr<TWipedBuffer<char>> buffer);

    qsizetype Length() const override { return m_text.size(); }
    TSecureBytes Text() const { return m_text; }
    // True for "null" or "undefined" in any ASCII case.
    bool IsNullOrUndefined() const;
    ISecureStringA Base64Encoded() const;
    // nullptr when the text is not valid base64.
    ISecureStringA Base64Decoded() const;
    ISecureStringA PrependChar(char c) const;
    ISecureStringA Prepend(QByteArrayView s) const;
    ISecureStringA PrependSecure(const ISecureStringA& other) const;
    ISecureStringA AppendChar(char c) const;
    ISecureStringA Append(QByteArrayView s) const;
    ISecureStringA AppendSecure(const ISecureStringA& other) const;

  private:
    TSecureBytes m_text;
};

// A wide (UTF-16) text.
class TSecureStringW final : public ICustomSecureString
{
  public:
    explicit TSecureStringW(std::unique_ptr<TWipedBuffer<char16_t>> buffer);

    qsizetype Length() const override { return m_text->size(); }
    // A copy, for the widget that shows it; the caller clears it when done.
    QString Text() const;
    // The held text without a copy; valid while the holder lives.
    QStringView View() const { return QStringView(m_text->data(), m_text->size()); }
    // One U+2022 bullet per code unit.
    QString MaskedText() const;

  private:
    std::unique_ptr<TWipedBuffer<char16_t>> m_text;
};

bool IsSecureStringEmpty(const ISecureStringA& s);
bool IsSecureStringEmpty(const ISecureStringW& s);

// A holder with a private copy of `source`. With `wipeSource`, the source is then zeroed in
// place (same length, every byte 0) unless it is shared with another variable or is raw
// constant data, which stay untouched.
ISecureStringA NewSecureStringA(QByteArray& source, bool wipeSource = true);
ISecureStringA NewSecureStringA(QByteArray&& source, bool wipeSource = true);
// A holder with a copy of constant or borrowed bytes, which are left as they are.
ISecureStringA NewSecureStringA(QByteArrayView source);

// A holder with a private copy of `source`; the source is then zeroed (same length).
ISecureStringW NewSecureStringW(QString& source);
ISecureStringW NewSecureStringW(QString&& source);
ISecureStringW NewSecureStringW(QStringView source);

// UTF-8 of the wide text; nil for nil.
ISecureStringA SecureStringWToA(const ISecureStringW& s);
// The UTF-8 reading of the bytes, or their ANSI reading when they are not valid UTF-8; nil for nil.
ISecureStringW SecureStringAToW(const ISecureStringA& s);

} // namespace lm
