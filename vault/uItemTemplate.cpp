/*
 * Presents the parsed "sections" array of an item's details as template, section and field
 * objects. The template owns the JSON tree and the objects below it only borrow from it, so none
 * of them may outlive it. Section and field lists are built on first request and kept. A field
 * answers name and title from its JSON object before the values given at construction, and reaches
 * the built-in template through its owner.
 */
#include "vault/uItemTemplate.h"

#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "vault/uKeychainFormat.h"

namespace lm {

// ---- fields ----

TLmField::TLmField(TLmItemTemplate& owner, TJSONObject* object, QByteArray name, QString title, int kind)
    : m_owner(owner), m_object(object), m_name(std::move(name)), m_title(std::move(title)), m_kind(kind)
{
}

TLmCustomField* TLmField::BuiltIn() const
{
    // The first call may create the built-in template. The result is nullptr both when the kind
    // has no template and when that template has no field of this name, so callers test it.
    TLmCustomTemplate* builtIn = m_owner.BuiltIn();
    return builtIn ? builtIn->FindField(Name()) : nullptr;
}

bool TLmField::IsCopyable() const
{
    // The built-in field can only add copying; it cannot take it away from a field whose own test
    // allows it.
    if (TLmCustomField::IsCopyable())
        return true;
    const TLmCustomField* builtIn = BuiltIn();
    return builtIn && builtIn->IsCopyable();
}

bool TLmField::IsLink() const
{
    if (Kind() == fkURL)
        return true;
    const TLmCustomField* builtIn = BuiltIn();
    return builtIn && builtIn->IsLink();
}

int TLmField::Width() const
{
    const TLmCustomField* builtIn = BuiltIn();
    return builtIn ? builtIn->Width() : 0;
}

QByteArray TLmField::Name() const
{
    QByteArray name;
    return GetJSONString(m_object, "n", name) ? name : m_name;
}

bool TLmField::IsGuarded() const
{
    const TLmCustomField* builtIn = BuiltIn();
    return builtIn && builtIn->IsGuarded();
}

QString TLmField::Title() const
{
    QString title;
    return GetJSONWideString(m_object, "t", title) ? title : m_title;
}

int TLmField::Kind() const
{
    // Fields read from JSON are constructed with fkNone and go on to the next tests. A TOTP name
    // is tried before the stored "k", so it wins over whatever kind the record states.
    if (m_kind != fkNone)
        return m_kind;
    if (IsTOTPName(Name()))
        return fkTOTP;
    return ReadFieldKind(m_object, "k");
}

void TLmField::SetTitle(const QString& title)
{
    m_title = title;
    // Title() prefers the stored "t", so changing m_title alone would not show on a field backed
    // by JSON.
    if (m_object)
        SetJSONWideString(m_object, "t", title, false);
}

bool TLmField::GetMenuItems(QStringList* list, bool translate) const
{
    const TLmCustomField* builtIn = BuiltIn();
    return builtIn && builtIn->GetMenuItems(list, translate);
}

TLmFields::TLmFields(TLmItemTemplate& owner, TJSONArray* fields) : m_owner(owner)
{
    // Entries that are not objects are skipped, so a field's place in this list can differ from
    // its index in the array.
    for (qsizetype i = 0; i < JSONArrayCount(fields); ++i) {
        TJSONObject* field = nullptr;
        if (GetJSONArrayObject(fields, i, field))
            Append(std::make_unique<TLmField>(owner, field));
    }
}

TLmCustomField* TLmFields::AddField(const QByteArray& name, const QString& title, int kind)
{
    // The nullptr object means the new field lives in this list only; the details JSON does not
    // gain it.
    return Append(std::make_unique<TLmField>(m_owner, nullptr, name, title, kind));
}

// ---- sections ----

TLmSection::TLmSection(TLmItemTemplate& owner, TJSONObject* object, QByteArray name, QString title)
    : m_owner(owner), m_object(object), m_name(std::move(name)), m_title(std::move(title))
{
}

QByteArray TLmSection::Name() const
{
    QByteArray name;
    return GetJSONString(m_object, "name", name) ? name : m_name;
}

QString TLmSection::Title() const
{
    QString title;
    return GetJSONWideString(m_object, "title", title) ? title : m_title;
}

TLmCustomFields* TLmSection::Fields()
{
    // A section without a "fields" array gets an empty list rather than nullptr, so AddField()
    // still works on it.
    if (!m_fields) {
        TJSONArray* fields = nullptr;
        const bool found = m_object && GetJSONArray(m_object, "fields", fields);
        m_fields = std::make_unique<TLmFields>(m_owner, found ? fields : nullptr);
    }
    return m_fields.get();
}

TLmSections::TLmSections(TLmItemTemplate& owner, TJSONArray* sections) : m_owner(owner)
{
    for (qsizetype i = 0; i < JSONArrayCount(sections); ++i) {
        TJSONObject* section = nullptr;
        if (GetJSONArrayObject(sections, i, section))
            Append(std::make_unique<TLmSection>(owner, section));
    }
}

TLmCustomSection* TLmSections::AddSection(const QByteArray& name, const QString& title)
{
    return Append(std::make_unique<TLmSection>(m_owner, nullptr, name, title));
}

// ---- template ----

TLmItemTemplate::TLmItemTemplate(TKeychainFormat* format, const ISecureStringA& details, int kind)
    : m_kind(kind), m_details(ParseJSONObjectSecure(details)), m_format(format)
{
    // Details that do not parse are treated as an empty object, which gives a template with no
    // sections.
    if (!m_details)
        m_details = std::make_unique<TJSONObject>();
}

TLmItemTemplate::~TLmItemTemplate() = default;

TLmCustomSections* TLmItemTemplate::Sections()
{
    if (!m_sections) {
        TJSONArray* sections = nullptr;
        const bool found = GetJSONArray(m_details.get(), "sections", sections);
        m_sections = std::make_unique<TLmSections>(*this, found ? sections : nullptr);
    }
    return m_sections.get();
}

TLmCustomTemplate* TLmItemTemplate::BuiltIn()
{
    // The flag is separate from the pointer so that a nullptr answer is remembered too; otherwise
    // each field lookup would ask the format again.
    if (!m_builtInMade) {
        m_builtInMade = true;
        if (m_format)
            m_builtIn = m_format->CreateTemplate(m_kind);
    }
    return m_builtIn.get();
}

bool DetailsHaveSectionFields(const ISecureStringA& details)
{
    const std::unique_ptr<TJSONObject> parsed = ParseJSONObjectSecure(details);
    const TJSONArray* sections = nullptr;
    if (!GetJSONArray(parsed.get(), "sections", sections))
        return false;
    for (qsizetype i = 0; i < sections->Count(); ++i) {
        const TJSONObject* section = nullptr;
        const TJSONArray* fields = nullptr;
        // A section with an empty "fields" array does not count: of two sections holding 0 and 1
        // fields, the second makes the answer true.
        if (GetJSONArrayObject(sections, i, section) && GetJSONArray(section, "fields", fields) &&
            fields->Count() > 0)
            return true;
    }
    return false;
}

} // namespace lm
