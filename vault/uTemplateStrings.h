// The translation table that titles a built-in template's sections, fields and menu entries: the
// kind's ".strings" file in the Locale folder beside the program.
#pragma once

#include "foundation/uLmStrings.h"

#include <QString>

#include <memory>

namespace lm {

// The table for the kind in the user's language, falling back to English; nullptr when the
// kind has no table. `lmvault` leaves out the older layout's second file.
std::unique_ptr<TLmStrings> OpenTemplateStrings(bool lmvault, int kind);

// The table file of a kind in a language, with its fall-backs (a regional code to its language,
// then "en"); the older-layout file only unless `currentLayout`.
QString TemplateStringsPath(int kind, const QString& language, bool currentLayout = true);

} // namespace lm
