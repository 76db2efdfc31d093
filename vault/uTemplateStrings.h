// The translation table that titles a built-in template's sections, fields and menu entries: the
// kind's ".strings" file in the Locale folder beside the program. A small reader of its own until
// the program's shared table class is in this tree; OpenTemplateStrings is the one entry point.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>

namespace lm {

class TLmTemplateStrings
{
  public:
    // The secondary file is read only when it differs from the primary one.
    TLmTemplateStrings(QString primaryPath, QString secondaryPath);

    // The text of the first line keyed so (case ignored), primary file first; the default when
    // neither file has one.
    QString Lookup(QStringView key, QStringView defaultText) const;

  private:
    mutable std::optional<QStringList> m_primary;
    mutable std::optional<QStringList> m_secondary;
    QString m_primaryPath;
    QString m_secondaryPath;
};

// The table for the kind in the user's language, falling back to English; nullptr when the
// kind has no table. `lmvault` leaves out the older layout's second file.
std::unique_ptr<TLmTemplateStrings> OpenTemplateStrings(bool lmvault, int kind);

// The table file of a kind in a language, with its fall-backs (a regional code to its language,
// then "en"); the older-layout file only unless `currentLayout`.
QString TemplateStringsPath(int kind, const QString& language, bool currentLayout = true);

} // namespace lm
