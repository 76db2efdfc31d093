// The form-field heuristics: which inputs of a captured form hold the user name and the password,
// when the browser's own analysis of the form is missing.
#pragma once

#include "foundation/uConstants.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace lm {

// One input of a captured form, in page order.
struct TLmFormField
{
    QString Name;
    QString Value;
    TLmFieldType Kind = ftUnknown;
};

using TLmFormFields = std::vector<TLmFormField>;

// The kind of a page's type code: "RNG" (any case) is text, otherwise the first character as
// written decides.
TLmFieldType FieldKindOfType(QStringView code);
// The filled password field the form most likely keeps the password in; -1 when none.
int FindFormPasswordField(const TLmFormFields& fields);
// Whether the field at the index looks like part of the login; false outside the list.
bool IsLoginField(const TLmFormFields& fields, int index);
int FindFormUsernameField(const TLmFormFields& fields);
// False for an empty value and for one made only of masking characters ("*", U+2022).
bool IsRealPassword(QStringView value);
QString FirstRealPasswordValue(const TLmFormFields& fields);
int FindLastRealPasswordField(const TLmFormFields& fields);
QString LastRealPasswordValue(const TLmFormFields& fields);
// The "ID", "NAME", "METHOD" and "ACTION" lines of name=value text.
TLmFormInfo ParseFormInfo(QStringView text);

} // namespace lm
