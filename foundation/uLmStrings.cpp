/*
 * Answers look-ups of translated texts by key from a primary and a secondary file. Lookup loads
 * the primary on its first call and the secondary only after the first miss there; Load splits the
 * text into indexed lines, Find matches a key against them, and ValueOf cuts out the value. Parsed
 * lists stay with their TLmStrings object, so it does not notice a later change of the file, while
 * the process-wide text cache behind ReadLocaleFileText checks the stamp on each call.
 */
#include "foundation/uLmStrings.h"

#include "foundation/uCodePage.h"
#include "foundation/uLmFileCache.h"
#include "foundation/uStreamText.h"

#include <QBuffer>
#include <QFile>

namespace lm {

namespace {

TLmFileCache& LocaleFileCache()
{
    static TLmFileCache cache;
    return cache;
}

std::optional<QString> DecodeLocaleFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const TByteOrderKind kind = DetectByteOrderMark(buffer);
    if (kind == bomUtf16LE || kind == bomUtf16BE) {
        // Back to the start, so that ReadStreamText gets the bytes together with their mark; the
        // other branch starts where the detection left the buffer.
        buffer.seek(0);
        return ReadStreamText(buffer, true);
    }
    // UTF-8, marked or not; a file saved in the ANSI code page still reads.
    return Utf8OrAnsiToWide(QByteArrayView(bytes).sliced(buffer.pos()));
}

// The UTF-8 bytes of a zero-width space read in the ANSI code page.
const QString& ZeroWidthSpaceMojibake()
{
    static const QString text = AnsiToWide("\xE2\x80\x8B");
    return text;
}

QString ValueOf(const QString& line)
{
    // Load indexes only lines that contain "=", so there is one to find here. Cutting after the
    // first keeps any later "=" in the value.
    QStringView value = QStringView(line).sliced(line.indexOf(u'=') + 1);
    // Trims the punctuation around the value: from "ok" = "Save"; the rest after "=" loses its
    // leading space and quote, then its closing semicolon and quote, which leaves Save.
    while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'"'))
        value = value.sliced(1);
    while (!value.isEmpty() && (value.back() == u'"' || value.back() == u';'))
        value.chop(1);
    QString text = value.toString();
    if (!text.isEmpty())
        text.remove(ZeroWidthSpaceMojibake());
    return text;
}

} // namespace

QString ReadLocaleFileText(const QString& path)
{
    // Taken before the read: a stamp taken afterwards could tie old text to the changed file and
    // keep serving it.
    const TLmFileStamp stamp = GetFileStamp(path);
    if (!stamp.Exists || stamp.IsFolder)
        return {};
    if (const auto cached = LocaleFileCache().Lookup(path, stamp))
        return cached->toString();
    const std::optional<QString> text = DecodeLocaleFile(path);
    if (!text)
        return {};
    LocaleFileCache().SetCacheItem(path, *text, stamp);
    return *text;
}

TLmStrings::TLmStrings(const QString& primaryPath, const QString& secondaryPath)
    : m_primaryPath(primaryPath), m_secondaryPath(secondaryPath == primaryPath ? QString() : secondaryPath)
{
}

TLmStrings::TList TLmStrings::Load(const QString& path)
{
    TList list;
    if (path.isEmpty())
        return list;
    const QString text = ReadLocaleFileText(path);
    const QStringView all(text);
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = start;
        while (end < all.size() && all[end] != u'\n' && all[end] != u'\r')
            ++end;
        const QStringView line = all.sliced(start, end - start);
        // For a last line without an ending, end equals the size, the slice is empty and start
        // becomes size + 1, which ends the loop.
        start = end + (all.sliced(end).startsWith(u"\r\n") ? 2 : 1);
        if (line.isEmpty())
            continue;
        if (const qsizetype equals = line.indexOf(u'='); equals >= 0) {
            // The indexed text keeps its quotes and the space before "=", so "Open" = "x" is filed
            // as "open" with one trailing space. A repeated key keeps its first line.
            const QString keyPart = line.left(equals).toString().toCaseFolded();
            if (!list.FirstByKey.contains(keyPart))
                list.FirstByKey.insert(keyPart, list.Lines.size());
        }
        list.Lines << line.toString();
    }
    return list;
}

std::optional<QString> TLmStrings::Find(const TList& list, const QString& key)
{
    const QString quoted = (u'"' + key + u'"').toCaseFolded();
    // The form with a space before "=" is tried first, so it wins over a line without the space
    // even when that line comes earlier.
    for (const QString& form : {QString(quoted + u' '), quoted}) {
        const auto it = list.FirstByKey.constFind(form);
        if (it != list.FirstByKey.cend())
            return ValueOf(list.Lines[*it]);
    }
    return std::nullopt;
}

QString TLmStrings::Lookup(const QString& key, const QString& def)
{
    // A filled optional marks the file as loaded; a missing file gives an empty list and is not
    // tried again by this object.
    if (!m_primary)
        m_primary = Load(m_primaryPath);
    if (auto text = Find(*m_primary, key))
        return *text;
    if (!m_secondary)
        m_secondary = Load(m_secondaryPath);
    if (auto text = Find(*m_secondary, key))
        return *text;
    return def;
}

} // namespace lm
