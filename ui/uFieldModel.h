// The template fields' values without any widget: the display texts of each field kind, the
// older flat values and when they count, the values list of an edit form, and writing edited
// values back into the item, each only when it differs from what the item holds or the item
// does not hold the field yet.
#pragma once

#include "foundation/uDates.h"
#include "vault/uCustomTemplate.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace lm {

class TCountryMapping;
class TLmItem;

// A value control's field address: the field index in the high 16 bits, the section index in
// the low 16.
constexpr int FieldAddress(int section, int field)
{
    return (field << 16) | (section & 0xFFFF);
}
constexpr int SectionOfAddress(int address)
{
    return address & 0xFFFF;
}
constexpr int FieldOfAddress(int address)
{
    return (address >> 16) & 0xFFFF;
}

// Texts of an edit form keyed by field address; they override the item's values. Dates are
// "y-m-d".
using TFieldValues = QMap<int, QString>;

// The kind's name as the error message quotes it; empty for 0 and unknown kinds.
QString FieldKindTitle(int kind);
// Raises ELockmere "Unknown field type: %s." with the kind's name.
[[noreturn]] void RaiseUnknownFieldType(int kind);

// The parts of a date text "y-m-d" of the values list; 0 for a missing or unreadable part.
struct TDateParts
{
    int Year = 0, Month = 0, Day = 0;
};
TDateParts ParseValuesDate(const QString& text);
QString MakeValuesDate(int year, int month, int day);

// An older date from its parts: the long date when they make a valid date, else the month
// name, a blank and the day (when given), and ", " and the year (when given).
QString FormatOlderDate(int day, int month, int year);
// yyyymm, or yyyy alone: "March 2020", "2020"; empty for 0.
QString FormatMonthYear(qint64 value);
// The display form of a phone number: "tel:" in front unless it is there in any case.
QString PhoneLink(const QString& text);

struct TAddressParts
{
    QString Street, City, State, Country, Zip;
    bool IsBlank() const;
    bool operator==(const TAddressParts&) const = default;
};
// One line a part, the country by its name (the code itself when unknown), empty parts left out.
QString FormatAddress(const TAddressParts& address, TCountryMapping& countries);
// An address in the values list: street, city, state, zip and country code joined by U+001F
// (a control character no part keeps).
QString MakeValuesAddress(const TAddressParts& address);
TAddressParts ParseValuesAddress(const QString& text);
QString CountryName(const QString& code, TCountryMapping& countries);

// The day combo's 32 entries (empty, "1" to "31"), the month combo's 13 (empty, then the
// long month names, "%s (%.2d)" with numbers).
QStringList DayItems();
QStringList MonthItems(bool withNumber);

// One item's template fields. The item may be nullptr: then every value is empty and saving
// does nothing.
class TFieldModel
{
  public:
    explicit TFieldModel(TLmItem* item);

    TLmItem* Item() const { return m_item; }
    // The older flat values are read when the section field is empty, the format is not
    // locked and the field is a built-in one.
    bool ReadsOlderParts(const TLmCustomField& field) const;
    // They are kept in step on save for a built-in field when the format is not locked or the
    // item is a wallet or identity item.
    bool WritesOlderParts(const TLmCustomField& field) const;

    // The field's display text by its kind. Raises for kind 0.
    QString FormatText(TLmCustomSection& section, TLmCustomField& field);
    QString PlainText(TLmCustomSection& section, TLmCustomField& field);
    QString MenuText(TLmCustomSection& section, TLmCustomField& field);
    QString DateText(TLmCustomSection& section, TLmCustomField& field);
    QString MonthYearText(TLmCustomSection& section, TLmCustomField& field);
    QString AddressText(TLmCustomSection& section, TLmCustomField& field);
    QString CountryText(TLmCustomSection& section, TLmCustomField& field);
    QString PhoneText(TLmCustomSection& section, TLmCustomField& field);

    // The stored values that the edit controls start from.
    TDateParts DateValue(TLmCustomSection& section, TLmCustomField& field);
    TDateParts MonthYearValue(TLmCustomSection& section, TLmCustomField& field);
    TAddressParts AddressValue(TLmCustomSection& section, TLmCustomField& field);
    // The stored text of a menu, untranslated.
    QString MenuValue(TLmCustomSection& section, TLmCustomField& field);

    // Writers; each writes only what differs from the item.
    void SaveText(TLmCustomSection& section, TLmCustomField& field, const QString& text);
    // The untranslated menu entry at the index (-1: nothing chosen, an empty text).
    void SaveMenu(TLmCustomSection& section, TLmCustomField& field, int index);
    // A date that TryEncodeDate refuses (an empty day or month, a year of 0) clears the field.
    void SaveDate(TLmCustomSection& section, TLmCustomField& field, int day, int month, const QString& year);
    // yyyymm with both, yyyy with the year alone; an empty or 0 year clears the field.
    void SaveMonthYear(TLmCustomSection& section, TLmCustomField& field, int month, const QString& year);
    void SavePhone(TLmCustomSection& section, TLmCustomField& field, const QString& text);
    // The country as its code; an empty code clears the field.
    void SaveCountry(TLmCustomSection& section, TLmCustomField& field, const QString& code);
    void SaveAddress(TLmCustomSection& section, TLmCustomField& field, const TAddressParts& address);

    TCountryMapping& Countries();

  private:
    bool Locked() const;
    int ItemKind() const;
    QByteArray Older(const TLmCustomField& field, const char* suffix) const;
    bool HasDetail(const QByteArray& name) const;
    // An older flat value that exists is updated, or removed for 0; one that does not exist is
    // not made.
    void KeepOlderInteger(const TLmCustomField& field, const char* suffix, int value);
    void ClearField(TLmCustomSection& section, TLmCustomField& field);
    // A template field that an item being made does not hold yet is made even when left empty,
    // so that the item's own template keeps it for the next edit.
    bool HasStoredField(const TLmCustomSection& section, const TLmCustomField& field) const;
    void MakeEmptyField(TLmCustomSection& section, TLmCustomField& field);

    TLmItem* m_item;
    TCountryMapping* m_countries = nullptr;
    std::unique_ptr<TCountryMapping> m_ownCountries;
};

} // namespace lm
