/*
 * Converts field kinds to and from their stored names, classifies fields by name, and searches and
 * edits the lists of a template. Concrete field and section classes supply names and kinds through
 * virtual methods, and the tests here build on those. The lists own their elements: a derived list
 * can add one only through Append, and callers work with the raw pointers it returns. A template
 * search walks the sections in order and leaves each one to the search within a section.
 */
#include "vault/uCustomTemplate.h"

#include "foundation/uJSON.h"
#include "foundation/uRandom.h"

#include <array>

namespace lm {

namespace {

// Kind names as read, indexed by kind - 1; an expiration is read by its own name but written
// as "monthYear".
constexpr std::array<const char*, 13> ReadNames{"string",  "concealed", "menu",   "date",      "expiration",
                                                "country", "phone",     "cctype", "monthYear", "URL",
                                                "gender",  "address",   "email"};

// Also indexed by kind - 1, with two entries more than the names read, for kinds 14 and 15.
// Writing and reading back is not symmetric: kind 5 is written as "monthYear" and reads back as 9,
// and kind 14 is written as "concealed" and reads back as 2.
constexpr std::array<const char*, 15> WrittenNames{"string",  "concealed", "menu",   "date",      "monthYear",
                                                   "country", "phone",     "cctype", "monthYear", "URL",
                                                   "gender",  "address",   "email",  "concealed", ""};

constexpr std::array<const char*, 8> CopyableNames{"ccnum",     "number",     "reg_code",    "routingNo",
                                                   "accountNo", "cardholder", "member_name", "membership_no"};

bool SameAscii(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

int FieldKindFromName(QByteArrayView name)
{
    if (name.isEmpty())
        return fkNone;
    // The position gives the kind: "menu" is found at 2 and returns 3, so the order of the array
    // must follow the enum.
    for (size_t i = 0; i < ReadNames.size(); ++i)
        if (SameAscii(name, ReadNames[i]))
            return int(i) + 1;
    return fkString;
}

int ReadFieldKind(const TJSONObject* field, QByteArrayView name)
{
    QByteArray text;
    // A member that yields no text means a string field, whereas one that is present but empty
    // goes on and becomes fkNone.
    if (!GetJSONString(field, name, text))
        return fkString;
    return FieldKindFromName(text);
}

QByteArray FieldKindName(int kind)
{
    if (kind < 1 || kind > int(WrittenNames.size()))
        return {};
    return QByteArray(WrittenNames[size_t(kind - 1)]);
}

bool IsTOTPName(QByteArrayView name)
{
    // The length test must come first, because taking the first five bytes of a shorter name is
    // not allowed.
    return name.size() >= 5 && SameAscii(name.first(5), "TOTP_");
}

bool TLmCustomField::IsCopyable() const
{
    const QByteArray name = Name();
    for (const char* copyable : CopyableNames)
        if (SameAscii(name, copyable))
            return true;
    // Names outside the fixed list still count when they are UUIDs or carry the one-time-password
    // prefix.
    return IsCustomOrTOTP();
}

bool TLmCustomField::IsTOTP() const
{
    return IsTOTPName(Name());
}

bool TLmCustomField::IsCustomOrTOTP() const
{
    const QByteArray name = Name();
    return IsUUID(QString::fromUtf8(name)) || IsTOTPName(name);
}

bool TLmCustomField::NameHasPassword() const
{
    // Matches the word anywhere in the name, and by exact case, unlike the other name tests here.
    return Name().contains("password");
}

bool TLmCustomField::IsConcealed() const
{
    // A one-time password is recognised by its name, so it is concealed whatever kind the field
    // reports.
    return Kind() == fkConcealed || IsTOTP();
}

bool TLmCustomField::IsRegCode() const
{
    return SameAscii(Name(), "reg_code");
}

// The base list refuses; a derived list that supports adding overrides this and hands the new
// field to Append.
TLmCustomField* TLmCustomFields::AddField(const QByteArray&, const QString&, int)
{
    return nullptr;
}

TLmCustomField* TLmCustomFields::Append(std::unique_ptr<TLmCustomField> field)
{
    m_items.push_back(std::move(field));
    // The pointer stays valid while the list grows or is reordered, because the vector moves the
    // owning pointers and not the fields. It ends with the field's deletion.
    return m_items.back().get();
}

TLmCustomSection* TLmCustomSections::AddSection(const QByteArray&, const QString&)
{
    return nullptr;
}

TLmCustomSection* TLmCustomSections::Append(std::unique_ptr<TLmCustomSection> section)
{
    m_items.push_back(std::move(section));
    return m_items.back().get();
}

TLmCustomSection* TLmCustomTemplate::FindSection(QByteArrayView name)
{
    TLmCustomSections* sections = Sections();
    if (!sections)
        return nullptr;
    for (qsizetype i = 0; i < sections->Count(); ++i)
        if (SameAscii(sections->GetSection(i)->Name(), name))
            return sections->GetSection(i);
    return nullptr;
}

TLmCustomField* TLmCustomTemplate::FindField(QByteArrayView name)
{
    TLmCustomSections* sections = Sections();
    if (!sections)
        return nullptr;
    // Sections without a fields list are passed over, and the first match in section order wins
    // even if a later section repeats the name.
    for (qsizetype i = 0; i < sections->Count(); ++i)
        if (TLmCustomField* field = FindFieldInSection(sections->GetSection(i), name))
            return field;
    return nullptr;
}

TLmCustomField* TLmCustomTemplate::FindFieldInSection(TLmCustomSection* section, QByteArrayView name)
{
    TLmCustomFields* fields = section ? section->Fields() : nullptr;
    if (!fields)
        return nullptr;
    for (qsizetype i = 0; i < fields->Count(); ++i)
        if (SameAscii(fields->GetField(i)->Name(), name))
            return fields->GetField(i);
    return nullptr;
}

bool TLmCustomFields::Delete(qsizetype index)
{
    if (index < 0 || index >= Count())
        return false;
    // Destroys the field, so pointers to it dangle, and moves later fields down by one: after
    // deleting index 1, the former index 2 is found at 1.
    m_items.erase(m_items.begin() + index);
    return true;
}

bool TLmCustomFields::Exchange(qsizetype a, qsizetype b)
{
    if (a < 0 || b < 0 || a >= Count() || b >= Count())
        return false;
    // Only the owning pointers trade places, so field pointers held elsewhere stay valid. Equal
    // indexes leave the list as it was.
    std::swap(m_items[size_t(a)], m_items[size_t(b)]);
    return true;
}

bool TLmCustomSections::Delete(qsizetype index)
{
    if (index < 0 || index >= Count())
        return false;
    // The section is destroyed along with what it owns, and the indexes of later sections drop by
    // one.
    m_items.erase(m_items.begin() + index);
    return true;
}

} // namespace lm
