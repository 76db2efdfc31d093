/*
 * Keeps two copies of a login's form values in step, one in the item's details and one in their
 * "htmlForm" object, then saves the item.
 */
#include "agent/app/uLmHTML.h"

#include "foundation/uJSON.h"
#include "vault/uItems.h"

namespace lm {

TJSONObject* TLmHTML::GetHtmlForm(bool create)
{
    TJSONObject* details = m_item.GetDetails();
    if (!details)
        return nullptr;
    if (TJSONObject* form = ReadJSONObject(details, "htmlForm"))
        return form;
    if (!create)
        return nullptr;
    // The details take ownership of the new object, so it is read back from them.
    SetJSONValue(details, "htmlForm", std::make_unique<TJSONObject>(), false);
    return ReadJSONObject(details, "htmlForm");
}

void TLmHTML::SetMember(QByteArrayView key, QStringView value)
{
    if (!value.isEmpty()) {
        m_item.SetDetailWideValue(key, value);
        SetJSONWideString(GetHtmlForm(true), key, value, false);
    } else {
        m_item.DeleteDetailValue(key);
        // Nothing is created here, so removing a value does not leave an empty form behind.
        if (TJSONObject* form = GetHtmlForm(false))
            RemoveJSONMember(form, key);
    }
    m_item.Save();
}

} // namespace lm
