/*
 * Picks the username and password out of a web form's list of fields, and parses the form's own
 * details from text. The choices rest on three things: a field's kind, whether it is filled, and
 * what its name looks like. Empty fields are never chosen. The finders return an index into the
 * caller's list, or -1, and the value functions turn that into text.
 */
#include "foundation/uFormFields.h"

#include <QStringList>

namespace lm {
namespace {

bool IsFilled(const TLmFormField& field)
{
    return !field.Value.isEmpty();
}

bool IsFilledPassword(const TLmFormField& field)
{
    return field.Kind == ftPassword && IsFilled(field);
}

bool IsFilledText(const TLmFormField& field)
{
    return field.Kind == ftText && IsFilled(field);
}

// "Passwd" and "new_password" match, "mypass" does not: the short form counts only at the start.
bool IsPasswordLikeName(const QString& name)
{
    const QString lower = name.toLower();
    return lower.startsWith(u"pass") || lower.contains(u"password");
}

bool IsUsernameLikeName(const QString& name)
{
    const QString lower = name.toLower();
    return lower.startsWith(u"user") || lower.contains(u"username");
}

int FirstFilledPassword(const TLmFormFields& fields)
{
    for (int i = 0; i < int(fields.size()); ++i)
        if (IsFilledPassword(fields[i]))
            return i;
    return -1;
}

// Only the -1 of the finders is handled; any other index must lie within the list.
QString ValueAt(const TLmFormFields& fields, int index)
{
    return index >= 0 ? fields[index].Value : QString();
}

} // namespace

TLmFieldType FieldKindOfType(QStringView code)
{
    if (code.isEmpty())
        return ftUnknown;
    // Must come before the switch, which would take "RNG" for a radio button by its first letter.
    if (code.compare(u"RNG", Qt::CaseInsensitive) == 0)
        return ftText;
    switch (code.front().unicode()) {
    case 'A':
        return ftTextArea;
    case 'B':
        return ftButton;
    case 'C':
        return ftCheckBox;
    case 'E':
    case 'I':
    case 'N':
    case 'T':
    case 'U':
        return ftText;
    case 'P':
        return ftPassword;
    case 'R':
        return ftRadio;
    case 'S':
        return ftSelect;
    default:
        return ftUnknown;
    }
}

// The first filled password field, unless a later one also has a password-like name: with "pin"
// then "password", both filled, the second is chosen.
int FindFormPasswordField(const TLmFormFields& fields)
{
    const int first = FirstFilledPassword(fields);
    if (first < 0)
        return -1;
    for (int i = first + 1; i < int(fields.size()); ++i)
        if (IsFilledPassword(fields[i]) && IsPasswordLikeName(fields[i].Name))
            return i;
    return first;
}

bool IsLoginField(const TLmFormFields& fields, int index)
{
    if (index < 0 || index >= int(fields.size()))
        return false;
    const TLmFormField& field = fields[index];
    if (IsFilledPassword(field)) {
        if (IsPasswordLikeName(field.Name))
            return true;
        // A password field with another sort of name counts only while no other filled one has a
        // password-like name.
        for (int i = 0; i < int(fields.size()); ++i)
            if (i != index && IsFilledPassword(fields[i]) && IsPasswordLikeName(fields[i].Name))
                return false;
        return true;
    }
    if (IsFilledText(field)) {
        // The nearest filled text or password field after this one decides, and empty fields or
        // other kinds are passed over. With "email", "captcha" and a password all filled,
        // "captcha" is the login field and "email" is not. The name matters only when neither kind
        // follows.
        for (int i = index + 1; i < int(fields.size()); ++i) {
            if (IsFilledPassword(fields[i]))
                return true;
            if (IsFilledText(fields[i]))
                return false;
        }
        return IsUsernameLikeName(field.Name);
    }
    return false;
}

int FindFormUsernameField(const TLmFormFields& fields)
{
    for (int i = 0; i < int(fields.size()); ++i)
        if (fields[i].Kind != ftPassword && IsLoginField(fields, i))
            return i;
    // A filled text field right before the password would have matched above, so this step adds
    // the case of a filled password field standing there. With no password field, or one at index
    // 0, `before` is negative and nothing is found.
    const int before = FindFormPasswordField(fields) - 1;
    if (before >= 0 && IsFilled(fields[before]) &&
        (fields[before].Kind == ftText || fields[before].Kind == ftPassword))
        return before;
    return -1;
}

// False for an empty value or one made up only of asterisks and bullets (U+2022), as a masked
// display shows; a single other character makes it real.
bool IsRealPassword(QStringView value)
{
    for (const QChar c : value)
        if (c != u'*' && c != QChar(0x2022))
            return true;
    return false;
}

QString FirstRealPasswordValue(const TLmFormFields& fields)
{
    for (const TLmFormField& field : fields)
        if (IsFilledPassword(field) && IsRealPassword(field.Value))
            return field.Value;
    // With no real password the chosen field's value is returned even if it is only a mask, or an
    // empty text when there is no such field.
    return ValueAt(fields, FindFormPasswordField(fields));
}

// Searches from the end, so that of several real passwords the last wins; without one it falls
// back to FindFormPasswordField, whose field may hold a mask.
int FindLastRealPasswordField(const TLmFormFields& fields)
{
    for (int i = int(fields.size()) - 1; i >= 0; --i)
        if (IsFilledPassword(fields[i]) && IsRealPassword(fields[i].Value))
            return i;
    return FindFormPasswordField(fields);
}

QString LastRealPasswordValue(const TLmFormFields& fields)
{
    return ValueAt(fields, FindLastRealPasswordField(fields));
}

// Reads "NAME=value" lines ending in LF or CRLF. Keys must match in letter case, unknown keys and
// lines without "=" are skipped, and a repeated key keeps its last value.
TLmFormInfo ParseFormInfo(QStringView text)
{
    TLmFormInfo info;
    for (const QStringView line : text.split(u'\n')) {
        const QStringView trimmed = line.endsWith(u'\r') ? line.chopped(1) : line;
        // Splitting at the first "=" leaves later ones in the value: "ACTION=/login?a=1" gives
        // "/login?a=1".
        const qsizetype eq = trimmed.indexOf(u'=');
        if (eq < 0)
            continue;
        const QStringView name = trimmed.left(eq);
        const QString value = trimmed.mid(eq + 1).toString();
        if (name == u"ID")
            info.Id = value;
        else if (name == u"NAME")
            info.Name = value;
        else if (name == u"METHOD")
            info.Method = value;
        else if (name == u"ACTION")
            info.Action = value;
    }
    return info;
}

} // namespace lm
