/*
 * Moves a login's form fields and an item's earlier passwords between the JSON details and
 * in-memory lists. Load rebuilds a list from the stored array. Field edits touch the list and mark
 * fields as modified, and Save then writes the live fields back as one new array. Imported records
 * go the other way round: their array is stored first and the list is read back from it. Each
 * write of edited or imported fields also refreshes the login's user-name summary and password
 * strength. History changes go straight to the stored array, so its list shows them after the next
 * Load.
 */
#include "vault/uLoginFields.h"

#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "vault/uItems.h"
#include "vault/uPasswordStrength.h"

#include <QDateTime>

#include <array>

namespace lm {

namespace {

// The position in this table is the numeric value of TDesignation: Load casts the index to the
// enum and FieldsToJSON indexes with the enum. Import records use the same numbers, 1 for the user
// name and 2 for the password. Reordering the names would change the meaning of stored fields.
constexpr std::array<const char*, 3> kDesignations = {"none", "username", "password"};

void AddString(TJSONObject& object, QByteArrayView name, QStringView value)
{
    object.AddPair(std::make_unique<TJSONPair>(name, true, value));
}

ISecureStringW ReadSecret(const TJSONObject* object, QByteArrayView name)
{
    QString text = ReadJSONWideString(object, name);
    return NewSecureStringW(text);
}

// The scorer works on bytes, so the password is turned into UTF-8 first. Nil and empty passwords
// give 0 without reaching the scorer.
int StrengthOf(const ISecureStringW& password)
{
    const ISecureStringA utf8 = SecureStringWToA(password);
    return utf8 && utf8->Length() > 0 ? GetPasswordStrength(utf8->Text().view()) : 0;
}

QString ImportedUserName(const TLmImportFields& fields)
{
    const int user = FindImportFieldByDesignation(fields, 1);
    return user >= 0 ? fields[user].Value : QString();
}

// A record without a password field gives an empty secure string, not nil.
ISecureStringW ImportedPassword(const TLmImportFields& fields)
{
    const int pass = FindImportFieldByDesignation(fields, 2);
    return NewSecureStringW(pass >= 0 ? QStringView(fields[pass].Value) : QStringView());
}

} // namespace

namespace webform {

// ---- TLmField ----

void TLmField::SetFieldType(TLmFieldType type)
{
    // The flag is raised on a real change alone, as in the other setters, so an editor may write
    // back every value it shows without causing a save. Setting the old value again does not lower
    // the flag.
    if (type != m_type) {
        m_type = type;
        m_modified = true;
    }
}

void TLmField::SetDesignation(TDesignation designation)
{
    if (designation != m_designation) {
        m_designation = designation;
        m_modified = true;
    }
}

void TLmField::SetName(const QString& name)
{
    if (name != m_name) {
        m_name = name;
        m_modified = true;
    }
}

void TLmField::SetValue(QStringView value)
{
    if (value != m_value->View()) {
        m_value = NewSecureStringW(value);
        m_modified = true;
    }
}

void TLmField::SetDeleted(bool deleted)
{
    if (deleted != m_deleted) {
        m_deleted = deleted;
        m_modified = true;
    }
}

// FieldsToJSON writes this as "id", so a field that was added without an id is stored under its
// name.
QString TLmField::GetIdOrName() const
{
    return m_id.isEmpty() ? m_name : m_id;
}

// ---- TLmFields ----

int TLmFields::IndexOfType(TLmFieldType type) const
{
    // The result counts deleted fields too, because it is a position in the whole list and goes
    // straight to GetField. With a deleted field at 0 and a match at 1, the answer is 1.
    for (int i = 0; i < Count(); ++i)
        if (!m_fields[size_t(i)]->Deleted() && m_fields[size_t(i)]->FieldType() == type)
            return i;
    return -1;
}

int TLmFields::IndexOfDesignation(TDesignation designation) const
{
    for (int i = 0; i < Count(); ++i)
        if (!m_fields[size_t(i)]->Deleted() && m_fields[size_t(i)]->Designation() == designation)
            return i;
    return -1;
}

int TLmFields::IndexOfPassword() const
{
    const int designated = IndexOfDesignation(dPassword);
    return designated >= 0 ? designated : IndexOfType(ftPassword);
}

QString TLmFields::GetUserName() const
{
    const int index = IndexOfUserName();
    return index >= 0 ? GetField(index)->Value()->Text() : QString();
}

ISecureStringW TLmFields::GetPassword() const
{
    const int index = IndexOfPassword();
    return index >= 0 ? GetField(index)->Value() : NewSecureStringW(QStringView());
}

// Looks by designation alone, with no fallback to a field type. A field added here keeps the type
// ftUnknown.
void TLmFields::SetUserName(QStringView userName)
{
    const int index = IndexOfUserName();
    if (index >= 0) {
        GetField(index)->SetValue(userName);
        return;
    }
    TLmField* field = AddField(true);
    field->SetDesignation(dUserName);
    field->SetValue(userName);
}

void TLmFields::SetPassword(QStringView password)
{
    // This may find a field by its type when none is designated. The designation set at the end
    // then marks it, so later look-ups find that same field first. A designated field of another
    // type keeps its type.
    const int index = IndexOfPassword();
    TLmField* field = index >= 0 ? GetField(index) : nullptr;
    if (!field) {
        field = AddField(true);
        field->SetFieldType(ftPassword);
    }
    field->SetValue(password);
    field->SetDesignation(dPassword);
}

// The list owns the field. The returned pointer survives further additions, since the vector holds
// pointers, but it dangles once Load, ResetToDefault or Assign clears the list.
TLmField* TLmFields::AddField(bool modified)
{
    m_fields.push_back(std::make_unique<TLmField>());
    m_fields.back()->m_modified = modified;
    return m_fields.back().get();
}

// A field marked deleted must count here, or removing a field would never reach the stored array.
bool TLmFields::IsModified() const
{
    for (const auto& field : m_fields)
        if (field->Modified())
            return true;
    return false;
}

// Drops unsaved edits. With no "fields" array the list stays empty.
void TLmFields::Load()
{
    m_fields.clear();
    const TJSONArray* array = nullptr;
    if (!GetJSONArray(static_cast<const TJSONObject*>(m_login.GetDetails()), "fields", array))
        return;
    for (qsizetype i = 0; i < array->Count(); ++i) {
        const TJSONObject* object = nullptr;
        if (!GetJSONArrayObject(array, i, object))
            continue;
        // The members are set directly and not through the setters, so a freshly loaded field
        // counts as unmodified and a Save straight afterwards writes nothing.
        TLmField* field = AddField(false);
        field->m_id = ReadJSONWideString(object, "id");
        field->m_name = ReadJSONWideString(object, "name");
        field->m_value = ReadSecret(object, "value");
        QString text;
        if (GetJSONWideString(object, "type", text))
            field->m_type = FieldTypeFromCode(text);
        // Case is ignored, so "Username" matches index 1 and becomes dUserName. A missing or
        // unknown text leaves the default dNone.
        if (GetJSONWideString(object, "designation", text))
            for (size_t d = 0; d < kDesignations.size(); ++d)
                if (text.compare(QLatin1String(kDesignations[d]), Qt::CaseInsensitive) == 0) {
                    field->m_designation = TDesignation(d);
                    break;
                }
    }
}

// Keeps the order given and writes every field it gets; leaving out deleted ones is the caller's
// task. A designation of dNone is not written, and Load restores it as the default.
std::unique_ptr<TJSONArray> TLmFields::FieldsToJSON(const std::vector<const TLmField*>& fields)
{
    auto array = std::make_unique<TJSONArray>();
    for (const TLmField* field : fields) {
        auto object = std::make_unique<TJSONObject>();
        AddString(*object, "type", FieldTypeCode(field->FieldType()));
        AddString(*object, "id", field->GetIdOrName());
        AddString(*object, "name", field->Name());
        AddString(*object, "value", field->Value()->View());
        if (field->Designation() != dNone)
            AddString(*object, "designation",
                      QString::fromLatin1(kDesignations[size_t(field->Designation())]));
        array->Add(std::move(object));
    }
    return array;
}

void TLmFields::StoreSummary(const QString& userName, const ISecureStringW& password)
{
    m_login.SetUserNameInfo(userName);
    m_login.SetPasswordStrength(StrengthOf(password));
}

void TLmFields::Save()
{
    if (!IsModified())
        return;
    std::vector<const TLmField*> live;
    for (const auto& field : m_fields)
        if (!field->Deleted())
            live.push_back(field.get());
    // Both values come from look-ups that skip deleted fields, so the summary agrees with the
    // array written below.
    const QString userName = GetUserName();
    const ISecureStringW password = GetPassword();
    // Without details that can be changed there is nowhere to put the fields, so just the summary
    // and strength are set.
    if (!m_login.DetailsForChange()) {
        StoreSummary(userName, password);
        return;
    }
    // The summary and strength go into the same write as the fields, so neither is left
    // behind in a cache that the next save bracket would drop.
    m_login.Modify([&] {
        m_login.SetDetailJSONValue("fields", FieldsToJSON(live));
        StoreSummary(userName, password);
    });
}

// Stores the pair first and then loads it, so the list has the same content as the details. With
// `save` false the details are changed but not saved here. If the pair can't be stored, the list
// is left empty.
void TLmFields::ResetToDefault(bool save)
{
    m_fields.clear();
    TLmField user, pass;
    user.m_type = ftText;
    user.m_name = QStringLiteral("username");
    user.m_designation = dUserName;
    pass.m_type = ftPassword;
    pass.m_name = QStringLiteral("password");
    pass.m_designation = dPassword;
    // The two fields live on the stack, which is enough because FieldsToJSON reads them during the
    // call and keeps no pointer. As their ids are empty, it writes the names "username" and
    // "password" as ids, and the loop below takes these out again.
    std::unique_ptr<TJSONArray> pair = FieldsToJSON({&user, &pass});
    // The default pair carries no "id".
    for (qsizetype i = 0; i < pair->Count(); ++i)
        RemoveJSONMember(static_cast<TJSONObject*>(pair->ElementAt(i)), "id");
    if (!m_login.SetDetailJSONValue("fields", std::move(pair)))
        return;
    if (save)
        m_login.Save();
    Load();
}

std::unique_ptr<TJSONArray> TLmFields::ImportFieldsToJSON(const TLmImportFields& fields)
{
    // A record whose values are all empty gives an empty array, even when its fields have names.
    // One filled value is enough to keep all the fields, the empty ones included.
    bool anyValue = false;
    for (const TLmImportField& field : fields)
        anyValue = anyValue || !field.Value.isEmpty();
    auto array = std::make_unique<TJSONArray>();
    if (anyValue)
        for (const TLmImportField& field : fields) {
            auto object = std::make_unique<TJSONObject>();
            const char* type = field.Designation == 1 ? "T" : field.Designation == 2 ? "P" : "";
            AddString(*object, "type", QString::fromLatin1(type));
            AddString(*object, "name", field.Name);
            AddString(*object, "value", field.Value);
            // Designation 0 writes no member, 1 and 2 write their table name, and a higher number
            // writes "none". A field with designation 3 thus gets an empty type and "none", which
            // Load reads as dNone.
            if (field.Designation != 0)
                AddString(
                    *object, "designation",
                    QString::fromLatin1(field.Designation <= 2 ? kDesignations[field.Designation] : "none"));
            array->Add(std::move(object));
        }
    return array;
}

void TLmFields::Assign(const TLmImportFields& fields)
{
    m_fields.clear();
    // The array, user name and password are all taken from the import record, since the list has
    // just been cleared and the usual look-ups would find nothing.
    std::unique_ptr<TJSONArray> array = ImportFieldsToJSON(fields);
    const QString userName = ImportedUserName(fields);
    const ISecureStringW password = ImportedPassword(fields);
    if (!m_login.DetailsForChange()) {
        StoreSummary(userName, password);
        return;
    }
    // The array is moved into the details, so this function can do its work just once. It refers
    // to locals, so it must run before Assign returns.
    m_login.Modify([&] {
        m_login.SetDetailJSONValue("fields", std::move(array));
        StoreSummary(userName, password);
    });
    Load();
}

} // namespace webform

// Shares ImportFieldsToJSON and StrengthOf with Assign, so both ways of importing give the same
// fields and score. Strength stays unset without `withStrength`, which differs from a computed 0.
TLmImportedDetails ImportedLoginDetails(const TLmImportFields& fields, const QString& notes,
                                        bool withStrength)
{
    TJSONObject details;
    SetJSONValue(&details, "fields", webform::TLmFields::ImportFieldsToJSON(fields), true);
    if (!notes.isEmpty())
        SetJSONWideString(&details, "notesPlain", notes, true);
    QByteArray text = JSONToText(&details);
    TLmImportedDetails made{NewSecureStringA(QByteArrayView(text)), std::nullopt};
    if (withStrength)
        made.Strength = StrengthOf(ImportedPassword(fields));
    // The JSON text holds the password in the clear, so it is zeroed once the secure string has
    // been made from it.
    SecureZero(text.data(), size_t(text.size()));
    return made;
}

// ---- TLmHistory ----

void TLmHistory::Load()
{
    m_entries.clear();
    const TJSONArray* array = nullptr;
    if (!GetJSONArray(static_cast<const TJSONObject*>(m_item.GetDetails()), "passwordHistory", array))
        return;
    for (qsizetype i = 0; i < array->Count(); ++i) {
        const TJSONObject* object = nullptr;
        if (!GetJSONArrayObject(array, i, object))
            continue;
        TLmHistoryItem entry;
        entry.Value = ReadSecret(object, "value");
        qint64 time = 0;
        // An entry without a readable time is still listed, with 0 in both time members.
        if (GetJSONInt64(object, "time", time, 0)) {
            entry.UnixTime = time;
            entry.Time = QDateTimeToDateTime(QDateTime::fromSecsSinceEpoch(time).toLocalTime());
        }
        m_entries.push_back(std::move(entry));
    }
}

void TLmHistory::Add(QByteArrayView utf8Password, qint64 unixTime)
{
    if (utf8Password.isEmpty())
        return;
    TJSONObject* details = m_item.DetailsForChange();
    if (!details)
        return;
    auto entry = std::make_unique<TJSONObject>();
    entry->AddPair(TJSONPair::CreateNamed("value", true, std::make_unique<TJSONString>(utf8Password, true)));
    // Sixty-four bits, so that passwords replaced after 2038 keep their times.
    entry->AddPair(TJSONPair::CreateNamed("time", false, std::make_unique<TJSONNumber>(unixTime)));
    // New entries go to the end of the array, so the order is that of the calls. The array is
    // created with the first entry.
    m_item.Modify([&] {
        TJSONArray* history = nullptr;
        if (GetJSONArray(details, "passwordHistory", history)) {
            history->Add(std::move(entry));
        } else {
            auto array = std::make_unique<TJSONArray>();
            array->Add(std::move(entry));
            m_item.SetDetailJSONValue("passwordHistory", std::move(array));
        }
    });
}

bool TLmHistory::Delete(int index)
{
    // The index is checked against the stored array and not the loaded list, so no Load is needed
    // before. The test order matters: `history` is set only once GetJSONArray has succeeded.
    TJSONObject* details = m_item.DetailsForChange();
    TJSONArray* history = nullptr;
    if (!details || !GetJSONArray(details, "passwordHistory", history) || index < 0 ||
        index >= history->Count())
        return false;
    m_item.Modify([&] { history->Extract(index); });
    return true;
}

} // namespace lm
