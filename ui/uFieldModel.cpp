/*
 * Reads the values of an item's section fields as display text or parts, and writes edited values
 * back. FormatText picks a reader by the field's kind; several readers fall back on older details
 * when the section holds no value and ReadsOlderParts allows it. The Save methods skip unchanged
 * values, but create an empty field where none is stored, and bring older details along where they
 * exist. The free functions convert dates, months and addresses between their stored, passed and
 * shown forms. Without an item the readers give blank results and the Save methods do nothing.
 */
#include "ui/uFieldModel.h"

#include "foundation/uExceptions.h"
#include "foundation/uJSON.h"
#include "foundation/uTranslate.h"
#include "vault/uCountryMapping.h"
#include "vault/uItems.h"

namespace lm {

namespace {

constexpr QChar kValuesAddressSeparator = u'\x1f';

// The field kind is the index, so the order must follow the kind values, and a new kind needs its
// title at the matching place.
const char* const kKindTitles[] = {"",           "string",  "concealed", "menu",   "date",
                                   "expiration", "country", "phone",     "cctype", "monthYear",
                                   "URL",        "gender",  "address",   "email",  "concealed"};

constexpr char kStreet[] = "street";
constexpr char kCity[] = "city";
constexpr char kState[] = "state";
constexpr char kCountry[] = "country";
constexpr char kZip[] = "zip";

// Blank text, text that is no number and values beyond int give 0, which the date code treats as
// "not given".
int ParseInt(QStringView text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// A missing year arrives as 0 and is refused before any encoding is tried.
bool ValidDate(int year, int month, int day, TDateTime& date)
{
    return year > 0 && TryEncodeDate(year, month, day, date);
}

} // namespace

QString FieldKindTitle(int kind)
{
    if (kind < 0 || kind >= int(std::size(kKindTitles)))
        return {};
    return QString::fromLatin1(kKindTitles[kind]);
}

void RaiseUnknownFieldType(int kind)
{
    throw ELockmere(TranslateFormat("Unknown field type: %s.", {FieldKindTitle(kind)}));
}

// The day is taken after the last dash, and the month needs a second dash: "2024-3-15" gives 2024,
// 3 and 15, while "2024-3" gives the year alone. Text without a dash leaves the default parts.
TDateParts ParseValuesDate(const QString& text)
{
    TDateParts parts;
    const qsizetype first = text.indexOf(u'-');
    if (first < 0)
        return parts;
    const qsizetype second = text.indexOf(u'-', first + 1);
    const qsizetype last = text.lastIndexOf(u'-');
    parts.Year = ParseInt(QStringView(text).first(first));
    if (second > first)
        parts.Month = ParseInt(QStringView(text).sliced(first + 1, second - first - 1));
    if (last > first)
        parts.Day = ParseInt(QStringView(text).sliced(last + 1));
    return parts;
}

// Numbers are not padded: 5 March 2024 becomes "2024-3-5", which ParseValuesDate reads back.
QString MakeValuesDate(int year, int month, int day)
{
    return QStringLiteral("%1-%2-%3").arg(year).arg(month).arg(day);
}

// The order is street, city, state, zip, country, and ParseValuesAddress depends on it. A
// separator inside a part is removed, since it would shift the parts after it by one place.
QString MakeValuesAddress(const TAddressParts& address)
{
    QStringList parts{address.Street, address.City, address.State, address.Zip, address.Country};
    for (QString& part : parts)
        part.remove(kValuesAddressSeparator);
    return parts.join(kValuesAddressSeparator);
}

TAddressParts ParseValuesAddress(const QString& text)
{
    const QStringList parts = text.split(kValuesAddressSeparator);
    const auto part = [&parts](qsizetype i) { return i < parts.size() ? parts.at(i) : QString(); };
    // Zip and country are parts 3 and 4 in the text but stand the other way round in
    // TAddressParts. Parts missing at the end come out empty.
    return {part(0), part(1), part(2), part(4), part(3)};
}

// Older dates may be incomplete. With day 0, month 5 and year 1990 there is no valid date, so the
// text is put together from the parts given: the month name, then ", 1990".
QString FormatOlderDate(int day, int month, int year)
{
    TDateTime date = 0;
    if (ValidDate(year, month, day, date))
        return FormatLongDate(date);
    QString text = LongMonthName(month);
    if (day > 0)
        text += u' ' + QString::number(day);
    if (year > 0)
        text += QStringLiteral(", ") + QString::number(year);
    // If the month name is empty, the text starts with the space put before the day.
    return text.trimmed();
}

QString FormatMonthYear(qint64 value)
{
    if (value <= 0)
        return {};
    int year = int(value);
    int month = 0;
    // A value above 9999 holds year and month in one number: 202403 splits into 2024 and 3. A
    // smaller one, such as 2024, is a bare year.
    if (value > 9999) {
        year = int(value / 100);
        month = int(value % 100);
    }
    QString text = LongMonthName(month);
    if (!text.isEmpty() && !text.endsWith(u' '))
        text += u' ';
    return text + QString::number(year);
}

QString PhoneLink(const QString& text)
{
    if (text.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        return text;
    return QStringLiteral("tel:") + text;
}

bool TAddressParts::IsBlank() const
{
    return Street.trimmed().isEmpty() && City.trimmed().isEmpty() && State.trimmed().isEmpty() &&
           Country.trimmed().isEmpty() && Zip.trimmed().isEmpty();
}

// A code the mapping does not know is returned as it is, so the user still sees what is stored.
QString CountryName(const QString& code, TCountryMapping& countries)
{
    const qsizetype index = countries.IndexOfCode(code);
    return index < 0 ? code : countries.GetName(index);
}

QString FormatAddress(const TAddressParts& address, TCountryMapping& countries)
{
    // As an address is written: the postal code with the place it belongs to, the country last.
    QStringList lines;
    for (const QString& part :
         {address.Street, address.City, address.State, address.Zip,
          address.Country.isEmpty() ? QString() : CountryName(address.Country, countries)})
        if (!part.isEmpty())
            lines.append(part);
    return lines.join(u'\n');
}

// The blank first item makes an item's index equal to its day, with 0 for "no day".
QStringList DayItems()
{
    QStringList items{QString()};
    for (int day = 1; day <= 31; ++day)
        items.append(QString::number(day));
    return items;
}

QStringList MonthItems(bool withNumber)
{
    // As with the days, index 0 is blank and indexes 1 to 12 are the month numbers.
    QStringList items{QString()};
    for (int month = 1; month <= 12; ++month)
        items.append(LongMonthName(month, withNumber));
    return items;
}

// --- the model ---

TFieldModel::TFieldModel(TLmItem* item) : m_item(item) {}

// Makes a mapping on first use when none is set. m_ownCountries owns it, and m_countries points to
// it, so later calls return the same one.
TCountryMapping& TFieldModel::Countries()
{
    if (!m_countries) {
        m_ownCountries = std::make_unique<TCountryMapping>();
        m_countries = m_ownCountries.get();
    }
    return *m_countries;
}

bool TFieldModel::Locked() const
{
    // A model without an item counts as locked, which also keeps Format() from being called
    // through a null pointer.
    return !m_item || m_item->Format().IsLocked();
}

int TFieldModel::ItemKind() const
{
    return m_item ? m_item->GetKind() : 0;
}

bool TFieldModel::ReadsOlderParts(const TLmCustomField& field) const
{
    return m_item && !field.IsCustomOrTOTP() && !Locked();
}

bool TFieldModel::WritesOlderParts(const TLmCustomField& field) const
{
    // Only the low seven bits of the kind are compared. For kinds 2 and 4 the older details are
    // written even while the format is locked; other kinds need it unlocked.
    const int kind = ItemKind() & 0x7F;
    return m_item && !field.IsCustomOrTOTP() && (!Locked() || kind == 2 || kind == 4);
}

QByteArray TFieldModel::Older(const TLmCustomField& field, const char* suffix) const
{
    // Uses m_item without a check: the readers ask ReadsOlderParts first, which is false without
    // an item.
    return m_item->GetDetailValue(QByteArray(field.Name() + suffix));
}

bool TFieldModel::HasDetail(const QByteArray& name) const
{
    TJSONObject* details = m_item->GetDetails();
    return details && details->FindPair(name) != nullptr;
}

namespace {

const TJSONObject* NamedElement(const TJSONObject* parent, QByteArrayView array, QByteArrayView key,
                                QByteArrayView name)
{
    const TJSONArray* elements = nullptr;
    if (!parent || !GetJSONArray(parent, array, elements))
        return nullptr;
    // Elements that are not objects are skipped, and the first match wins, letter case ignored.
    // The result points into the parent's data, so it must not be used after that is changed or
    // freed.
    for (qsizetype i = 0; i < elements->Count(); ++i) {
        const TJSONObject* element = nullptr;
        if (GetJSONArrayObject(elements, i, element) &&
            ReadJSONString(element, key).compare(name, Qt::CaseInsensitive) == 0)
            return element;
    }
    return nullptr;
}

} // namespace

bool TFieldModel::HasStoredField(const TLmCustomSection& section, const TLmCustomField& field) const
{
    // Whoever made the item (an import, another writer) may have left fields out: the editor
    // writes every one, so that the next edit offers them all again. Sections may share a name
    // (an empty one, in some built-in templates): a field in any of them counts.
    const TJSONObject* details = m_item->GetDetails();
    const TJSONArray* sections = nullptr;
    if (!details || !GetJSONArray(details, "sections", sections))
        return false;
    for (qsizetype i = 0; i < sections->Count(); ++i) {
        const TJSONObject* stored = nullptr;
        if (GetJSONArrayObject(sections, i, stored) &&
            ReadJSONString(stored, "name").compare(section.Name(), Qt::CaseInsensitive) == 0 &&
            NamedElement(stored, "fields", "n", field.Name()))
            return true;
    }
    return false;
}

void TFieldModel::MakeEmptyField(TLmCustomSection& section, TLmCustomField& field)
{
    m_item->SetSectionField(section.GetInfo(), field.Name(), true, field.Title(), field.Kind(), {});
}

QString TFieldModel::FormatText(TLmCustomSection& section, TLmCustomField& field)
{
    switch (field.Kind()) {
    case fkMenu:
    case fkCCType:
    case fkGender:
        return MenuText(section, field);
    case fkDate:
        return DateText(section, field);
    case fkExpiration:
    case fkMonthYear:
        return MonthYearText(section, field);
    case fkCountry:
        return CountryText(section, field);
    case fkPhone:
        return PhoneText(section, field);
    case fkAddress:
        return AddressText(section, field);
    case fkNone:
        // This throws, so the case never runs on into the default branch.
        RaiseUnknownFieldType(fkNone);
    default:
        return PlainText(section, field);
    }
}

QString TFieldModel::PlainText(TLmCustomSection& section, TLmCustomField& field)
{
    if (!m_item)
        return {};
    const QString text = m_item->GetSectionFieldWide(section.Name(), field.Name());
    // A value in the section wins; the older detail of the same name is read only when that is
    // empty.
    if (!text.isEmpty() || !ReadsOlderParts(field))
        return text;
    return m_item->GetDetailWideValue(field.Name());
}

QString TFieldModel::MenuValue(TLmCustomSection& section, TLmCustomField& field)
{
    return m_item ? m_item->GetSectionFieldWide(section.Name(), field.Name()) : QString();
}

// Relies on both lists having the same order: the place of the stored value in the plain list
// picks its translation. A value missing from the list is shown as stored.
QString TFieldModel::MenuText(TLmCustomSection& section, TLmCustomField& field)
{
    const QString value = MenuValue(section, field);
    QStringList plain, translated;
    if (value.isEmpty() || !field.GetMenuItems(&plain, false) || !field.GetMenuItems(&translated, true))
        return value;
    const qsizetype index = plain.indexOf(value);
    return index >= 0 && index < translated.size() ? translated.at(index) : value;
}

TDateParts TFieldModel::DateValue(TLmCustomSection& section, TLmCustomField& field)
{
    TDateParts parts;
    if (!m_item)
        return parts;
    const qint64 stored = m_item->GetSectionFieldInt64(section.Name(), field.Name());
    // 0 stands for no date. The test is not for a positive value, because dates before 1970 are
    // negative Unix times.
    if (stored != 0) {
        const QDate date = DateTimeToQDateTime(UnixToDate(stored)).date();
        return {date.year(), date.month(), date.day()};
    }
    if (ReadsOlderParts(field)) {
        parts.Day = Older(field, "_dd").toInt();
        parts.Month = Older(field, "_mm").toInt();
        parts.Year = Older(field, "_yy").toInt();
    }
    return parts;
}

QString TFieldModel::DateText(TLmCustomSection& section, TLmCustomField& field)
{
    if (!m_item)
        return {};
    const qint64 stored = m_item->GetSectionFieldInt64(section.Name(), field.Name());
    if (stored != 0)
        return FormatLongDate(UnixToDate(stored));
    // The section holds no date at this point, so DateValue can only bring parts from the older
    // details, and these may lack a day, month or year.
    const TDateParts parts = DateValue(section, field);
    if (parts.Day == 0 && parts.Month == 0 && parts.Year == 0)
        return {};
    return FormatOlderDate(parts.Day, parts.Month, parts.Year);
}

TDateParts TFieldModel::MonthYearValue(TLmCustomSection& section, TLmCustomField& field)
{
    TDateParts parts;
    if (!m_item)
        return parts;
    const qint64 stored = m_item->GetSectionFieldInt64(section.Name(), field.Name());
    // The packing is the one FormatMonthYear splits: 202403 gives 2024 and 3, while 2024 gives the
    // year alone. Only 0 or a negative value leads to the older details.
    if (stored > 9999) {
        parts.Year = int(stored / 100);
        parts.Month = int(stored % 100);
    } else if (stored > 0) {
        parts.Year = int(stored);
    } else if (ReadsOlderParts(field)) {
        parts.Month = Older(field, "_mm").toInt();
        parts.Year = Older(field, "_yy").toInt();
    }
    return parts;
}

QString TFieldModel::MonthYearText(TLmCustomSection& section, TLmCustomField& field)
{
    const TDateParts parts = MonthYearValue(section, field);
    // Older details may hold a month without a year; its name is then shown alone.
    if (parts.Year <= 0)
        return parts.Month > 0 ? LongMonthName(parts.Month) : QString();
    return FormatMonthYear(parts.Month > 0 ? qint64(parts.Year) * 100 + parts.Month : parts.Year);
}

TAddressParts TFieldModel::AddressValue(TLmCustomSection& section, TLmCustomField& field)
{
    TAddressParts address;
    if (!m_item)
        return address;
    const QByteArray s = section.Name(), f = field.Name();
    address.Street = m_item->GetSectionFieldPartWide(s, f, kStreet);
    address.City = m_item->GetSectionFieldPartWide(s, f, kCity);
    address.State = m_item->GetSectionFieldPartWide(s, f, kState);
    address.Country = m_item->GetSectionFieldPartWide(s, f, kCountry);
    address.Zip = m_item->GetSectionFieldPartWide(s, f, kZip);
    // Only the street falls back on older details, and these have the fixed names "address1" and
    // "address2", not names built from the field's. Two lines become one street text with a line
    // feed between them.
    if (address.Street.isEmpty() && ReadsOlderParts(field)) {
        const QString line1 = m_item->GetDetailWideValue("address1");
        const QString line2 = m_item->GetDetailWideValue("address2");
        address.Street = line2.isEmpty() ? line1 : line1 + u'\n' + line2;
    }
    return address;
}

QString TFieldModel::AddressText(TLmCustomSection& section, TLmCustomField& field)
{
    return FormatAddress(AddressValue(section, field), Countries());
}

QString TFieldModel::CountryText(TLmCustomSection& section, TLmCustomField& field)
{
    const QString code = PlainText(section, field);
    return code.isEmpty() ? code : CountryName(code, Countries());
}

QString TFieldModel::PhoneText(TLmCustomSection& section, TLmCustomField& field)
{
    if (!m_item)
        return {};
    const QString text = m_item->GetSectionFieldWide(section.Name(), field.Name());
    if (!text.isEmpty() || !ReadsOlderParts(field))
        return text;
    QString joined;
    // The parts are joined with nothing between them: "1", "212", "555" and "0100" give
    // "12125550100".
    for (const char* part : {"_country", "_area", "_exchange", "_local"})
        joined += QString::fromUtf8(Older(field, part));
    return joined;
}

// --- saving ---

void TFieldModel::ClearField(TLmCustomSection& section, TLmCustomField& field)
{
    // An empty field that is already stored needs no write; a missing one is still made, and one
    // with a value is emptied.
    if (m_item->GetSectionField(section.Name(), field.Name()).isEmpty() && HasStoredField(section, field))
        return;
    MakeEmptyField(section, field);
}

// Updates a detail that already exists and never adds one. A value of 0 means the part was cleared
// and removes the detail; an equal value is not written again.
void TFieldModel::KeepOlderInteger(const TLmCustomField& field, const char* suffix, int value)
{
    const QByteArray name = field.Name() + suffix;
    if (!WritesOlderParts(field) || !HasDetail(name))
        return;
    if (value == 0)
        m_item->DeleteDetailValue(name);
    else if (m_item->GetDetailInteger(name) != value)
        m_item->SetDetailInteger(name, value);
}

void TFieldModel::SaveText(TLmCustomSection& section, TLmCustomField& field, const QString& text)
{
    if (!m_item)
        return;
    // Boxes show CR LF line breaks as line feeds; that alone is no change.
    QString stored = m_item->GetSectionFieldWide(section.Name(), field.Name());
    // A value read back means the field is there; an empty one may be a field never made.
    if (stored.remove(u'\r') == QString(text).remove(u'\r') &&
        (!text.isEmpty() || HasStoredField(section, field)))
        return;
    // The text goes in as given, with any carriage returns it has; they were removed only from the
    // copies compared above.
    m_item->SetSectionFieldWide(section.GetInfo(), field.Name(), true, field.Title(), field.Kind(), text);
}

void TFieldModel::SaveMenu(TLmCustomSection& section, TLmCustomField& field, int index)
{
    QStringList plain;
    field.GetMenuItems(&plain, false);
    // The untranslated item is stored, so that the value does not depend on the program's
    // language. An index outside the list, such as -1, saves an empty text.
    SaveText(section, field, index >= 0 && index < plain.size() ? plain.at(index) : QString());
}

void TFieldModel::SaveDate(TLmCustomSection& section, TLmCustomField& field, int day, int month,
                           const QString& year)
{
    if (!m_item)
        return;
    const int y = ParseInt(year);
    TDateTime date = 0;
    // An incomplete or impossible date, such as 31 February, empties the section's field, yet its
    // parts still reach the older details below.
    if (!ValidDate(y, month, day, date)) {
        ClearField(section, field);
    } else {
        const TDateParts stored = DateValue(section, field);
        // DateValue may have answered from the older details. The section's own value must
        // therefore be nonzero as well, or an equal date would never be written to the section.
        const bool same = m_item->GetSectionFieldInt64(section.Name(), field.Name()) != 0 &&
                          stored.Year == y && stored.Month == month && stored.Day == day;
        if (!same)
            m_item->SetSectionFieldInt64(section.GetInfo(), field.Name(), field.Title(), field.Kind(),
                                         DateToUnix(date));
    }
    // The parts are kept one by one, even without a valid date: day 0, month 5 and year 1990
    // remove an existing "_dd" and leave 5 and 1990 in "_mm" and "_yy" where those exist.
    KeepOlderInteger(field, "_dd", day);
    KeepOlderInteger(field, "_mm", month);
    KeepOlderInteger(field, "_yy", y);
}

void TFieldModel::SaveMonthYear(TLmCustomSection& section, TLmCustomField& field, int month,
                                const QString& year)
{
    if (!m_item)
        return;
    const int y = ParseInt(year);
    // A month without a year is no value for the section; it can only be kept in an existing "_mm"
    // detail.
    if (y <= 0) {
        ClearField(section, field);
    } else {
        // Widened before the multiplication, since a very large typed year times 100 would
        // overflow an int. March 2024 becomes 202403, and 2024 without a month stays 2024.
        const qint64 value = month > 0 ? qint64(y) * 100 + month : y;
        if (m_item->GetSectionFieldInt64(section.Name(), field.Name()) != value)
            m_item->SetSectionFieldInt64(section.GetInfo(), field.Name(), field.Title(), field.Kind(), value);
    }
    KeepOlderInteger(field, "_mm", month);
    KeepOlderInteger(field, "_yy", y);
}

void TFieldModel::SavePhone(TLmCustomSection& section, TLmCustomField& field, const QString& text)
{
    if (!m_item)
        return;
    if (WritesOlderParts(field)) {
        // PhoneText joins all four parts, so the first three must go when "_local" takes the whole
        // number; otherwise their digits would show twice.
        for (const char* part : {"_country", "_area", "_exchange"}) {
            const QByteArray name = field.Name() + part;
            if (HasDetail(name))
                m_item->DeleteDetailValue(name);
        }
        const QByteArray local = field.Name() + "_local";
        if (HasDetail(local) && m_item->GetDetailWideValue(local) != text)
            m_item->SetDetailWideValue(local, text);
    }
    SaveText(section, field, text);
}

void TFieldModel::SaveCountry(TLmCustomSection& section, TLmCustomField& field, const QString& code)
{
    if (!m_item)
        return;
    // Codes that differ only in letter case count as equal here; SaveText alone would take "US"
    // and "us" for a change.
    if (m_item->GetSectionFieldWide(section.Name(), field.Name()).compare(code, Qt::CaseInsensitive) == 0 &&
        (!code.isEmpty() || HasStoredField(section, field)))
        return;
    SaveText(section, field, code);
}

void TFieldModel::SaveAddress(TLmCustomSection& section, TLmCustomField& field, const TAddressParts& address)
{
    if (!m_item)
        return;
    // Compared with what the editor showed, so that an older street in "address1" is kept
    // until the user changes it.
    const TAddressParts shown = AddressValue(section, field);
    const QByteArray f = field.Name();
    // Writes one member when it differs from the shown value and returns whether it did. The
    // country is compared without regard to letter case, as in SaveCountry.
    const auto part = [&](const char* member, const QString& before, const QString& value) {
        const bool same = qstrcmp(member, kCountry) == 0 ? before.compare(value, Qt::CaseInsensitive) == 0
                                                         : before == value;
        if (!same)
            m_item->SetSectionFieldPartWide(section.GetInfo(), f, field.Title(), field.Kind(), value, member);
        return !same;
    };
    // When blank parts equal what was shown, the calls below write nothing, so a missing field has
    // to be made here.
    if (address.IsBlank() && !HasStoredField(section, field))
        MakeEmptyField(section, field);
    const bool streetChanged = part(kStreet, shown.Street, address.Street);
    part(kCity, shown.City, address.City);
    part(kState, shown.State, address.State);
    part(kCountry, shown.Country, address.Country);
    part(kZip, shown.Zip, address.Zip);
    // The street now lives in the field; the older lines would show it twice.
    if (streetChanged && !Locked())
        for (const QByteArray& older : {QByteArray("address1"), QByteArray("address2")})
            if (HasDetail(older))
                m_item->DeleteDetailValue(older);
}

} // namespace lm
