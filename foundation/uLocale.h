// Where the product keeps its settings, which interface language is chosen, and where the
// translation files of the Locale folder beside the program lie.
#pragma once

#include <QString>

namespace lm {

// "Software\Tervalon\Lockmere 4" for generation 1, "Software\Marrowfen\Lockmere" for any other.
QString GetProductRegistryKeyFor(int generation);
QString GetProductRegistryKey();

// The Language setting up to its first "_" ("de_DE" gives "de"); "en" when the setting holds
// anything but letters, digits, "_" and "-", since the code becomes part of file paths.
QString GetLanguageCode();

// The Locale folder beside the running program, with a trailing "/".
QString GetLocaleFolder();
// Puts the Locale folder elsewhere (tests); an empty folder restores the one beside the program.
void SetLocaleFolder(const QString& folder);

// "Locale/<language>/diceware.standard.asc"; existence is not checked.
QString GetDicewareListPath(const QString& language);

// The kind's translation table: "Locale/v4/<language>.lproj/<kind's .strings file>", else
// "Locale/v3/<type name>/<language>.strings", trying a language with a "-" without its region
// and then "en". The "en" path is given whether it exists or not.
QString GetLocaleFilePath(int kind, const QString& language);
// The older-layout table by the same language fall-back; always empty with `olderLayoutFlag`.
QString GetLocaleV3FilePath(int olderLayoutFlag, int kind, const QString& language);

} // namespace lm
