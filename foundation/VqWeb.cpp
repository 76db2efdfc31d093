/*
 * Compares, unquotes and shortens names and URLs. Most of the work is in ShortenURLToWidth: it
 * cuts a URL into server, folder and file and has ShortenFolder drop one folder per round until
 * the measured text fits. The QFontMetrics overload supplies only the measuring. Nothing here
 * keeps state between calls.
 */
#include "foundation/VqWeb.h"

#include <QFontMetrics>

namespace lm {

namespace {

constexpr QLatin1StringView kEllipsisFolder(".../");

// One step of a folder text towards nothing: its first folder becomes ".../", an earlier
// ".../" going first.
QString ShortenFolder(QString folder)
{
    // A rooted folder goes through "/" on its way to nothing: "/a/" becomes "/.../", then "/",
    // then empty.
    if (folder == QLatin1String("/"))
        return {};
    const bool rooted = folder.startsWith(QLatin1Char('/'));
    if (rooted)
        folder.remove(0, 1);
    // A leading "." is read as an earlier ".../", four characters long, so "a/b/" becomes ".../b/"
    // and then ".../".
    if (folder.startsWith(QLatin1Char('.')))
        folder.remove(0, 4);
    const qsizetype slash = folder.indexOf(QLatin1Char('/'));
    folder = slash >= 0 ? kEllipsisFolder + folder.mid(slash + 1) : QString();
    return rooted ? QLatin1Char('/') + folder : folder;
}

} // namespace

bool IsBlank(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() > ' ')
            return false;
    return true;
}

QString RemoveFileExt(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    // A dot before the last slash belongs to a folder, as in "dir.d/file". With neither present
    // both are -1 and the name is unchanged.
    return dot > slash ? fileName.left(dot) : fileName;
}

int IndexOfText(QStringView text, const QStringList& list)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (text.compare(list.at(i), Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QString UnquoteString(const QString& text)
{
    if (text.isEmpty() || (text.front() != QLatin1Char('"') && text.front() != QLatin1Char('\'')))
        return text;
    const QChar quote = text.front();
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        if (c == QLatin1Char('\\') && (next == QLatin1Char('\\') || next == quote)) {
            result += next;
            ++i;
        } else if (c == quote && i + 1 == text.size()) {
            // Only a quote in last place closes the text; one further in without a backslash is
            // kept.
            break;
        } else {
            result += c;
        }
    }
    return result;
}

int PosText(QStringView part, QStringView text)
{
    // A miss gives -1 + 1 = 0.
    return int(text.toString().toUpper().indexOf(part.toString().toUpper()) + 1);
}

bool HasURLScheme(QStringView text)
{
    return text.contains(QLatin1String("://"));
}

QString ShortenURLToWidth(const QString& url, const TTextWidth& textWidth, int width)
{
    // With neither separator this is 0 and the whole URL is the file part, which is not shortened.
    const qsizetype split =
        std::max(url.lastIndexOf(QLatin1Char('/')), url.lastIndexOf(QLatin1Char(':'))) + 1;
    const QString file = url.mid(split);
    QString folder = url.left(split);
    QString server;
    const qsizetype doubleSlash = url.indexOf(QLatin1String("//"));
    if (doubleSlash >= 0) {
        server = url.left(doubleSlash + 2);
        // The last slash lies at or after the second one of "//", so the folder text begins with
        // the whole server part.
        folder.remove(0, server.size());
    }
    QString result = url;
    while ((!folder.isEmpty() || !server.isEmpty()) && textWidth(result) > width) {
        if (folder == kEllipsisFolder)
            folder.clear();
        else if (!folder.isEmpty())
            folder = ShortenFolder(folder);
        else
            server.clear();
        result = server + folder + file;
    }
    return result;
}

QString ShortenURLToWidth(const QString& url, const QFontMetrics& metrics, int width)
{
    return ShortenURLToWidth(
        url, [&metrics](const QString& text) { return metrics.horizontalAdvance(text); }, width);
}

} // namespace lm
