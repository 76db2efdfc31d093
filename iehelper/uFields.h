// The saved web-form fields of a login as the fill engine reads them from the fill data, and the
// container that a page form stands for.
#pragma once

#include "foundation/uConstants.h"
#include "foundation/uSecureString.h"
#include "iehelper/uDOM.h"

#include <QString>

#include <memory>
#include <vector>

namespace lm {

class TLmField
{
  public:
    QString FID;
    QString FName;
    // The saved value, a password among them; the page gets a copy when it is written.
    ISecureStringW FValue;
    TLmFieldType FFieldType = ftUnknown;
    TDesignation FDesignation = dNone;

    // The id, else the name.
    QString GetID() const { return FID.isEmpty() ? FName : FID; }
    QStringView Value() const { return FValue ? FValue->View() : QStringView(); }
};

class TLmFields
{
  public:
    // Replaces the list with the "fields" of the fill data; text that is no object gives none.
    void Load(const ISecureStringA& text);
    // The first field with the designation; -1 when none.
    int IndexOf(TDesignation ADesignation) const;
    TLmField* GetItems(int index) const;
    void SetItems(int index, std::unique_ptr<TLmField> field);
    void Add(std::unique_ptr<TLmField> field) { m_fields.push_back(std::move(field)); }
    int Count() const { return int(m_fields.size()); }
    // The values of the fields designated user name and password; empty when none.
    QStringView UserName() const;
    QStringView Password() const;

  private:
    std::vector<std::unique_ptr<TLmField>> m_fields;
};

// Tag "form" with the first of its id, name or action that is set; only the tag when none is.
TLmElementInfo FormLocator(const TLmFormInfo& formInfo);

} // namespace lm
