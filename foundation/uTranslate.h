// The program's own texts in the interface language, from "Locale/<language>/default.strings"
// (the key is the English text), falling back to the language without its region and to English.
#pragma once

#include <QString>

#include <initializer_list>

// Marks a text in a table as one to translate where it is shown.
#define LM_TR_NOOP(text) text

namespace lm {

// The translation of an English text; the text itself when no table has it.
QString Translate(const char* text);

// The text with each "%s" or "%d" in turn replaced by the next value, as the program's messages
// are written; a value that itself holds "%s" is left as it is.
QString FormatText(const QString& text, std::initializer_list<QString> values);
// FormatText of the translation.
QString TranslateFormat(const char* text, std::initializer_list<QString> values);

// Forgets the table, so that the next text is looked up for the language then chosen.
void ResetTranslations();

} // namespace lm
