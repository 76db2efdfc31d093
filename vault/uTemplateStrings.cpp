/*
 * Picks the strings files for a template kind and language and opens them as one table, the older
 * layout's file second.
 */
#include "vault/uTemplateStrings.h"

#include "foundation/uLocale.h"

#include <QFileInfo>

namespace lm {

QString TemplateStringsPath(int kind, const QString& language, bool currentLayout)
{
    return currentLayout ? GetLocaleFilePath(kind, language) : GetLocaleV3FilePath(0, kind, language);
}

std::unique_ptr<TLmStrings> OpenTemplateStrings(bool lmvault, int kind)
{
    const QString language = GetLanguageCode();
    const QString primary = TemplateStringsPath(kind, language);
    if (!QFileInfo::exists(primary))
        return nullptr;
    // Only the primary file was tested; whether this one exists is not asked here.
    const QString secondary = lmvault ? QString() : TemplateStringsPath(kind, language, false);
    return std::make_unique<TLmStrings>(primary, secondary);
}

} // namespace lm
