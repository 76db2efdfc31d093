// The editable list of a vault's domain groups: each row a main domain with the domains that
// count as the same site, the chosen row and column, the buttons' enabling and the check of
// a typed domain.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace lm {

class TJSONObject;

// Why a typed domain is refused; dcOk when it may be added.
enum class TDomainCheck { Ok, Empty, Blank, BadCharacter, PublicSuffix };
// A host name of letters, digits, hyphens and dots (or an address) that is more than a public
// suffix; the text is taken in lower case and without surrounding blanks.
TDomainCheck CheckDomainText(QStringView text);
// The user's message for a refusal; empty for Ok.
QString DomainCheckMessage(TDomainCheck check, const QString& text);

struct TDomainRow
{
    QString Main;
    QStringList Others;
    bool operator==(const TDomainRow&) const = default;
};

class TDomainListModel
{
  public:
    // The rows from "values" (an array of string arrays); other shapes add nothing.
    void Load(const TJSONObject& json);
    void SetRows(QList<TDomainRow> rows);
    const QList<TDomainRow>& Rows() const { return m_rows; }
    // The groups as SaveDomainEquivalences takes them.
    QList<QStringList> Groups() const;
    // {"values":[[main, other, ...], ...]}
    QByteArray ToJSON() const;

    int ChosenRow() const { return m_row; }
    int SelectedColumn() const { return m_column; }
    // An invalid index chooses the first row (none when empty); the column selection clears.
    void ChooseRow(int index);
    // An invalid index selects none.
    void SelectColumn(int index);
    QStringList Columns() const;

    // The text is checked first; false, with nothing changed, when it is refused.
    bool AddRow(const QString& text, TDomainCheck* check = nullptr);
    bool AddColumn(const QString& text, TDomainCheck* check = nullptr);
    void DeleteRow();
    void DeleteColumn();

    bool CanDeleteRow() const { return m_row >= 0; }
    bool CanAddColumn() const { return m_row >= 0; }
    bool CanDeleteColumn() const { return m_column >= 0; }

  private:
    QList<TDomainRow> m_rows;
    int m_row = -1;
    int m_column = -1;
};

} // namespace lm
