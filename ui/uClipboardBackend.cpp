#include "ui/uClipboardBackend.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>

namespace lm {

namespace {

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

QByteArray TQtClipboardBackend::Digest(QStringView text) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(m_key);
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    return hash.result();
}

bool TQtClipboardBackend::SetText(QStringView text, bool secret)
{
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard)
        return false;
    auto data = std::make_unique<QMimeData>();
    data->setText(text.toString());
    if (secret)
        data->setData(QString::fromLatin1(kPasswordManagerHintType), kPasswordManagerHintSecret);
    clipboard->setMimeData(data.release(), QClipboard::Clipboard);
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
