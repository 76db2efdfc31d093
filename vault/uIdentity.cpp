/*
 * Maps typed identity properties onto named fields in the "name", "internet" and "address"
 * sections of the item. Plain getters read a section field directly, while the setters look the
 * section or field up in the identity template first, because name, title and kind are written
 * together with the value, and then store inside Modify. The street address, the birth date and
 * the phones are also kept as flat detail values: their setters update both forms, and their
 * getters fall back to the details when the section field is empty and the format is not the cloud
 * keychain. The table at the end offers some of these properties by name, as text, through plain
 * function pointers.
 */
#include "vault/uIdentity.h"

#include "foundation/uTranslate.h"

#include <QDate>

#include <array>

namespace lm {

namespace {

// The position is the index that MessengerId and SetMessengerId take, and the string is the field
// name in the "internet" section. Reordering the list would make callers read and write another
// messenger's field: index 2 must stay "aim".
constexpr std::array<const char*, 5> kMessengers = {"icq", "skype", "aim", "yahoo", "msn"};

// Adds nothing to an empty text or to one that already ends in a blank, so a missing name part
// leaves neither a leading nor a doubled blank.
void AppendBlank(QString& text)
{
    if (!text.isEmpty() && !text.endsWith(u' '))
        text += u' ';
}

// Drops trailing characters up to and including U+0020, so a carriage return goes together with
// blanks and tabs: "1 Elm St \r" becomes "1 Elm St". Leading blanks stay, and a text of blanks
// only becomes empty.
QString TrimRight(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] <= u' ')
        --end;
    return text.left(end).toString();
}

// Copies both views into a new array, so the key owns its bytes: "homephone" and "_area" give
// "homephone_area".
QByteArray Joined(QByteArrayView prefix, QByteArrayView suffix)
{
    return prefix.toByteArray() + suffix.toByteArray();
}

} // namespace

bool TLmIdentity::IsCloud()
{
    return Format().IsCloudKeychain();
}

std::unique_ptr<TLmCustomTemplate> TLmIdentity::GetIdentityTemplate()
{
    return IsNew() ? GetDefaultTemplate() : GetTemplate();
}

// The template only supplies the field's name, title and kind; the value itself goes into this
// item. When the template has no such field the call returns before Modify, so the item stays
// untouched and the caller is not told.
void TLmIdentity::WriteField(QByteArrayView sectionName, QByteArrayView fieldName, const QString& value)
{
    // The section and field pointers lead into this template, so it has to stay alive until Modify
    // has returned.
    const std::unique_ptr<TLmCustomTemplate> identityTemplate = GetIdentityTemplate();
    TLmCustomSection* section = identityTemplate ? identityTemplate->FindSection(sectionName) : nullptr;
    TLmCustomField* field = TLmCustomTemplate::FindFieldInSection(section, fieldName);
    if (!field)
        return;
    // The lambda holds references to locals of this call and must not be kept beyond it.
    Modify([&] {
        SetSectionFieldWide(section->GetInfo(), field->Name(), false, field->Title(), field->Kind(), value);
    });
}

// The 8-bit counterpart of WriteField: the bytes are handed to SetSectionField as they are, with
// no passage through QString. The e-mail address and the web site use it.
void TLmIdentity::WriteField8(QByteArrayView sectionName, QByteArrayView fieldName, const QByteArray& value)
{
    const std::unique_ptr<TLmCustomTemplate> identityTemplate = GetIdentityTemplate();
    TLmCustomSection* section = identityTemplate ? identityTemplate->FindSection(sectionName) : nullptr;
    TLmCustomField* field = TLmCustomTemplate::FindFieldInSection(section, fieldName);
    if (!field)
        return;
    Modify([&] {
        SetSectionField(section->GetInfo(), field->Name(), false, field->Title(), field->Kind(), value);
    });
}

// The address is a single field whose value has members, and each call sets just the one named by
// `member`. Unlike WriteField it needs only the section to exist in the template, since the field
// name, title and kind are fixed here. `wide` chooses whether the value is passed on as QString or
// as UTF-8 bytes.
void TLmIdentity::WriteAddressPart(QByteArrayView member, const QString& value, bool wide)
{
    const std::unique_ptr<TLmCustomTemplate> identityTemplate = GetIdentityTemplate();
    TLmCustomSection* section = identityTemplate ? identityTemplate->FindSection("address") : nullptr;
    if (!section)
        return;
    const QString title = Translate(LM_TR_NOOP("Address"));
    Modify([&] {
        if (wide)
            SetSectionFieldPartWide(section->GetInfo(), "address", title, fkAddress, value, member);
        else
            SetSectionFieldPart(section->GetInfo(), "address", title, fkAddress, value.toUtf8(), member);
    });
}

// The second AppendBlank does nothing when the initial is empty: "Ann", no initial and "Lee"
// become "Ann ", stay "Ann ", and end as "Ann Lee".
QString TLmIdentity::YourName()
{
    QString name = FirstName();
    AppendBlank(name);
    name += Initial();
    AppendBlank(name);
    name += LastName();
    return name;
}

// clang-format off
QString TLmIdentity::FirstName() { return GetSectionFieldWide("name", "firstname"); }
void TLmIdentity::SetFirstName(const QString& value) { WriteField("name", "firstname", value); }
QString TLmIdentity::Initial() { return GetSectionFieldWide("name", "initial"); }
void TLmIdentity::SetInitial(const QString& value) { WriteField("name", "initial", value); }
QString TLmIdentity::LastName() { return GetSectionFieldWide("name", "lastname"); }
void TLmIdentity::SetLastName(const QString& value) { WriteField("name", "lastname", value); }
QByteArray TLmIdentity::Email() { return GetSectionField("internet", "email"); }
void TLmIdentity::SetEmail(const QByteArray& value) { WriteField8("internet", "email", value); }
QString TLmIdentity::Sex() { return GetSectionFieldWide("name", "sex"); }
void TLmIdentity::SetSex(const QString& value) { WriteField("name", "sex", value); }
QString TLmIdentity::City() { return GetSectionFieldPartWide("address", "address", "city"); }
void TLmIdentity::SetCity(const QString& value) { WriteAddressPart("city", value, true); }
QString TLmIdentity::State() { return GetSectionFieldPartWide("address", "address", "state"); }
void TLmIdentity::SetState(const QString& value) { WriteAddressPart("state", value, true); }
QByteArray TLmIdentity::Country() { return GetSectionFieldPart("address", "address", "country"); }
// Country and zip pass through QString only to fit WriteAddressPart, which encodes them again
// because `wide` is false. The bytes must be valid UTF-8 to come out of that round trip unchanged.
void TLmIdentity::SetCountry(const QByteArray& value) { WriteAddressPart("country", QString::fromUtf8(value), false); }
QByteArray TLmIdentity::Zip() { return GetSectionFieldPart("address", "address", "zip"); }
void TLmIdentity::SetZip(const QByteArray& value) { WriteAddressPart("zip", QString::fromUtf8(value), false); }
QString TLmIdentity::Company() { return GetSectionFieldWide("name", "company"); }
void TLmIdentity::SetCompany(const QString& value) { WriteField("name", "company", value); }
QByteArray TLmIdentity::WebSite() { return GetSectionField("internet", "website"); }
void TLmIdentity::SetWebSite(const QByteArray& value) { WriteField8("internet", "website", value); }
QString TLmIdentity::ForumSig() { return GetSectionFieldWide("internet", "forumsig"); }
void TLmIdentity::SetForumSig(const QString& value) { WriteField("internet", "forumsig", value); }
QString TLmIdentity::Occupation() { return GetSectionFieldWide("name", "occupation"); }
void TLmIdentity::SetOccupation(const QString& value) { WriteField("name", "occupation", value); }
QString TLmIdentity::Department() { return GetSectionFieldWide("name", "department"); }
void TLmIdentity::SetDepartment(const QString& value) { WriteField("name", "department", value); }
QString TLmIdentity::JobTitle() { return GetSectionFieldWide("name", "jobtitle"); }
void TLmIdentity::SetJobTitle(const QString& value) { WriteField("name", "jobtitle", value); }
QString TLmIdentity::UserName() { return GetSectionFieldWide("internet", "username"); }
void TLmIdentity::SetUserName(const QString& value) { WriteField("internet", "username", value); }
QString TLmIdentity::ReminderQuestion() { return GetSectionFieldWide("internet", "reminderq"); }
void TLmIdentity::SetReminderQuestion(const QString& value) { WriteField("internet", "reminderq", value); }
QString TLmIdentity::ReminderAnswer() { return GetSectionFieldWide("internet", "remindera"); }
void TLmIdentity::SetReminderAnswer(const QString& value) { WriteField("internet", "remindera", value); }
// The four phones differ only in their prefix, which serves both as the name of the section field
// and as the start of the detail keys. The default phone is a number of its own, not a reference
// to one of the others.
QByteArray TLmIdentity::DefaultPhone() { return Phone("defphone"); }
void TLmIdentity::SetDefaultPhone(const QByteArray& value) { SetPhone("defphone", value); }
QByteArray TLmIdentity::HomePhone() { return Phone("homephone"); }
void TLmIdentity::SetHomePhone(const QByteArray& value) { SetPhone("homephone", value); }
QByteArray TLmIdentity::CellPhone() { return Phone("cellphone"); }
void TLmIdentity::SetCellPhone(const QByteArray& value) { SetPhone("cellphone", value); }
QByteArray TLmIdentity::BusinessPhone() { return Phone("busphone"); }
void TLmIdentity::SetBusinessPhone(const QByteArray& value) { SetPhone("busphone", value); }
// clang-format on

QString TLmIdentity::MessengerId(int index)
{
    // The negative test has to come before the conversion to size_t, which would turn -1 into a
    // huge index.
    if (index < 0 || index >= int(kMessengers.size()))
        return {};
    return GetSectionFieldWide("internet", kMessengers[size_t(index)]);
}

void TLmIdentity::SetMessengerId(int index, const QString& value)
{
    if (index >= 0 && index < int(kMessengers.size()))
        WriteField("internet", kMessengers[size_t(index)], value);
}

// Prefers the "street" member, which holds all lines in one value. For the cloud format an empty
// street is the final answer; otherwise the two older details are joined.
QString TLmIdentity::Address()
{
    const QString street = GetSectionFieldPartWide("address", "address", "street");
    if (!street.isEmpty() || IsCloud())
        return street;
    const QString first = GetDetailWideValue("address1");
    const QString second = GetDetailWideValue("address2");
    // The line feed is added only for a second line, so "1 Elm St" alone comes back without a
    // trailing break.
    return second.isEmpty() ? first : first + u'\n' + second;
}

// Splits at the first line feed only. "1 Elm St\r\nFlat 2\nRear" stores "1 Elm St" as address1 and
// "Flat 2\nRear" as address2, while the "street" member receives the whole value unchanged.
void TLmIdentity::SetAddress(const QString& value)
{
    const qsizetype lineFeed = value.indexOf(u'\n');
    // Only a line cut off at a line feed is trimmed, which removes the carriage return left before
    // it; a value of one line is stored as given.
    const QString first = lineFeed < 0 ? value : TrimRight(QStringView(value).left(lineFeed));
    const QString second = lineFeed < 0 ? QString() : value.mid(lineFeed + 1);
    const std::unique_ptr<TLmCustomTemplate> identityTemplate = GetIdentityTemplate();
    TLmCustomSection* section = identityTemplate ? identityTemplate->FindSection("address") : nullptr;
    // The details are written even when the template has no address section. An empty value must
    // overwrite them too, or Address would find the street empty and bring the old lines back from
    // the details.
    Modify([&] {
        SetDetailWideValue("address1", first);
        SetDetailWideValue("address2", second);
        if (section)
            SetSectionFieldPartWide(section->GetInfo(), "address", Translate(LM_TR_NOOP("Address")),
                                    fkAddress, value, "street");
    });
}

TDateTime TLmIdentity::BirthDate()
{
    // Zero stands for no stored date here, so it leads on to the older day, month and year
    // details.
    const qint64 stored = GetSectionFieldInt64("name", "birthdate");
    if (stored != 0)
        return UnixToDate(stored);
    if (IsCloud())
        return 0;
    TDateTime date = 0;
    // The arguments go in the order year, month, day. Parts that do not form a valid date give 0,
    // the same answer as for no date.
    if (!TryEncodeDate(GetDetailInteger("birthdate_yy"), GetDetailInteger("birthdate_mm"),
                       GetDetailInteger("birthdate_dd"), date))
        return 0;
    return date;
}

// Zero and negative dates both clear the birth date. The section field is written only if the
// template has it, but the three details are updated in either case.
void TLmIdentity::SetBirthDate(TDateTime date)
{
    const std::unique_ptr<TLmCustomTemplate> identityTemplate = GetIdentityTemplate();
    TLmCustomSection* section = identityTemplate ? identityTemplate->FindSection("name") : nullptr;
    TLmCustomField* field = TLmCustomTemplate::FindFieldInSection(section, "birthdate");
    // The calendar day is taken from the same value that goes into the section field, so both
    // forms name one date. The empty QDate used when clearing is never read, as that branch writes
    // no numbers.
    const QDate day = date > 0 ? DateTimeToQDateTime(date).date() : QDate();
    Modify([&] {
        if (field) {
            if (date <= 0)
                SetSectionField(section->GetInfo(), field->Name(), true, field->Title(), field->Kind(), {});
            else
                SetSectionFieldInt64(section->GetInfo(), field->Name(), field->Title(), field->Kind(),
                                     DateToUnix(date));
        }
        // Clearing has to reach all three details; otherwise BirthDate would see the empty field
        // and rebuild the old date from them. A set date is split into plain numbers: 14 March
        // 1975 is stored as 14, 3 and 1975.
        if (date <= 0) {
            for (const char* key : {"birthdate_dd", "birthdate_mm", "birthdate_yy"})
                SetDetailValue(key, {}, TJSONTextKind::String);
        } else {
            SetDetailInteger("birthdate_dd", day.day());
            SetDetailInteger("birthdate_mm", day.month());
            SetDetailInteger("birthdate_yy", day.year());
        }
    });
}

// Reads the number from the section field, and outside the cloud format falls back to four details
// joined with nothing in between: "1", "555", "123" and "4567" give "15551234567".
QByteArray TLmIdentity::Phone(QByteArrayView prefix)
{
    const QByteArray stored = GetSectionFieldWide("address", prefix).toUtf8();
    if (!stored.isEmpty() || IsCloud())
        return stored;
    QByteArray parts;
    for (const char* suffix : {"_country", "_area", "_exchange", "_local"})
        parts += GetDetailValue(Joined(prefix, suffix));
    return parts;
}

// The number is not split into parts: all of it goes into the "_local" detail and into the section
// field if the template has one.
void TLmIdentity::SetPhone(QByteArrayView prefix, const QByteArray& value)
{
    const std::unique_ptr<TLmCustomTemplate> identityTemplate = GetIdentityTemplate();
    TLmCustomSection* address = identityTemplate ? identityTemplate->FindSection("address") : nullptr;
    TLmCustomSection* phone = identityTemplate ? identityTemplate->FindSection("phone") : nullptr;
    // The field's name and title may come from either section, with "address" tried first.
    TLmCustomField* field = TLmCustomTemplate::FindFieldInSection(address, prefix);
    if (!field)
        field = TLmCustomTemplate::FindFieldInSection(phone, prefix);
    // Phones are stored under "address"; a template without that section keeps them under
    // the section the field came from.
    TLmCustomSection* target = address ? address : phone;
    Modify([&] {
        // Phone joins all four parts, so the other three must go. An "_area" of "555" left behind
        // would be put in front of the complete number now held by "_local".
        for (const char* suffix : {"_country", "_area", "_exchange"})
            DeleteDetailValue(Joined(prefix, suffix));
        SetDetailValue(Joined(prefix, "_local"), value, TJSONTextKind::String);
        if (field)
            SetSectionFieldWide(target->GetInfo(), field->Name(), false, field->Title(), fkPhone,
                                QString::fromUtf8(value));
    });
}

namespace {

// The getter is a template argument, so each instance is an ordinary function with the signature
// of TIdentityProperty::Read and the table needs no stored state. The templates below do the same
// for 8-bit getters and for setters.
template <QString (TLmIdentity::*Getter)()> QString ReadWide(TLmIdentity& identity)
{
    return (identity.*Getter)();
}
template <QByteArray (TLmIdentity::*Getter)()> QString Read8(TLmIdentity& identity)
{
    return QString::fromUtf8((identity.*Getter)());
}
template <void (TLmIdentity::*Setter)(const QString&)>
void WriteWide(TLmIdentity& identity, const QString& value)
{
    (identity.*Setter)(value);
}
// Encodes as UTF-8 to match Read8, so text written through the table reads back the same.
template <void (TLmIdentity::*Setter)(const QByteArray&)>
void Write8(TLmIdentity& identity, const QString& value)
{
    (identity.*Setter)(value.toUtf8());
}

} // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference and pointers into it. Check Write for null before calling it, as YourName has none.
// The birth date, phones and messengers are not listed and are reached only through their own
// methods.
const std::vector<TIdentityProperty>& IdentityProperties()
{
    static const std::vector<TIdentityProperty> properties = {
        {"YourName", &ReadWide<&TLmIdentity::YourName>, nullptr},
        {"FirstName", &ReadWide<&TLmIdentity::FirstName>, &WriteWide<&TLmIdentity::SetFirstName>},
        {"Initial", &ReadWide<&TLmIdentity::Initial>, &WriteWide<&TLmIdentity::SetInitial>},
        {"LastName", &ReadWide<&TLmIdentity::LastName>, &WriteWide<&TLmIdentity::SetLastName>},
        {"Email", &Read8<&TLmIdentity::Email>, &Write8<&TLmIdentity::SetEmail>},
        {"Sex", &ReadWide<&TLmIdentity::Sex>, &WriteWide<&TLmIdentity::SetSex>},
        {"Address", &ReadWide<&TLmIdentity::Address>, &WriteWide<&TLmIdentity::SetAddress>},
        {"City", &ReadWide<&TLmIdentity::City>, &WriteWide<&TLmIdentity::SetCity>},
        {"State", &ReadWide<&TLmIdentity::State>, &WriteWide<&TLmIdentity::SetState>},
        {"Country", &Read8<&TLmIdentity::Country>, &Write8<&TLmIdentity::SetCountry>},
        {"Zip", &Read8<&TLmIdentity::Zip>, &Write8<&TLmIdentity::SetZip>},
        {"Company", &ReadWide<&TLmIdentity::Company>, &WriteWide<&TLmIdentity::SetCompany>},
        {"WebSite", &Read8<&TLmIdentity::WebSite>, &Write8<&TLmIdentity::SetWebSite>},
        {"ForumSig", &ReadWide<&TLmIdentity::ForumSig>, &WriteWide<&TLmIdentity::SetForumSig>},
    };
    return properties;
}

} // namespace lm
