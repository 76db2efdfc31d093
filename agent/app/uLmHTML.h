// The web-form identity a login keeps in its details: the top-level "htmlID", "htmlName",
// "htmlMethod" and "htmlAction", mirrored in the "htmlForm" object.
#pragma once

#include <QByteArrayView>
#include <QStringView>

namespace lm {

class TJSONObject;
class TLmItem;

class TLmHTML
{
  public:
    // The item is not owned.
    explicit TLmHTML(TLmItem& item) : m_item(item) {}

    // The details' "htmlForm", made empty when missing and `create` is set; nullptr otherwise.
    TJSONObject* GetHtmlForm(bool create);
    // Each saves the item; an empty value removes the member.
    void SetHtmlID(QStringView value) { SetMember("htmlID", value); }
    void SetHtmlName(QStringView value) { SetMember("htmlName", value); }
    void SetHtmlMethod(QStringView value) { SetMember("htmlMethod", value); }
    void SetHtmlAction(QStringView value) { SetMember("htmlAction", value); }

  private:
    void SetMember(QByteArrayView key, QStringView value);

    TLmItem& m_item;
};

} // namespace lm
