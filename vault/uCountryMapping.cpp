/*
 * Reads the country table from an embedded resource when it is first needed, sorts it by name with
 * the locale's collator, and answers lookups by position, code or name. Every public method apart
 * from the constructor goes through GetList, which fills the list and the code index together. The
 * list is built once and not changed afterwards, so an index from one call stays good for the
 * others.
 */
#include "vault/uCountryMapping.h"

#include "foundation/uCodePage.h"

#include <QFile>

#include <algorithm>

namespace lm {

namespace {

constexpr char kTableResource[] = ":/countries/CountryMapping";

} // namespace

TCountryMapping::TCountryMapping(const QLocale& locale) : m_collator(locale)
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

const std::vector<TCountryMapping::TEntry>& TCountryMapping::GetList()
{
    if (m_list)
        return *m_list;
    std::vector<TEntry> list;
    QFile file(QString::fromLatin1(kTableResource));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray table = file.readAll();
        for (qsizetype from = 0; from < table.size();) {
            qsizetype end = table.indexOf("\r\n", from);
            if (end < 0)
                end = table.size();
            const QByteArrayView line = QByteArrayView(table).sliced(from, end - from);
            const qsizetype equals = line.indexOf('=');
            // A line without "=" or with nothing before it is skipped, blank lines included; only
            // the first "=" splits, so a name may contain more.
            if (equals > 0)
                list.push_back({AnsiToWide(line.first(equals)), AnsiToWide(line.sliced(equals + 1))});
            // Steps over the two line-end bytes. After a last line without them, this lands past
            // the size and ends the loop.
            from = end + 2;
        }
    }
    std::stable_sort(list.begin(), list.end(), [this](const TEntry& a, const TEntry& b) {
        return m_collator.compare(a.Name, b.Name) < 0;
    });
    // Must follow the sort, since the map stores sorted positions. When a code occurs twice, the
    // entry that sorts first keeps it.
    for (qsizetype i = 0; i < qsizetype(list.size()); ++i)
        if (!m_byCode.contains(list[size_t(i)].Code.toLower()))
            m_byCode.insert(list[size_t(i)].Code.toLower(), i);
    m_list = std::move(list);
    return *m_list;
}

qsizetype TCountryMapping::Count()
{
    return qsizetype(GetList().size());
}

QString TCountryMapping::GetCode(qsizetype index)
{
    const auto& list = GetList();
    return index >= 0 && index < qsizetype(list.size()) ? list[size_t(index)].Code.toLower() : QString();
}

QString TCountryMapping::GetName(qsizetype index)
{
    const auto& list = GetList();
    return index >= 0 && index < qsizetype(list.size()) ? list[size_t(index)].Name : QString();
}

qsizetype TCountryMapping::IndexOfCode(QStringView code)
{
    // Called for its side effect: m_byCode is empty until the list has been built.
    GetList();
    return m_byCode.value(code.toString().toLower(), -1);
}

qsizetype TCountryMapping::IndexOfName(QStringView name)
{
    const auto& list = GetList();
    const auto found = std::find_if(list.begin(), list.end(), [&](const TEntry& entry) {
        return m_collator.compare(entry.Name, name) == 0;
    });
    return found == list.end() ? -1 : qsizetype(found - list.begin());
}

} // namespace lm
