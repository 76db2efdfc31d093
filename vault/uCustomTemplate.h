// The template model that item editors, the identity item and the search walk: sections of
// fields with their kinds and behaviour, whether the template comes from the program's built-in
// resources or from an item's own details.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <vector>

namespace lm {

class TJSONObject;

// Field kinds 1 to 15; 0 is "no kind".
enum TLmFieldKind : int {
    fkNone = 0,
    fkString = 1,
    fkConcealed = 2,
    fkMenu = 3,
    fkDate = 4,
    fkExpiration = 5,
    fkCountry = 6,
    fkPhone = 7,
    fkCCType = 8,
    fkMonthYear = 9,
    fkURL = 10,
    fkGender = 11,
    fkAddress = 12,
    fkEmail = 13,
    fkTOTP = 14,
    fkUnused = 15,
};

// The kind of a kind name as templates and items store it (ASCII case ignored): an empty name
// is fkNone, an unknown one fkString.
int FieldKindFromName(QByteArrayView name);
// The kind of the member `name` of a field object; fkString when the member is missing.
int ReadFieldKind(const TJSONObject* field, QByteArrayView name);
// The name a new field of the kind is written with ("monthYear" for an expiration, "concealed"
// for a one-time password); empty for 15 and for numbers outside 1 to 15.
QByteArray FieldKindName(int kind);
// A one-time-password field: its name begins with "TOTP_" in any ASCII case.
bool IsTOTPName(QByteArrayView name);

// A section as the section writers of the vault formats take it.
struct TLmSectionInfo
{
    QByteArray Name;
    QString Title;
};

class TLmCustomField
{
  public:
    virtual ~TLmCustomField() = default;

    // Offered for copying: one of the fixed copyable names, or a field the user added.
    virtual bool IsCopyable() const;
    virtual bool IsLink() const = 0;
    // Preferred box width; 0 for the default.
    virtual int Width() const = 0;
    virtual QByteArray Name() const = 0;
    virtual bool IsGuarded() const = 0;
    virtual QString Title() const = 0;
    virtual int Kind() const = 0;
    virtual void SetTitle(const QString& title) = 0;
    // Fills `list` with the field's menu entries, translated when asked; false without a list.
    virtual bool GetMenuItems(QStringList* list, bool translate) const = 0;

    bool IsTOTP() const;
    // The name is an identifier the user added, or a one-time password.
    bool IsCustomOrTOTP() const;
    // The editor offers the password generator.
    bool NameHasPassword() const;
    bool IsConcealed() const;
    // Shown in a multi-line box.
    bool IsRegCode() const;
};

class TLmCustomFields
{
  public:
    virtual ~TLmCustomFields() = default;

    // A field that exists only in memory; nullptr when the list cannot add one.
    virtual TLmCustomField* AddField(const QByteArray& name, const QString& title, int kind);

    qsizetype Count() const { return qsizetype(m_items.size()); }
    TLmCustomField* GetField(qsizetype index) const { return m_items.at(size_t(index)).get(); }
    // The editors' changes to a template in memory; false for an index outside the list.
    bool Delete(qsizetype index);
    bool Exchange(qsizetype a, qsizetype b);

  protected:
    TLmCustomField* Append(std::unique_ptr<TLmCustomField> field);

  private:
    std::vector<std::unique_ptr<TLmCustomField>> m_items;
};

class TLmCustomSection
{
  public:
    virtual ~TLmCustomSection() = default;

    virtual QByteArray Name() const = 0;
    virtual QString Title() const = 0;
    virtual bool IsDisclosed() const = 0;
    // nullptr when the section has no fields list.
    virtual TLmCustomFields* Fields() = 0;

    TLmSectionInfo GetInfo() const { return {Name(), Title()}; }
};

class TLmCustomSections
{
  public:
    virtual ~TLmCustomSections() = default;

    // A section that exists only in memory; nullptr when the list cannot add one.
    virtual TLmCustomSection* AddSection(const QByteArray& name, const QString& title);

    qsizetype Count() const { return qsizetype(m_items.size()); }
    TLmCustomSection* GetSection(qsizetype index) const { return m_items.at(size_t(index)).get(); }
    // Frees the section; false for an index outside the list.
    bool Delete(qsizetype index);

  protected:
    TLmCustomSection* Append(std::unique_ptr<TLmCustomSection> section);

  private:
    std::vector<std::unique_ptr<TLmCustomSection>> m_items;
};

class TLmCustomTemplate
{
  public:
    virtual ~TLmCustomTemplate() = default;

    virtual TLmCustomSections* Sections() = 0;

    // The first section of that name (ASCII case ignored); nullptr when none.
    TLmCustomSection* FindSection(QByteArrayView name);
    // The first field of that name in any section, in order; nullptr when none.
    TLmCustomField* FindField(QByteArrayView name);
    // nullptr for a nil section or when it has no such field.
    static TLmCustomField* FindFieldInSection(TLmCustomSection* section, QByteArrayView name);
};

} // namespace lm
