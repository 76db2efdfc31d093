// A table of translated texts read from the Locale folder's ".strings" files: lines of
// "key" = "value"; in UTF-16 (either byte order, by its mark) or UTF-8.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace lm {

class TLmStrings
{
  public:
    // Nothing is read until the first look-up; a secondary path equal to the primary is dropped.
    TLmStrings(const QString& primaryPath, const QString& secondaryPath = {});

    // The text of the first line whose key matches, in the primary file before the secondary,
    // without regard to case; `def` when neither has the key.
    QString Lookup(const QString& key, const QString& def);

  private:
    // The lines of one file, indexed by their text before the first "=", case-folded.
    struct TList
    {
        QStringList Lines;
        QHash<QString, qsizetype> FirstByKey;
    };
    static TList Load(const QString& path);
    static std::optional<QString> Find(const TList& list, const QString& key);

    QString m_primaryPath;
    QString m_secondaryPath;
    std::optional<TList> m_primary;
    std::optional<TList> m_secondary;
};

// The decoded text of a translation file: empty when it is missing or cannot be read. Kept in
// a process-wide cache while the file is unchanged; a failed read is not kept.
QString ReadLocaleFileText(const QString& path);

} // namespace lm
