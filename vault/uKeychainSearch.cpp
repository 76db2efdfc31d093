// The item search of TKeychain and the texts its deep test looks through: web-form values,
// section values and the display texts of template fields.
#include "vault/uKeychain.h"

#include "foundation/uDates.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSecureString.h"
#include "vault/uCustomTemplate.h"
#include "vault/uItemTemplate.h"
#include "vault/uKeychainFormat.h"

#include <QLocale>

namespace lm {

namespace {

// Only these languages upper-case differently from the root locale.
bool NeedsLocaleCasing(const QLocale& locale)
{
    // The language alone decides, not the territory. In Turkish, for example, a small i
    // upper-cases to a dotted capital, which the root locale does not produce.
    const QLocale::Language language = locale.language();
    return language == QLocale::Turkish || language == QLocale::Azerbaijani ||
           language == QLocale::Lithuanian;
}

// Zeroes a text that held a secret (when no other string shares its buffer) and empties it.
void WipeString(QString& text)
{
    if (!text.isEmpty() && text.isDetached())
        SecureZero(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

void WipeStrings(QStringList& texts)
{
    // The references are not const, so a list sharing its data with another copy would detach
    // here, and its texts would then count as shared and be emptied without being zeroed. Hand in
    // a list that nothing else holds.
    for (QString& text : texts)
        WipeString(text);
    texts.clear();
}

// Tells whether a value missing from its section may be read from a top-level member of the
// details instead. That holds only outside the cloud keychain format, and not for custom or TOTP
// fields.
bool IsTervaFallbackField(const TKeychainFormat& format, const TLmCustomField& field)
{
    return !format.IsCloudKeychain() && !field.IsCustomOrTOTP();
}

// A top-level member of the details as text, whether stored as text or as a number.
QString TopLevelText(const TJSONObject* details, QByteArrayView name)
{
    QString text = ReadJSONWideString(details, name);
    if (text.isEmpty()) {
        // A number of 0 counts as absent, so the result stays empty and no "0" gets into a search
        // text.
        const qint64 number = ReadJSONInt64(details, name, 0);
        if (number != 0)
            text = QString::number(number);
    }
    return text;
}

} // namespace

// Both sides of a search comparison must pass through this function, or a text could fail to match
// itself in a language with its own casing rules.
QString LocaleUpper(QStringView text)
{
    // Built on the first call and kept for all later ones.
    static const QLocale locale;
    return NeedsLocaleCasing(locale) ? locale.toUpper(text.toString()) : text.toString().toUpper();
}

// Returns the first character of the short date pattern that is neither a letter nor inside
// quotes: dd.MM.yyyy gives a full stop. A pattern without such a character gives a slash.
QChar LocaleDateSeparator()
{
    const QString pattern = QLocale().dateFormat(QLocale::ShortFormat);
    bool quoted = false;
    for (const QChar c : pattern) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && !c.isLetter())
            return c;
    }
    return u'/';
}

// "Contains" of the search: the search text upper-cased once, each candidate upper-cased the
// same way. Copies of secrets are zeroed after the test.
class TTextMatcher
{
  public:
    // The text should not be empty, because every non-empty candidate contains an empty needle.
    // ItemMatches answers an empty search before it builds a matcher.
    explicit TTextMatcher(QStringView text) : m_needle(LocaleUpper(text)) {}
    ~TTextMatcher() { WipeString(m_needle); }
    TTextMatcher(const TTextMatcher&) = delete;
    TTextMatcher& operator=(const TTextMatcher&) = delete;

    bool In(QStringView candidate) const
    {
        return !candidate.isEmpty() && LocaleUpper(candidate).contains(m_needle);
    }
    bool InSecret(QStringView candidate) const
    {
        if (candidate.isEmpty())
            return false;
        QString upper = LocaleUpper(candidate);
        const bool found = upper.contains(m_needle);
        WipeString(upper);
        return found;
    }
    // Takes the secret text and wipes it.
    bool InSecret(QString&& candidate) const
    {
        const bool found = InSecret(QStringView(candidate));
        WipeString(candidate);
        return found;
    }
    bool AnyInSecret(QStringList&& candidates) const
    {
        bool found = false;
        // Reading through the const view keeps the list from detaching. The loop stops at the
        // first hit.
        for (const QString& candidate : std::as_const(candidates))
            if ((found = InSecret(QStringView(candidate))))
                break;
        // Stands after the loop so that the texts behind a hit, which were never tested, are wiped
        // as well.
        WipeStrings(candidates);
        return found;
    }

  private:
    QString m_needle;
};

// Runs the cheap tests on the overview first and opens the item's contents only when these fail
// and a deep search was asked for.
bool TKeychain::ItemMatches(const TLmOverview& overview, QStringView text, bool deep)
{
    // Bits above the low seven are masked off, so 129 counts as kind 1 and 128 as kind 0. Kinds 0
    // and 9 are refused before the empty-text test, so an empty search does not list them either.
    const int kind = overview.Kind & 127;
    if (kind == 0 || kind == 9)
        return false;
    if (text.isEmpty())
        return true;
    // The whole Uuid must be given, in upper or lower case; a part of it does not match here.
    if (!overview.Uuid.isEmpty() &&
        QString::fromLatin1(overview.Uuid).compare(text, Qt::CaseInsensitive) == 0 &&
        text.size() == overview.Uuid.size())
        return true;
    // The prefix is case-sensitive and settles the search: "tag:work" is looked up among the tags
    // only, never in titles or contents, and a bare "tag:" finds nothing.
    if (text.startsWith(u"tag:")) {
        const QStringView tag = text.mid(4);
        return !overview.Tags.isEmpty() && !tag.isEmpty() && overview.HasTag(tag);
    }
    const TTextMatcher matcher(text);
    if (matcher.In(overview.Tags) || matcher.In(overview.Title) || matcher.In(overview.Location))
        return true;
    return deep && DeepMatches(overview, matcher);
}

bool TKeychain::DeepMatches(const TLmOverview& overview, const TTextMatcher& matcher)
{
    TCloudKeychainFormat& format = *GetFormat();
    const int kind = overview.Kind & 127;
    const bool login = kind == 1;
    // Addresses are tested before the details are parsed, so a login can match by address even
    // when its details cannot be read.
    if (login && matcher.In(format.ItemUrls(overview.Uuid, false)))
        return true;
    const std::unique_ptr<TJSONObject> details = ParseJSONObjectSecure(GetItemContents(overview.Uuid));
    if (!details)
        return false;
    if (matcher.InSecret(ReadJSONWideString(details.get(), "notesPlain")))
        return true;
    if (login) {
        if (matcher.InSecret(ItemUsername(details.get())))
            return true;
        const ISecureStringW password = ItemPassword(details.get());
        if (password && matcher.InSecret(password->View()))
            return true;
        if (matcher.AnyInSecret(WebFormValues(details.get())))
            return true;
    }
    // These are texts as displayed, so a date can be found the way the user sees it. The section
    // values below are tested in their stored form, and for every kind.
    if (format.KindHasSections(kind) && matcher.AnyInSecret(TemplateFieldTexts(format, details.get(), kind)))
        return true;
    return matcher.AnyInSecret(SectionValues(format, details.get(), kind));
}

// Collects the non-empty "value" members of the "fields" array. Elements that are not objects are
// skipped, and null details or a missing array give an empty list.
QStringList WebFormValues(const TJSONObject* details)
{
    QStringList values;
    const TJSONArray* fields = nullptr;
    if (!details || !GetJSONArray(details, "fields", fields))
        return values;
    for (qsizetype i = 0; i < fields->Count(); ++i) {
        const TJSONObject* field = nullptr;
        if (!GetJSONArrayObject(fields, i, field))
            continue;
        QString value = ReadJSONWideString(field, "value");
        if (!value.isEmpty())
            values.append(std::move(value));
    }
    return values;
}

// The item template built from the details supplies only the section and field names; each value
// is then read from the details under that pair of names.
QStringList SectionValues(TKeychainFormat& format, const TJSONObject* details, int kind)
{
    QStringList values;
    if (!details)
        return values;
    QByteArray text = JSONToText(details);
    TLmItemTemplate itemTemplate(&format, NewSecureStringA(text), kind);
    TLmCustomSections* sections = itemTemplate.Sections();
    for (qsizetype s = 0; sections && s < sections->Count(); ++s) {
        TLmCustomSection* section = sections->GetSection(s);
        TLmCustomFields* fields = section->Fields();
        for (qsizetype f = 0; fields && f < fields->Count(); ++f) {
            QString value = TKeychainFormat::GetSectionFieldWideText(details, section->Name(),
                                                                     fields->GetField(f)->Name());
            if (!value.isEmpty())
                values.append(std::move(value));
        }
    }
    return values;
}

QStringList TemplateFieldTexts(TKeychainFormat& format, const TJSONObject* details, int kind)
{
    QStringList texts;
    if (!details)
        return texts;
    // A kind without a built-in template leaves the sections null, which ends the loop at once and
    // gives an empty list.
    const std::unique_ptr<TLmCustomTemplate> builtIn = format.CreateTemplate(kind);
    TLmCustomSections* sections = builtIn ? builtIn->Sections() : nullptr;
    for (qsizetype s = 0; sections && s < sections->Count(); ++s) {
        TLmCustomSection* section = sections->GetSection(s);
        TLmCustomFields* fields = section->Fields();
        for (qsizetype f = 0; fields && f < fields->Count(); ++f) {
            const TLmCustomField& field = *fields->GetField(f);
            QString text;
            switch (field.Kind()) {
            case fkString:
            case fkConcealed:
            case fkCountry:
                text = TKeychainFormat::GetSectionFieldWideText(details, section->Name(), field.Name());
                if (text.isEmpty() && IsTervaFallbackField(format, field))
                    text = ReadJSONWideString(details, field.Name());
                break;
            case fkDate:
                // A stored 0 means no date and adds no text.
                if (const qint64 time =
                        TKeychainFormat::GetSectionFieldInt(details, section->Name(), field.Name()))
                    text = FormatLongDate(UnixToDate(time));
                break;
            case fkExpiration:
            case fkMonthYear:
                text = MonthYearFieldText(*section, field, details, format);
                break;
            default:
                break;
            }
            if (!text.isEmpty())
                texts.append(std::move(text));
        }
    }
    return texts;
}

// Splits a number such as 202403 into year 2024 and month 03 and joins them as 03/2024 when the
// separator is a slash. A null separator selects the one of the locale.
QString MonthYearFieldText(const TLmCustomSection& section, const TLmCustomField& field,
                           const TJSONObject* details, TKeychainFormat& format, QChar separator)
{
    const qint32 value = qint32(TKeychainFormat::GetSectionFieldInt(details, section.Name(), field.Name()));
    const QString digits = value != 0 ? QString::number(value) : QString();
    const bool fallback = IsTervaFallbackField(format, field);
    QString year = digits.left(4);
    if (year.isEmpty() && fallback)
        year = TopLevelText(details, field.Name() + "_yy");
    // Four digits or fewer hold no month: 2024 gives just "2024", unless the fallback finds a
    // month in the "_mm" member.
    QString month = digits.size() > 4 ? digits.mid(4, 2) : QString();
    if (month.isEmpty() && fallback)
        month = TopLevelText(details, field.Name() + "_mm");
    QString text = month;
    // The separator follows only a month that is present and does not already end in a space.
    if (!month.isEmpty() && !month.endsWith(u' '))
        text += separator.isNull() ? LocaleDateSeparator() : separator;
    return text + year;
}

} // namespace lm
