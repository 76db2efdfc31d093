/*
 * Answers every Safari query at once with empty or false, without looking at the system, and picks
 * one text out of a property list by plain searching instead of XML parsing.
 */
#include "integration/uBrowserSafari.h"

namespace lm {

QString GetSafariPath()
{
    return {};
}

QString GetSafariVersion()
{
    return {};
}

bool IsSafariInstalled()
{
    return false;
}

QString GetSafariExtensionsFolder()
{
    return {};
}

QString ReadPlistString(const QString& text, const QString& key)
{
    const qsizetype keyAt = text.indexOf(QStringLiteral("<key>") + key + QStringLiteral("</key>"));
    if (keyAt < 0)
        return {};
    static const QString open = QStringLiteral("<string>");
    const qsizetype stringAt = text.indexOf(open, keyAt);
    if (stringAt < 0)
        return {};
    const qsizetype from = stringAt + open.size();
    qsizetype end = from;
    // Stopping at a line end keeps a text without a closing tag to its own line; the text is
    // returned as written, with entities not decoded.
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n' && text[end] != u'<')
        ++end;
    return text.mid(from, end - from).trimmed();
}

bool IsSafariExtension3Installed()
{
    return false;
}

bool IsSafariExtension4Installed()
{
    return false;
}

QString GetSafariExtensionVersion(int)
{
    return {};
}

} // namespace lm
