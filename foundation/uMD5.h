// A write-only stream that computes the MD5 digest (RFC 1321) of what is written to it. MD5
// serves only formats that require it (salted-AES key derivation, an old websocket handshake).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>

#include <array>
#include <memory>

struct evp_md_ctx_st;

namespace lm {

using TMd5Digest = std::array<unsigned char, 16>;

class TMd5Stream final : public QIODevice
{
  public:
    TMd5Stream();
    ~TMd5Stream() override;

    void WriteByte(unsigned char b);
    qsizetype Write(QByteArrayView bytes);
    // The digest of everything written since the last reset; the stream starts over.
    // Callers that derive keys from it zero the result when done.
    TMd5Digest Finish();
    // Finish, as 16 bytes.
    QByteArray GetDigestString();
    void Reset();

    bool isSequential() const override { return true; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

  private:
    struct TCtxFree
    {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, TCtxFree> m_ctx;
};

} // namespace lm
