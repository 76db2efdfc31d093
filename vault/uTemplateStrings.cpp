#include "vault/uTemplateStrings.h"

#include "foundation/uCodePage.h"
#include "foundation/uConstants.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

namespace lm {

namespace {

QString LocaleFolder()
{
    const QString program = QCoreApplication::instance()
                                ? QCoreApplication::applicationDirPath()
                                : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2);
    return program + QStringLiteral("/Locale/");
}

// Until the settings are in this tree the language is the user's locale's.
QString LanguageCode()
{
    return QLocale::system().name().section(u'_', 0, 0);
}

QString CurrentLayoutPath(int kind, const QString& language)
{
    const QString file = CategoryStringsFile(kind);
    return file.isEmpty() ? QString() : LocaleFolder() + QStringLiteral("v4/") + language + QStringLiteral(".lproj/") + file;
}

QString OlderLayoutPath(int kind, const QString& language)
{
    return LocaleFolder() + QStringLiteral("v3/") + CategoryToTypeName(kind) + u'/' + language + QStringLiteral(".strings");
}

QString DecodeTable(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless).decode(bytes.mid(2));
    const QByteArrayView text = bytes.startsWith("\xEF\xBB\xBF") ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes);
    return IsValidUtf8(text) ? QString::fromUtf8(text) : QString();
}

QStringList ReadTableLines(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = DecodeTable(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    lines.removeAll(QString());
    return lines;
}

// The line keyed `quoted` before its first "=", case ignored.
const QString* FindLine(const QStringList& lines, QStringView quoted)
{
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals >= 0 && QStringView(line).first(equals).compare(quoted, Qt::CaseInsensitive) == 0)
            return &line;
    }
    return nullptr;
}

const QString* FindKey(const QStringList& lines, QStringView key)
{
    const QString quoted = u'"' + key.toString() + u'"';
    if (const QString* line = FindLine(lines, QString(quoted + u' ')))
        return line;
    return FindLine(lines, quoted);
}

QString ValueOfLine(const QString& line)
{
    QStringView value = QStringView(line).sliced(line.indexOf(u'=') + 1);
    while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'"'))
        value = value.sliced(1);
    while (!value.isEmpty() && (value.back() == u'"' || value.back() == u';'))
        value.chop(1);
    QString text = value.toString();
    // A zero-width space that an editor saved and a reader took for three ANSI characters.
    static const QString misreadZeroWidthSpace = AnsiToWide("\xE2\x80\x8B");
    if (!text.isEmpty())
        text.remove(misreadZeroWidthSpace);
    return text;
}

} // namespace

TLmTemplateStrings::TLmTemplateStrings(QString primaryPath, QString secondaryPath)
    : m_primaryPath(std::move(primaryPath)),
      m_secondaryPath(secondaryPath == m_primaryPath ? QString() : std::move(secondaryPath))
{
}

QString TLmTemplateStrings::Lookup(QStringView key, QStringView defaultText) const
{
    if (!m_primary)
        m_primary = ReadTableLines(m_primaryPath);
    const QString* line = FindKey(*m_primary, key);
    if (!line) {
        if (!m_secondary)
            m_secondary = ReadTableLines(m_secondaryPath);
        line = FindKey(*m_secondary, key);
    }
    return line ? ValueOfLine(*line) : defaultText.toString();
}

QString TemplateStringsPath(int kind, const QString& language, bool currentLayout)
{
    QString code = language;
    for (;;) {
        QString path = currentLayout ? CurrentLayoutPath(kind, code) : QString();
        if (path.isEmpty() || !QFileInfo::exists(path))
            path = OlderLayoutPath(kind, code);
        if (code == u"en" || QFileInfo::exists(path))
            return path;
        code = code.contains(u'-') ? code.section(u'-', 0, 0) : QStringLiteral("en");
    }
}

std::unique_ptr<TLmTemplateStrings> OpenTemplateStrings(bool lmvault, int kind)
{
    const QString language = LanguageCode();
    QString primary = TemplateStringsPath(kind, language);
    if (!QFileInfo::exists(primary))
        return nullptr;
    QString secondary = lmvault ? QString() : TemplateStringsPath(kind, language, false);
    return std::make_unique<TLmTemplateStrings>(std::move(primary), std::move(secondary));
}

} // namespace lm
