// Where TLmClipboard puts its text: the system clipboard, with each secret marked so that
// clipboard managers keep it out of their history.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace lm {

// The MIME type and value that ask clipboard managers not to record an entry.
inline constexpr const char* kPasswordManagerHintType = "x-kde-passwordManagerHint";
inline constexpr const char* kPasswordManagerHintSecret = "secret";

// Whether the system clipboard holds a share link, told without a copy of a secret: our own
// text is looked at where it lies, and a text another program marked secret is never fetched
// (its copies would stay in freed memory), so it is no link here.
bool ClipboardHoldsShareLink();

class IClipboardBackend
{
  public:
    virtual ~IClipboardBackend() = default;
    // False when the text could not be placed.
    virtual bool SetText(QStringView text, bool secret) = 0;
    virtual QString Text() const = 0;
    // True while the clipboard still holds the text last placed through this backend.
    virtual bool HoldsOwnText() const = 0;
    // False when the clipboard could not be emptied.
    virtual bool Clear() = 0;
    virtual bool HasFormat(const QString& mimeType) const = 0;
};

// The application's QClipboard. Ownership is the window system's answer where it has one,
// else a keyed hash of the text we placed compared with what the clipboard holds now.
class TQtClipboardBackend final : public IClipboardBackend
{
  public:
    TQtClipboardBackend();

    bool SetText(QStringView text, bool secret) override;
    QString Text() const override;
    bool HoldsOwnText() const override;
    bool Clear() override;
    bool HasFormat(const QString& mimeType) const override;

  private:
    QByteArray Digest(QStringView text) const;

    QByteArray m_key;
    QByteArray m_ownDigest;
};

} // namespace lm
