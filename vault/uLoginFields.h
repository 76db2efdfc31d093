// A login's web-form fields (the details array "fields") and its earlier passwords (the array
// "passwordHistory"), as lists the editors change and write back whole. The field classes
// live in namespace webform, apart from the template field classes of the same names.
#pragma once

#include "foundation/uConstants.h"
#include "foundation/uDates.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uSecureString.h"

#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace lm {

class TJSONArray;
class TJSONObject;
class TLmItem;
class TLmLogin;

namespace webform {

// One input of the web form.
class TLmField
{
  public:
    bool Modified() const { return m_modified; }
    bool Deleted() const { return m_deleted; }
    const QString& Id() const { return m_id; }
    const QString& Name() const { return m_name; }
    // Never nil.
    const ISecureStringW& Value() const { return m_value; }
    TLmFieldType FieldType() const { return m_type; }
    TDesignation Designation() const { return m_designation; }

    // Each marks the field modified when the value changes.
    void SetFieldType(TLmFieldType type);
    void SetDesignation(TDesignation designation);
    void SetName(const QString& name);
    void SetValue(QStringView value);
    void SetDeleted(bool deleted);

    // The id, or the name when the id is empty.
    QString GetIdOrName() const;
    bool IsPassword() const { return m_type == ftPassword || m_designation == dPassword; }

  private:
    friend class TLmFields;

    bool m_modified = false;
    bool m_deleted = false;
    QString m_id;
    QString m_name;
    ISecureStringW m_value = NewSecureStringW(QStringView());
    TLmFieldType m_type = ftUnknown;
    TDesignation m_designation = dNone;
};

// The login's fields. Look-ups skip deleted fields and give -1 for none.
class TLmFields
{
  public:
    explicit TLmFields(TLmLogin& login) : m_login(login) {}

    int Count() const { return int(m_fields.size()); }
    TLmField* GetField(int index) const { return m_fields.at(size_t(index)).get(); }

    int IndexOfType(TLmFieldType type) const;
    int IndexOfDesignation(TDesignation designation) const;
    int IndexOfUserName() const { return IndexOfDesignation(dUserName); }
    // The designated password field, else the first field of type password.
    int IndexOfPassword() const;

    QString GetUserName() const;
    ISecureStringW GetPassword() const;
    // Append a field when there is none to hold the value.
    void SetUserName(QStringView userName);
    void SetPassword(QStringView password);

    TLmField* AddField(bool modified);
    // Deleted fields count too.
    bool IsModified() const;

    void Load();
    // Writes the live fields when any field was changed, with the login's user-name summary
    // and password strength, in one save.
    void Save();
    // The default user-name and password pair.
    void ResetToDefault(bool save);
    void Assign(const TLmImportFields& fields);

    // The stored form of a field list.
    static std::unique_ptr<TJSONArray> FieldsToJSON(const std::vector<const TLmField*>& fields);
    // The stored form of an imported record's fields, as Assign stores them.
    static std::unique_ptr<TJSONArray> ImportFieldsToJSON(const TLmImportFields& fields);

  private:
    void StoreSummary(const QString& userName, const ISecureStringW& password);

    TLmLogin& m_login;
    std::vector<std::unique_ptr<TLmField>> m_fields;
};

} // namespace webform

// A new login as an imported record makes it: the details that Assign and SetNotes leave on a
// login with none, and, `withStrength`, the strength of its password.
struct TLmImportedDetails
{
    ISecureStringA Details;
    std::optional<int> Strength;
};
TLmImportedDetails ImportedLoginDetails(const TLmImportFields& fields, const QString& notes,
                                        bool withStrength);

// One earlier password of an item.
struct TLmHistoryItem
{
    qint64 UnixTime = 0;
    // The same moment as a local date-time.
    TDateTime Time = 0;
    ISecureStringW Value;
};

// The item's earlier passwords. Add and Delete change the details and save; Load shows them.
class TLmHistory
{
  public:
    explicit TLmHistory(TLmItem& item) : m_item(item) {}

    int Count() const { return int(m_entries.size()); }
    const TLmHistoryItem& GetEntry(int index) const { return m_entries.at(size_t(index)); }

    void Load();
    // An empty password adds nothing.
    void Add(QByteArrayView utf8Password, qint64 unixTime);
    // False when there is no entry at the index.
    bool Delete(int index);

  private:
    TLmItem& m_item;
    std::vector<TLmHistoryItem> m_entries;
};

} // namespace lm
