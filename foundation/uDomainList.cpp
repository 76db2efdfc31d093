/*
 * Checks typed domain names and keeps an editable list of domain groups with one chosen row and
 * one selected column. Load and SetRows replace the rows; AddRow and AddColumn send the text
 * through CheckDomainText and store its normalized form; Groups and ToJSON give the rows back as
 * arrays with the main domain first. m_row is -1 or a valid row, and m_column is -1 or a valid
 * index into that row's Others, so a change to the rows has to bring the affected index back into
 * range.
 */
#include "foundation/uDomainList.h"

#include "foundation/uDomain.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uPublicSuffix.h"
#include "foundation/uTranslate.h"

#include <memory>

namespace lm {

namespace {

// Letters and digits are meant in the Unicode sense, so "müller.de" passes.
bool IsHostCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'.';
}

// Refuses ".a.com", "a.com." and "a..com", whose characters are all allowed ones.
bool HasEmptyLabel(QStringView host)
{
    return host.startsWith(u'.') || host.endsWith(u'.') || host.contains(u"..");
}

// The check and the adding methods both use this form, so the text that is stored is the text that
// was checked.
QString Normalized(QStringView text)
{
    return text.trimmed().toString().toLower();
}

} // namespace

TDomainCheck CheckDomainText(QStringView text)
{
    const QString host = Normalized(text);
    if (host.isEmpty())
        return TDomainCheck::Empty;
    // The whole text is searched for blanks before other characters are judged, so "my site!" is
    // reported as Blank and not as BadCharacter.
    for (const QChar c : host)
        if (c.isSpace())
            return TDomainCheck::Blank;
    for (const QChar c : host)
        if (!IsHostCharacter(c))
            return TDomainCheck::BadCharacter;
    if (HasEmptyLabel(host))
        return TDomainCheck::BadCharacter;
    // An address is accepted before the suffix list is asked for a registrable domain. The empty
    // text, which IsIPAddress would accept, was returned above.
    if (IsIPAddress(host))
        return TDomainCheck::Ok;
    // A bare suffix would make every site under it one site.
    if (TPublicSuffixList::Instance().RegistrableDomain(host).isEmpty())
        return TDomainCheck::PublicSuffix;
    return TDomainCheck::Ok;
}

QString DomainCheckMessage(TDomainCheck check, const QString& text)
{
    switch (check) {
    case TDomainCheck::Ok:
        return {};
    case TDomainCheck::Empty:
        return Translate("Please enter a domain name.");
    case TDomainCheck::Blank:
        return TranslateFormat("\"%s\" contains blanks. A domain name has none.", {text});
    case TDomainCheck::BadCharacter:
        return TranslateFormat("\"%s\" is not a valid domain name.", {text});
    case TDomainCheck::PublicSuffix:
        return TranslateFormat("\"%s\" is a public suffix shared by many sites. Please enter a site's own "
                               "domain name, such as example.com.",
                               {text});
    }
    // Reached only with a value outside the enumeration, since the switch names all its members.
    return {};
}

void TDomainListModel::Load(const TJSONObject& json)
{
    QList<TDomainRow> rows;
    const TJSONPair* values = json.FindPair("values");
    const auto* outer = values ? dynamic_cast<const TJSONArray*>(values->ValueNode()) : nullptr;
    for (qsizetype i = 0; outer && i < outer->Count(); ++i) {
        const auto* inner = dynamic_cast<const TJSONArray*>(outer->ElementAt(i));
        // The cast gives null for an element that is not an array, so this one test skips wrong
        // types and empty groups.
        if (!inner || inner->Count() == 0)
            continue;
        const TJSONValue* first = inner->ElementAt(0);
        const QString main = first ? first->Value() : QString();
        if (main.isEmpty())
            continue;
        TDomainRow row{main, {}};
        for (qsizetype j = 1; j < inner->Count(); ++j)
            if (const TJSONValue* other = inner->ElementAt(j))
                row.Others << other->Value();
        rows << row;
    }
    SetRows(std::move(rows));
}

void TDomainListModel::SetRows(QList<TDomainRow> rows)
{
    m_rows = std::move(rows);
    ChooseRow(0);
}

QList<QStringList> TDomainListModel::Groups() const
{
    QList<QStringList> groups;
    groups.reserve(m_rows.size());
    for (const TDomainRow& row : m_rows)
        groups << (QStringList{row.Main} + row.Others);
    return groups;
}

// Unlike the vault's file, this text carries no version and is not encrypted.
QByteArray TDomainListModel::ToJSON() const
{
    auto values = std::make_unique<TJSONArray>();
    for (const QStringList& group : Groups()) {
        auto inner = std::make_unique<TJSONArray>();
        for (const QString& domain : group)
            inner->Add(std::make_unique<TJSONString>(QStringView(domain), false));
        values->Add(std::move(inner));
    }
    TJSONObject root;
    root.AddPair(TJSONPair::CreateNamed("values", false, std::move(values)));
    return JSONToText(&root);
}

// With three rows, 7 and -1 both choose row 0. The column is cleared because it indexed the Others
// of the row chosen before.
void TDomainListModel::ChooseRow(int index)
{
    if (index < 0 || index >= m_rows.size())
        index = m_rows.isEmpty() ? -1 : 0;
    m_row = index;
    m_column = -1;
}

void TDomainListModel::SelectColumn(int index)
{
    // The row test must stand first; with no row chosen, m_rows[m_row] would be out of range.
    m_column = (m_row >= 0 && index >= 0 && index < m_rows[m_row].Others.size()) ? index : -1;
}

QStringList TDomainListModel::Columns() const
{
    return m_row >= 0 ? m_rows[m_row].Others : QStringList();
}

// The new row goes to the end, without other domains, and becomes the chosen one. The list is not
// searched for the same domain, so adding it twice gives two rows.
bool TDomainListModel::AddRow(const QString& text, TDomainCheck* check)
{
    const TDomainCheck result = CheckDomainText(text);
    if (check)
        *check = result;
    if (result != TDomainCheck::Ok)
        return false;
    m_rows << TDomainRow{Normalized(text), {}};
    ChooseRow(int(m_rows.size()) - 1);
    return true;
}

bool TDomainListModel::AddColumn(const QString& text, TDomainCheck* check)
{
    // Without a chosen row there is nothing to add to, and the caller is told Empty whatever the
    // text is.
    const TDomainCheck result = m_row >= 0 ? CheckDomainText(text) : TDomainCheck::Empty;
    if (check)
        *check = result;
    if (result != TDomainCheck::Ok)
        return false;
    QStringList& others = m_rows[m_row].Others;
    others << Normalized(text);
    m_column = int(others.size()) - 1;
    return true;
}

void TDomainListModel::DeleteRow()
{
    if (m_row < 0)
        return;
    const int at = m_row;
    m_rows.removeAt(at);
    // The next row moves into the freed place and is chosen; after the last row it is the one
    // before. With three rows, deleting row 2 gives min(2, 1) = 1, and deleting row 0 keeps 0.
    m_row = m_rows.isEmpty() ? -1 : std::min(at, int(m_rows.size()) - 1);
    m_column = -1;
}

void TDomainListModel::DeleteColumn()
{
    if (m_row < 0 || m_column < 0)
        return;
    QStringList& others = m_rows[m_row].Others;
    const int at = m_column;
    others.removeAt(at);
    // The same rule as in DeleteRow, applied to the columns; the chosen row stays, even when it
    // has no other domains left.
    m_column = others.isEmpty() ? -1 : std::min(at, int(others.size()) - 1);
}

} // namespace lm
