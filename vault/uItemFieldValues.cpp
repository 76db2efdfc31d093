/*
 * Turns the stored details of an item into a list of readable texts by walking the built-in
 * template of its kind. The template decides which fields appear and in what order, while the
 * details only supply the values. FieldText chooses the reader by field kind, and an address takes
 * a route of its own through FieldValueObject because its value is an object with members rather
 * than a text.
 */
#include "vault/uItemFieldValues.h"

#include "foundation/uDates.h"
#include "foundation/uJSON.h"
#include "vault/uCustomTemplate.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"

#include <QRegularExpression>

namespace lm {

namespace {

// The value object of a section's field; nullptr when the field or its object is missing.
const TJSONObject* FieldValueObject(const TJSONObject* details, QByteArrayView section, QByteArrayView field)
{
    const TJSONArray* sections = nullptr;
    if (!details || !GetJSONArray(details, "sections", sections))
        return nullptr;
    for (qsizetype s = 0; s < sections->Count(); ++s) {
        const TJSONObject* found = nullptr;
        const TJSONArray* fields = nullptr;
        if (!GetJSONArrayObject(sections, s, found) ||
            ReadJSONString(found, "name").compare(section, Qt::CaseInsensitive) != 0 ||
            !GetJSONArray(found, "fields", fields))
            continue;
        for (qsizetype f = 0; f < fields->Count(); ++f) {
            const TJSONObject* candidate = nullptr;
            if (GetJSONArrayObject(fields, f, candidate) &&
                ReadJSONString(candidate, "n").compare(field, Qt::CaseInsensitive) == 0)
                return ReadJSONObject(candidate, "v");
        }
        // The first section with this name and a fields array decides; a later section of the same
        // name is not searched.
        return nullptr;
    }
    return nullptr;
}

// "street, city, state zip, country", leaving out the parts that are empty.
QString AddressText(const TJSONObject* address)
{
    if (!address)
        return {};
    // State and zip are joined by a blank rather than a comma, so they are combined first. The
    // filter keeps only entries with a visible character, so a missing zip leaves "TX" and not "TX
    // ".
    const QString region =
        QStringList{ReadJSONWideString(address, "state"), ReadJSONWideString(address, "zip")}
            .filter(QRegularExpression(QStringLiteral("\\S")))
            .join(u' ');
    QStringList parts{ReadJSONWideString(address, "street"), ReadJSONWideString(address, "city"), region,
                      ReadJSONWideString(address, "country")};
    // A null QString compares equal to an empty one, so this removes every empty part. "1 Elm St",
    // no city, "TX 75001" and "us" give "1 Elm St, TX 75001, us".
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

QString FieldText(TKeychainFormat& format, const TJSONObject* details, const TLmCustomSection& section,
                  const TLmCustomField& field)
{
    switch (field.Kind()) {
    case fkDate:
        // Zero means no date, and the empty text makes the caller leave the field out.
        if (const qint64 time = TKeychainFormat::GetSectionFieldInt(details, section.Name(), field.Name()))
            return FormatLongDate(UnixToDate(time));
        return {};
    case fkExpiration:
    case fkMonthYear:
        return MonthYearFieldText(section, field, details, format);
    case fkAddress:
        return AddressText(FieldValueObject(details, section.Name(), field.Name()));
    default: {
        QString text = TKeychainFormat::GetSectionFieldWideText(details, section.Name(), field.Name());
        // The older folder format keeps the values of its built-in fields at the top level.
        if (text.isEmpty() && !format.IsCloudKeychain() && !field.IsCustomOrTOTP())
            text = ReadJSONWideString(details, field.Name());
        return text;
    }
    }
}

} // namespace

QStringList GetItemFieldValues(TKeychainFormat& format, const TJSONObject* details, int kind, bool withTitles)
{
    QStringList values;
    if (!details)
        return values;
    // Owned here; the section and field pointers below lead into it and are valid only until this
    // function returns.
    const std::unique_ptr<TLmCustomTemplate> builtIn = format.CreateTemplate(kind);
    TLmCustomSections* sections = builtIn ? builtIn->Sections() : nullptr;
    for (qsizetype s = 0; sections && s < sections->Count(); ++s) {
        TLmCustomSection* section = sections->GetSection(s);
        TLmCustomFields* fields = section->Fields();
        for (qsizetype f = 0; fields && f < fields->Count(); ++f) {
            const TLmCustomField& field = *fields->GetField(f);
            const QString text = FieldText(format, details, *section, field);
            if (text.isEmpty())
                continue;
            // Nothing is escaped, so a value may itself contain the separator. A field titled
            // "City" gives "City=Oslo".
            values.append(withTitles ? field.Title() + kFieldValueSeparator + text : text);
        }
    }
    return values;
}

} // namespace lm
