/*
 * Turns the "fields" array of the fill data into TLmField objects and describes a page form as a
 * container to search in. Load replaces the list, filling gaps in an entry with defaults, and the
 * lookups then work by designation or index. A missing field travels as index -1, then a null
 * pointer, then an empty view, so callers can chain the calls unchecked.
 */
#include "iehelper/uFields.h"

#include "foundation/uJSONParser.h"

namespace lm {

namespace {

const TJSONString* StringNode(const TJSONObject* object, QByteArrayView name)
{
    const TJSONPair* pair = object->FindPair(name);
    const TJSONValue* value = pair ? pair->ValueNode() : nullptr;
    // A number node can pass the cast to TJSONString too, so it is excluded by name: "id": 5
    // counts as missing, not as "5".
    const auto* text = dynamic_cast<const TJSONString*>(value);
    return text && !dynamic_cast<const TJSONNumber*>(value) && !text->IsNull() ? text : nullptr;
}

QString StringOf(const TJSONObject* object, QByteArrayView name)
{
    const TJSONString* node = StringNode(object, name);
    return node ? node->Text().toString() : QString();
}

} // namespace

void TLmFields::Load(const ISecureStringA& text)
{
    // Cleared before parsing, so bad data leaves an empty list rather than the previous login's
    // fields.
    m_fields.clear();
    // The nodes read below belong to this object and go with it on return, so each field takes its
    // own copy of the text.
    const std::unique_ptr<TJSONObject> data = ParseJSONObjectSecure(text);
    const TJSONArray* fields = nullptr;
    if (!data || !GetJSONArray(data.get(), "fields", fields))
        return;
    for (qsizetype i = 0; i < fields->Count(); ++i) {
        const TJSONObject* entry = nullptr;
        // Skipped entries leave no gap, so an index in this list can differ from the one in the
        // array.
        if (!GetJSONArrayObject(fields, i, entry))
            continue;
        auto field = std::make_unique<TLmField>();
        field->FID = StringOf(entry, "id");
        field->FName = StringOf(entry, "name");
        const TJSONString* value = StringNode(entry, "value");
        // The value goes from the node into a secure string without the QString that StringOf
        // would make. A missing one becomes an empty secure string.
        field->FValue = NewSecureStringW(value ? value->Text() : QStringView());
        const QString type = StringOf(entry, "type");
        if (!type.isEmpty())
            field->FFieldType = FieldTypeFromCode(type);
        const QString designation = StringOf(entry, "designation");
        if (designation.compare(u"username", Qt::CaseInsensitive) == 0)
            field->FDesignation = dUserName;
        else if (designation.compare(u"password", Qt::CaseInsensitive) == 0)
            field->FDesignation = dPassword;
        m_fields.push_back(std::move(field));
    }
}

int TLmFields::IndexOf(TDesignation ADesignation) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i]->FDesignation == ADesignation)
            return int(i);
    return -1;
}

TLmField* TLmFields::GetItems(int index) const
{
    return index >= 0 && index < Count() ? m_fields[size_t(index)].get() : nullptr;
}

void TLmFields::SetItems(int index, std::unique_ptr<TLmField> field)
{
    // A bad index or a null field changes nothing. A successful call frees the old field, so
    // pointers to it from GetItems become invalid.
    if (index >= 0 && index < Count() && field)
        m_fields[size_t(index)] = std::move(field);
}

QStringView TLmFields::UserName() const
{
    // The view points into the field's own string and is valid only while that field stays in the
    // list unchanged.
    const TLmField* f = GetItems(IndexOf(dUserName));
    return f ? f->Value() : QStringView();
}

QStringView TLmFields::Password() const
{
    const TLmField* f = GetItems(IndexOf(dPassword));
    return f ? f->Value() : QStringView();
}

TLmElementInfo FormLocator(const TLmFormInfo& formInfo)
{
    TLmElementInfo info{QStringLiteral("form"), {}, {}};
    if (!formInfo.Id.isEmpty())
        info = {info.TagName, QStringLiteral("id"), formInfo.Id};
    else if (!formInfo.Name.isEmpty())
        info = {info.TagName, QStringLiteral("name"), formInfo.Name};
    else if (!formInfo.Action.isEmpty())
        info = {info.TagName, QStringLiteral("action"), formInfo.Action};
    return info;
}

} // namespace lm
