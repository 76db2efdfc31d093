// The built-in template of an item kind: a JSON resource of the program that lists the kind's
// sections and fields with their kinds, menus and display hints, titled through the kind's
// translation table.
#pragma once

#include "vault/uCustomTemplate.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

namespace lm {

class TJSONArray;
class TJSONObject;
class TLmResourceTemplate;
class TLmStrings;

class TdtField final : public TLmCustomField
{
  public:
    // `object` is borrowed from the template; nullptr for a field made in memory.
    TdtField(const TLmResourceTemplate& owner, const TJSONObject* object, QByteArray name = {},
             QString title = {}, int kind = fkNone);

    bool IsCopyable() const override;
    bool IsLink() const override;
    int Width() const override;
    QByteArray Name() const override;
    bool IsGuarded() const override;
    QString Title() const override;
    int Kind() const override;
    void SetTitle(const QString& title) override;
    bool GetMenuItems(QStringList* list, bool translate) const override;

  private:
    const TLmResourceTemplate& m_owner;
    const TJSONObject* m_object;
    QByteArray m_name;
    QString m_title;
    int m_kind;
};

class TdtFields final : public TLmCustomFields
{
  public:
    TdtFields(const TLmResourceTemplate& owner, const TJSONArray* fields);
    TLmCustomField* AddField(const QByteArray& name, const QString& title, int kind) override;

  private:
    const TLmResourceTemplate& m_owner;
};

class TdtSet final : public TLmCustomSection
{
  public:
    TdtSet(const TLmResourceTemplate& owner, const TJSONObject* object, QByteArray name = {},
           QString title = {});

    QByteArray Name() const override;
    QString Title() const override;
    bool IsDisclosed() const override;
    TLmCustomFields* Fields() override;

  private:
    const TLmResourceTemplate& m_owner;
    const TJSONObject* m_object;
    QByteArray m_name;
    QString m_title;
    std::unique_ptr<TdtFields> m_fields;
};

class TdtContents final : public TLmCustomSections
{
  public:
    TdtContents(const TLmResourceTemplate& owner, const TJSONArray* contents);
    TLmCustomSection* AddSection(const QByteArray& name, const QString& title) override;

  private:
    const TLmResourceTemplate& m_owner;
};

class TLmResourceTemplate final : public TLmCustomTemplate
{
  public:
    // An empty resource name gives a template without sections. Nothing is read until first use.
    TLmResourceTemplate(bool lmvault, QString resourceName, int kind);
    ~TLmResourceTemplate() override;

    TLmCustomSections* Sections() override;

    bool IsLmVault() const { return m_lmvault; }
    int Kind() const { return m_kind; }
    const QString& ResourceName() const { return m_resourceName; }
    // The kind's caption.
    QString GetCaption() const;
    // The wallet group of the kind; `text` stays as it was for a kind outside the groups.
    void GetGroupCaption(QString& text) const;

    // The translation of the key; empty without a table or a translation.
    QString Translate(QStringView key) const;
    bool HasTranslations() const;

  private:
    TLmStrings* Strings() const;

    bool m_lmvault;
    QString m_resourceName;
    int m_kind;
    std::unique_ptr<TJSONObject> m_json;
    std::unique_ptr<TdtContents> m_sections;
    mutable std::unique_ptr<TLmStrings> m_strings;
    mutable bool m_stringsOpened = false;
};

// The templates the add-item dialog offers.
class TResourceTemplates
{
  public:
    void Add(std::unique_ptr<TLmResourceTemplate> item) { m_items.push_back(std::move(item)); }
    qsizetype Count() const { return qsizetype(m_items.size()); }
    TLmResourceTemplate* GetTemplate(qsizetype index) const { return m_items.at(size_t(index)).get(); }

  private:
    std::vector<std::unique_ptr<TLmResourceTemplate>> m_items;
};

// The JSON text of a built-in template resource, its name compared without regard to case;
// empty when there is none.
QByteArray ReadTemplateResource(QStringView name);
// Whether the kind has a built-in template in the format (lmvault's newer ones or the older
// ones), and the resource's name (empty for the older login template, which has no sections).
bool HasResourceTemplate(bool lmvault, int kind, QString* resourceName = nullptr);
// The kind's built-in template; nullptr when the format has none for it.
std::unique_ptr<TLmResourceTemplate> CreateResourceTemplate(bool lmvault, int kind);

} // namespace lm
