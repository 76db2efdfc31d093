// The template of one item, read from the "sections" of its own details; how each field behaves
// (link, width, menus, copying) comes from the same-named field of the kind's built-in template.
#pragma once

#include "foundation/uSecureString.h"
#include "vault/uCustomTemplate.h"

#include <memory>

namespace lm {

class TJSONArray;
class TJSONObject;
class TKeychainFormat;
class TLmItemTemplate;

class TLmField final : public TLmCustomField
{
  public:
    // `object` is borrowed from the details; nullptr for a field made in memory.
    TLmField(TLmItemTemplate& owner, TJSONObject* object, QByteArray name = {}, QString title = {},
             int kind = fkNone);

    bool IsCopyable() const override;
    bool IsLink() const override;
    int Width() const override;
    QByteArray Name() const override;
    bool IsGuarded() const override;
    QString Title() const override;
    int Kind() const override;
    // Also renames the field in the details.
    void SetTitle(const QString& title) override;
    bool GetMenuItems(QStringList* list, bool translate) const override;

  private:
    TLmCustomField* BuiltIn() const;

    TLmItemTemplate& m_owner;
    TJSONObject* m_object;
    QByteArray m_name;
    QString m_title;
    int m_kind;
};

class TLmFields final : public TLmCustomFields
{
  public:
    TLmFields(TLmItemTemplate& owner, TJSONArray* fields);
    TLmCustomField* AddField(const QByteArray& name, const QString& title, int kind) override;

  private:
    TLmItemTemplate& m_owner;
};

class TLmSection final : public TLmCustomSection
{
  public:
    TLmSection(TLmItemTemplate& owner, TJSONObject* object, QByteArray name = {}, QString title = {});

    QByteArray Name() const override;
    QString Title() const override;
    bool IsDisclosed() const override { return true; }
    TLmCustomFields* Fields() override;

  private:
    TLmItemTemplate& m_owner;
    TJSONObject* m_object;
    QByteArray m_name;
    QString m_title;
    std::unique_ptr<TLmFields> m_fields;
};

class TLmSections final : public TLmCustomSections
{
  public:
    TLmSections(TLmItemTemplate& owner, TJSONArray* sections);
    TLmCustomSection* AddSection(const QByteArray& name, const QString& title) override;

  private:
    TLmItemTemplate& m_owner;
};

class TLmItemTemplate final : public TLmCustomTemplate
{
  public:
    // Keeps its own parsed copy of the details; the format (not owned) gives the built-in
    // template and may be nullptr.
    TLmItemTemplate(TKeychainFormat* format, const ISecureStringA& details, int kind);
    ~TLmItemTemplate() override;

    TLmCustomSections* Sections() override;

    int Kind() const { return m_kind; }
    // The kind's built-in template, made once; nullptr when the kind has none.
    TLmCustomTemplate* BuiltIn();

  private:
    std::unique_ptr<TLmSections> m_sections;
    int m_kind;
    std::unique_ptr<TJSONObject> m_details;
    TKeychainFormat* m_format;
    std::unique_ptr<TLmCustomTemplate> m_builtIn;
    bool m_builtInMade = false;
};

// Some section of the details has a field.
bool DetailsHaveSectionFields(const ISecureStringA& details);

} // namespace lm
