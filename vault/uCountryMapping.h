// The built-in table of countries: ISO 3166-1 alpha-2 codes, which identities store, and the
// English names that forms show, sorted by name in the user's locale.
#pragma once

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace lm {

class TCountryMapping
{
  public:
    // Names compare in this locale without regard to case; the table is read on first use.
    explicit TCountryMapping(const QLocale& locale = QLocale());

    qsizetype Count();
    // In lower case; empty outside 0..Count-1.
    QString GetCode(qsizetype index);
    // Empty outside 0..Count-1.
    QString GetName(qsizetype index);
    // Letter case ignored; -1 when no entry has the code.
    qsizetype IndexOfCode(QStringView code);
    // The first entry whose name equals the name in the locale without regard to case; -1
    // when none does.
    qsizetype IndexOfName(QStringView name);

  private:
    struct TEntry
    {
        QString Code; // as in the table, upper case
        QString Name;
    };

    const std::vector<TEntry>& GetList();

    QCollator m_collator;
    std::optional<std::vector<TEntry>> m_list;
    QHash<QString, qsizetype> m_byCode; // lower-case code to index
};

} // namespace lm
