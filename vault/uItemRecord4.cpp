/*
 * Reads the JSON of item records and builds their overview text. The lookups compare field names
 * without regard to case and stop at the first match. ItemSummaryText picks one telling value per
 * kind, and BuildOverviewText combines it with the title, URLs, tags, icon, submit policy and
 * strength, leaving out members that have nothing to say. The functions keep no state between
 * calls.
 */
#include "vault/uItemRecord4.h"

#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "vault/uKeychainFormat.h"

namespace lm {

namespace {

constexpr qsizetype kNoteSummaryLength = 100;
// Up to this length a card number would show whole between its first and last four characters.
constexpr qsizetype kShortCardNumber = 8;

// Accepts both line endings by dropping one carriage return at the end of each line. Empty lines
// are kept, so callers that do not want them must skip them.
QStringList Lines(QStringView text)
{
    QStringList lines;
    for (QStringView line : text.tokenize(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        lines.append(line.toString());
    }
    return lines;
}

// The field, then the top-level member of the same name.
QString FieldOrMember(const TJSONObject* details, QByteArrayView name)
{
    const QString value = SectionFieldValue(details, name);
    return value.isEmpty() ? ReadJSONWideString(details, name) : value;
}

QString CardSummary(const QString& number)
{
    if (number.isEmpty())
        return {};
    if (number.size() <= kShortCardNumber)
        return QStringLiteral("*****");
    // Shows only the two ends: "1234567890123456" becomes "1234 ***** 3456".
    return number.left(4) + QStringLiteral(" ***** ") + number.right(4);
}

QString IdentitySummary(const TJSONObject* details)
{
    const QString first = SectionFieldValue(details, "firstname");
    const QString last = SectionFieldValue(details, "lastname");
    // Without a first name the last name stands alone, with no leading blank, and a first name
    // that already ends in a blank gets no second one.
    if (first.isEmpty() || first.endsWith(u' '))
        return first + last;
    return first + u' ' + last;
}

} // namespace

// A record with no category at all is not a system record, but one whose category is present and
// empty, "null" or "undefined" is, as is code "099".
bool IsSystemRecord(const TJSONObject* record)
{
    const TJSONPair* category = record ? record->FindPair("category") : nullptr;
    if (!category)
        return false;
    const QByteArray code = JSONValueToUTF8(category->ValueNode());
    return code.isEmpty() || code.compare("null", Qt::CaseInsensitive) == 0 ||
           code.compare("undefined", Qt::CaseInsensitive) == 0 || code == "099";
}

bool IsTrashedRecord(const TJSONObject* record)
{
    const TJSONPair* pair = record ? record->FindPair("trashed") : nullptr;
    // Only the JSON literal true counts; a number or a text in its place does not mark the record
    // as trashed.
    return pair && dynamic_cast<const TJSONTrue*>(pair->ValueNode());
}

// Searches all sections in order, whatever their names. The first field with the name wins even if
// its value is empty, so a later field of the same name is not tried.
QString SectionFieldValue(const TJSONObject* details, QByteArrayView name)
{
    const TJSONArray* sections = nullptr;
    if (!GetJSONArray(details, "sections", sections))
        return {};
    for (qsizetype s = 0; s < sections->Count(); ++s) {
        const TJSONObject* section = nullptr;
        const TJSONArray* fields = nullptr;
        if (!GetJSONArrayObject(sections, s, section) || !GetJSONArray(section, "fields", fields))
            continue;
        for (qsizetype f = 0; f < fields->Count(); ++f) {
            const TJSONObject* field = nullptr;
            if (GetJSONArrayObject(fields, f, field) &&
                ReadJSONString(field, "n").compare(name, Qt::CaseInsensitive) == 0)
                return ReadJSONWideString(field, "v");
        }
    }
    return {};
}

QString ItemSummaryText(int kind, const TJSONObject* details)
{
    if (!details)
        return {};
    // Only the low seven bits choose the summary, so kind 129 is treated like kind 1.
    switch (kind & 127) {
    case 1:
        return ItemUsername(details);
    case 2:
        return CardSummary(FieldOrMember(details, "ccnum"));
    case 3:
        return ReadJSONWideString(details, "notesPlain").left(kNoteSummaryLength);
    case 4:
        return IdentitySummary(details);
    case 6:
        return FieldOrMember(details, "product_version");
    case 7:
        return FieldOrMember(details, "bankName");
    case 8:
        return FieldOrMember(details, "hostname");
    case 10:
    case 11: {
        // The incoming mail user name is preferred; the outgoing one is used only when that is
        // empty.
        const QString pop = FieldOrMember(details, "pop_username");
        return pop.isEmpty() ? FieldOrMember(details, "smtp_username") : pop;
    }
    case 19:
        return FieldOrMember(details, "network_name");
    case 20:
        return FieldOrMember(details, "username");
    case 21:
        return FieldOrMember(details, "company_name");
    case 22:
        return FieldOrMember(details, "member_name");
    case 23:
    case 24:
        return FieldOrMember(details, "number");
    case 25:
    case 26:
        return FieldOrMember(details, "name");
    default:
        return {};
    }
}

std::unique_ptr<TJSONArray> UrlsToJsonArray(QStringView urls)
{
    auto array = std::make_unique<TJSONArray>();
    // Empty text gives an array with no entries, whereas an empty line between URLs still becomes
    // an entry.
    if (urls.isEmpty())
        return array;
    for (const QString& line : Lines(urls)) {
        auto entry = std::make_unique<TJSONObject>();
        SetJSONWideString(entry.get(), "u", line, false);
        array->Add(std::move(entry));
    }
    return array;
}

// The title is written in every case. The other members depend on their input, and the summary
// needs details with at least one member.
QByteArray BuildOverviewText(int kind, QStringView title, QStringView urls, QStringView tags,
                             QByteArrayView icon, QByteArrayView autosubmit, const TJSONObject* details,
                             std::optional<int> strength)
{
    TJSONObject overview;
    SetJSONWideString(&overview, "title", title, true);
    if (!urls.isEmpty()) {
        const QStringList lines = Lines(urls);
        SetJSONValue(&overview, "URLs", UrlsToJsonArray(urls), true);
        // "url" repeats the first line only. If that line is empty the overview has "URLs" but no
        // "url".
        if (!lines.isEmpty() && !lines.front().isEmpty())
            SetJSONWideString(&overview, "url", lines.front(), true);
    }
    if (!tags.isEmpty()) {
        auto array = std::make_unique<TJSONArray>();
        for (const QString& tag : Lines(tags))
            if (!tag.isEmpty())
                array->Add(std::make_unique<TJSONString>(QStringView(tag), true));
        SetJSONValue(&overview, "tags", std::move(array), true);
    }
    if (!icon.isEmpty())
        SetJSONString(&overview, "icon", icon, false);
    // The policy is written for kind 1 only, and 0 is expressed by leaving the member out. Of the
    // remaining values, 1 becomes "always" and anything else "never".
    const int policy = ParseAutoSubmit(QString::fromUtf8(autosubmit));
    if ((kind & 127) == 1 && policy != 0)
        SetJSONString(&overview, "autosubmit", policy == 1 ? "always" : "never", false);
    if (details && details->Count() > 0) {
        const QString summary = ItemSummaryText(kind, details);
        if (!summary.isEmpty())
            SetJSONWideString(&overview, "ainfo", summary, true);
    }
    // Tests whether a strength was given, not its value, so a strength of 0 is still written as
    // "ps".
    if (strength)
        SetJSONInteger(&overview, "ps", *strength);
    return JSONToText(&overview);
}

} // namespace lm
