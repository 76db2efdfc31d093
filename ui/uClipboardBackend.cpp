#include "ui/uClipboardBackend.h"

#include "foundation/uSecureString.h"
#include "platform/components/Crypt2.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>

namespace lm {

namespace {

// The text the clipboard offers, held in locked memory: each reader gets a copy of its own, and
// nothing of it is left in freed heap when the clipboard lets it go.
class TSecretMimeData final : public QMimeData
{
  public:
    TSecretMimeData(QStringView text, bool secret) : m_text(NewSecureStringW(text)), m_secret(secret) {}

    QStringList formats() const override
    {
        QStringList types{QStringLiteral("text/plain")};
        if (m_secret)
            types << QString::fromLatin1(kPasswordManagerHintType);
        return types;
    }
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override
    {
        if (mimeType == u"text/plain")
            return m_text->View().toString();
        if (m_secret && mimeType == QLatin1String(kPasswordManagerHintType))
            return QByteArray(kPasswordManagerHintSecret);
        return {};
    }

  private:
    ISecureStringW m_text;
    bool m_secret;
};

QClipboard* SystemClipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

} // namespace

TQtClipboardBackend::TQtClipboardBackend() : m_key(32, '\0')
{
    QRandomGenerator::system()->generate(m_key.begin(), m_key.end());
}

// OpenSSL zeroes its state when done with it; a plain hash object would free the text's bytes as
// they were.
QByteArray TQtClipboardBackend::Digest(QStringView text) const
{
    Crypt2 crypt;
    crypt.SetHmacKey(m_key);
    const TCryptBytes mac =
        crypt.HmacBytes(QByteArrayView(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    return QByteArray(mac.data(), qsizetype(mac.size()));
}

bool TQtClipboardBackend::SetText(QStringView text, bool secret)
{
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard)
        return false;
    clipboard->setMimeData(std::make_unique<TSecretMimeData>(text, secret).release(), QClipboard::Clipboard);
    m_ownDigest = Digest(text);
    return true;
}

QString TQtClipboardBackend::Text() const
{
    QClipboard* clipboard = SystemClipboard();
    return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

bool TQtClipboardBackend::HoldsOwnText() const
{
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard || m_ownDigest.isEmpty())
        return false;
    if (clipboard->ownsClipboard())
        return true;
    QString text = clipboard->text(QClipboard::Clipboard);
    const bool same = !text.isEmpty() && Digest(text) == m_ownDigest;
    text.fill(QChar(0));
    return same;
}

bool TQtClipboardBackend::Clear()
{
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard)
        return false;
    clipboard->clear(QClipboard::Clipboard);
    if (!clipboard->text(QClipboard::Clipboard).isEmpty())
        return false;
    m_ownDigest.clear();
    return true;
}

bool TQtClipboardBackend::HasFormat(const QString& mimeType) const
{
    QClipboard* clipboard = SystemClipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    return data && data->hasFormat(mimeType);
}

} // namespace lm
