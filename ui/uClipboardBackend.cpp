#include "ui/uClipboardBackend.h"

#include "foundation/uConstants.h"
#include "foundation/uSecureString.h"
#include "platform/components/Crypt2.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTimer>

#include <array>

#include <xcb/xcb.h>

namespace lm {

namespace {

// Bytes lent to the window system stay below the least request size any X server takes (4096
// units of four bytes): such a paste is answered at once, and nothing keeps the loan after it.
constexpr qsizetype kMaxLentBytes = 4096;

// xcb copies each request into its output buffer, where a pasted text stays until later requests
// overwrite it: requests of zeros, twice the buffer's size, on a window of our own overwrite it now.
void ScrubWindowSystemBuffer()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    static xcb_window_t window = 0;
    if (!window) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        xcb_create_window(connection, 0, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    static const std::array<char, 4096> zeros{};
    for (int i = 0; i < 8; ++i)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_STRING, XCB_ATOM_STRING, 8,
                            zeros.size(), zeros.data());
    xcb_delete_property(connection, window, XCB_ATOM_STRING);
    xcb_flush(connection);
}

// The text the clipboard offers, held in locked memory, and nothing of it left in freed heap when
// the clipboard lets it go. Another program's paste is served from the locked UTF-8 bytes without
// a copy; a reader in this program gets a copy of its own.
class TSecretMimeData final : public QMimeData
{
  public:
    TSecretMimeData(QStringView text, bool secret)
        : m_text(NewSecureStringW(text)), m_utf8(SecureStringWToA(m_text)), m_secret(secret)
    {
    }

    QStringList formats() const override
    {
        QStringList types{QStringLiteral("text/plain")};
        if (m_secret)
            types << QString::fromLatin1(kPasswordManagerHintType);
        return types;
    }
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }
    QStringView Text() const { return m_text->View(); }

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (mimeType == u"text/plain") {
            if (type.id() == QMetaType::QByteArray && m_utf8 && m_utf8->Length() <= kMaxLentBytes) {
                // Once the answer has gone out.
                QTimer::singleShot(0, qGuiApp, ScrubWindowSystemBuffer);
                return m_utf8->Text().borrowed();
            }
            return m_text->View().toString();
        }
        if (m_secret && mimeType == QLatin1String(kPasswordManagerHintType))
            return QByteArray(kPasswordManagerHintSecret);
        return {};
    }

  private:
    ISecureStringW m_text;
    ISecureStringA m_utf8;
    bool m_secret;
};

QClipboard* SystemClipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

} // namespace

bool ClipboardHoldsShareLink()
{
    QClipboard* clipboard = SystemClipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (const auto* own = dynamic_cast<const TSecretMimeData*>(data))
        return IsShareLink(own->Text());
    // The formats come without the text.
    if (!data || !data->hasText() || data->hasFormat(QString::fromLatin1(kPasswordManagerHintType)))
        return false;
    QString text = data->text();
    const bool link = IsShareLink(text);
    text.fill(QChar(0));
    return link;
}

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
    // Another program's secret (the agent's generated password) is never fetched to be compared.
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (const auto* own = dynamic_cast<const TSecretMimeData*>(data))
        return Digest(own->Text()) == m_ownDigest;
    if (!data || data->hasFormat(QString::fromLatin1(kPasswordManagerHintType)))
        return false;
    QString text = data->text();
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
