#include "foundation/uTranslate.h"

#include "foundation/uLmStrings.h"
#include "foundation/uLocale.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <memory>
#include <mutex>

namespace lm {

namespace {

std::mutex g_lock;
std::unique_ptr<TLmStrings> g_table;

QString TextsFile(const QString& language)
{
    return GetLocaleFolder() + language + QStringLiteral("/default.strings");
}

// The chosen language's table (or its language without region) before the English one.
std::unique_ptr<TLmStrings> MakeTable()
{
    QString language = GetLanguageCode();
    if (language.contains(u'-') && !QFileInfo::exists(TextsFile(language)))
        language = language.section(u'-', 0, 0);
    return std::make_unique<TLmStrings>(TextsFile(language), TextsFile(QStringLiteral("en")));
}

} // namespace

QString Translate(const char* text)
{
    const QString source = QString::fromUtf8(text);
    std::unique_lock guard(g_lock);
    if (!g_table) {
        // Choosing the language reads the settings, which may translate a message of their own.
        guard.unlock();
        std::unique_ptr<TLmStrings> table = MakeTable();
        guard.lock();
        if (!g_table)
            g_table = std::move(table);
    }
    const QString translated = g_table->Lookup(source, source);
    return translated.isEmpty() ? source : translated;
}

void ResetTranslations()
{
    std::lock_guard guard(g_lock);
    g_table.reset();
}

QString FormatText(const QString& text, std::initializer_list<QString> values)
{
    QString out = text;
    qsizetype from = 0;
    // The texts hold "%s" and "%d"; each takes the next value, whichever it is.
    static const QRegularExpression specifier(QStringLiteral("%[sd]"));
    for (const QString& value : values) {
        const qsizetype at = out.indexOf(specifier, from);
        if (at < 0)
            break;
        out.replace(at, 2, value);
        from = at + value.size();
    }
    return out;
}

QString TranslateFormat(const char* text, std::initializer_list<QString> values)
{
    return FormatText(Translate(text), values);
}

} // namespace lm
