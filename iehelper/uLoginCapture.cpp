/*
 * Turns what was typed into a web form into a list of named, typed fields that can be saved as a
 * login. One path starts from the bytes of a post: it splits and decodes them, asks the page which
 * input each item came from, guesses the rest from names and positions, and drops what stays
 * unknown. The other path starts from the page alone and picks a form by a filled password or,
 * failing that, by score. Both describe the chosen form through FormInfoToText, and an empty field
 * list means there is nothing to save.
 */
#include "iehelper/uLoginCapture.h"

#include "iehelper/uFields.h"

#include <QSet>

namespace lm {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of `count` hexadecimal digits at `at`; -1 when they are not all there.
int HexAt(QByteArrayView s, qsizetype at, int count)
{
    // Checked before any digit is read, so an escape cut off by the end of the text gives -1 and
    // never reads past it.
    if (at + count > s.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int d = HexDigit(s[at + i]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

bool SameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool IsFilledPassword(const TLmFormField& f)
{
    return f.Kind == ftPassword && !f.Value.isEmpty();
}

bool IsPasswordName(const QString& name)
{
    const QString n = name.toLower();
    return n.startsWith(u"pass") || n.contains(u"password");
}

bool IsUserName(const QString& name)
{
    const QString n = name.toLower();
    return n.startsWith(u"user") || n.contains(u"username");
}

// The page's input for a posted item: the first, or a later one that holds the posted value.
IHTMLElement* MatchingInput(TLmDOM& DOM, const THTMLElementList& elements, const QString& value)
{
    // Several inputs can share a name. The value, compared without regard to case, picks among
    // them, and when none holds it the first one stands.
    IHTMLElement* el = elements.GetItems(0);
    if (elements.Count() > 1 && !SameText(DOM.GetInputElementValue(el), value))
        for (qsizetype i = 1; i < elements.Count(); ++i)
            if (SameText(DOM.GetInputElementValue(elements.GetItems(i)), value))
                return elements.GetItems(i);
    return el;
}

// The page's password input that the posted password came from.
IHTMLElement* PasswordInput(TLmDOM& DOM, const THTMLElementList& elements, const QString& value)
{
    IHTMLElement* el = elements.GetItems(0);
    if (!el)
        return nullptr;
    // Starts at index 1 because the first element is the default that both steps below try to
    // improve on.
    auto laterPassword = [&](bool sameValue) -> IHTMLElement* {
        for (qsizetype i = 1; i < elements.Count(); ++i) {
            IHTMLElement* e = elements.GetItems(i);
            if (DOM.GetInputElementType(e) == ftPassword &&
                (!sameValue || SameText(DOM.GetInputElementValue(e), value)))
                return e;
        }
        return nullptr;
    };
    // First the kind is put right, then the value. With a text input, a password holding "a" and a
    // password holding "b", a posted "b" moves the choice to the second input here and to the
    // third below. A search that finds nothing leaves the choice as it was.
    if (elements.Count() > 1 && DOM.GetInputElementType(el) != ftPassword)
        if (IHTMLElement* later = laterPassword(false))
            el = later;
    if (!SameText(DOM.GetInputElementValue(el), value))
        if (IHTMLElement* later = laterPassword(true))
            el = later;
    return el;
}

// Gives kinds to items the page could not identify, working on the whole post in its original
// order. It must run before the unknown items are erased, since they are its candidates and the
// last step relies on who stands next to whom. The password is settled first because that step
// looks for the user name beside it. With acct=joe&pass=x1 and no kinds from the page, pass
// becomes a password by its name and acct a text field by its place.
void ApplyNameFallbacks(TLmFormFields& items)
{
    if (FindFormPasswordField(items) < 0)
        for (TLmFormField& item : items)
            if (item.Kind == ftUnknown && !item.Value.isEmpty() && IsPasswordName(item.Name)) {
                item.Kind = ftPassword;
                break;
            }
    if (FindFormUsernameField(items) >= 0)
        return;
    for (TLmFormField& item : items)
        if (item.Kind == ftUnknown && !item.Value.isEmpty() && IsUserName(item.Name)) {
            item.Kind = ftText;
            return;
        }
    int filledPasswords = 0;
    for (const TLmFormField& item : items)
        filledPasswords += IsFilledPassword(item);
    // A user name typed into a password-type input is turned into text only if another filled
    // password remains, so this step cannot take away the sole one.
    if (filledPasswords > 1)
        for (TLmFormField& item : items)
            if (IsFilledPassword(item) && IsUserName(item.Name)) {
                item.Kind = ftText;
                return;
            }
    // Looked up again because the steps above may have changed kinds. At index 0 there is no item
    // before it to take as the user name.
    const int pw = FindFormPasswordField(items);
    if (pw >= 1 && !items[size_t(pw)].Value.isEmpty()) {
        TLmFormField& before = items[size_t(pw - 1)];
        if (before.Kind == ftUnknown && !before.Value.isEmpty())
            before.Kind = ftText;
    }
}

bool HasKnownValue(TLmDOM& DOM, IHTMLElement* e)
{
    return !DOM.GetInputElementValue(e).isEmpty() && DOM.GetInputElementType(e) != ftUnknown;
}

} // namespace

QString DecodeFormText(QByteArrayView s)
{
    // Bytes are gathered first and decoded once at the end, because one character may span several
    // escapes: %C3%A9 is a single é. A decoded byte is not looked at again, so %2B stays a plus
    // and does not become a blank.
    QByteArray bytes;
    bytes.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 1 < s.size() && (s[i + 1] == 'u' || s[i + 1] == 'U') &&
                   HexAt(s, i + 2, 4) >= 0) {
            bytes += QString(QChar(char16_t(HexAt(s, i + 2, 4)))).toUtf8();
            // Together with the loop's own step this passes the six characters of an escape such
            // as %u0041.
            i += 5;
        } else if (c == '%' && HexAt(s, i + 1, 2) >= 0) {
            bytes += char(HexAt(s, i + 1, 2));
            i += 2;
        } else {
            // A percent sign without valid digits after it is kept as it stands, so "100%" comes
            // through unchanged.
            bytes += c;
        }
    }
    return QString::fromUtf8(bytes);
}

TLmCapturedLogin CollectPostedLogin(IWebBrowser2* WB, TLmDOM& DOM, QByteArrayView PostData)
{
    TLmCapturedLogin result;
    if (!WB || PostData.size() > kMaxCapturedPostBytes)
        return result;
    TLmFormFields items;
    for (QByteArrayView rest = PostData; !rest.isEmpty();) {
        const qsizetype amp = rest.indexOf('&');
        const QByteArrayView raw = amp < 0 ? rest : rest.first(amp);
        rest = amp < 0 ? QByteArrayView() : rest.sliced(amp + 1);
        const qsizetype eq = raw.indexOf('=');
        TLmFormField item;
        item.Name = DecodeFormText(eq < 0 ? raw : raw.first(eq));
        item.Value = eq < 0 ? QString() : DecodeFormText(raw.sliced(eq + 1));
        if (!item.Value.isEmpty()) {
            const THTMLElementList elements = DOM.GetInputElementsByName(WB, item.Name, item.Value);
            if (IHTMLElement* el = MatchingInput(DOM, elements, item.Value)) {
                item.Kind = DOM.GetInputElementType(el);
                // The page's text wins over the decoded one.
                const QString current = DOM.GetInputElementValue(el);
                if (!current.isEmpty() && !SameText(current, item.Value))
                    item.Value = current;
            }
        }
        items.push_back(std::move(item));
    }
    ApplyNameFallbacks(items);
    // From here on the list holds identified fields only, which is also what IsChangePasswordForm
    // counts.
    std::erase_if(items, [](const TLmFormField& f) { return f.Kind == ftUnknown; });
    const int pw = FindFormPasswordField(items);
    // The fields are moved into the result only at the end, so leaving here returns a record
    // without fields.
    if (pw < 0 || !IsRealPassword(items[size_t(pw)].Value))
        return result;
    const TLmFormField& password = items[size_t(pw)];
    const THTMLElementList elements = DOM.GetInputElementsByName(WB, password.Name, password.Value);
    if (IHTMLElement* el = PasswordInput(DOM, elements, password.Value))
        if (IHTMLElement* form = DOM.GetFormElementByInput(el))
            result.FormText = FormInfoToText(DOM.GetFormInfo(form));
    // The test reads items and must come before the move below; the password reference points into
    // the same list and is not to be used after it.
    result.Request = IsChangePasswordForm(items) ? kRequestChangePassword : kRequestSaveLogin;
    result.Fields = std::move(items);
    return result;
}

bool IsChangePasswordForm(const TLmFormFields& list)
{
    std::vector<QString> values;
    for (const TLmFormField& f : list)
        if (IsFilledPassword(f))
            values.push_back(f.Value);
    // Old, new, new has two distinct values and passes. Three equal values give one and three
    // different values give three, and neither counts as a change.
    if (values.size() == 3) {
        QSet<QString> distinct{values[0], values[1], values[2]};
        return distinct.size() == 2;
    }
    // Two equal passwords count only when they are the entire list. With a user name beside them
    // the list has three fields, and the login is saved as usual.
    if (values.size() == 2 && list.size() == 2)
        return values[0] == values[1];
    return false;
}

// Ranks a form from -1 to 4. A POST form with the id "loginForm" and two filled inputs gets 1 + 1
// + 1 + 1 = 4, while a GET form named "search" with one filled input gets 1 - 1 = 0. The words are
// matched case-sensitively.
int FormScore(IWebBrowser2* WB, TLmDOM& DOM, const TLmFormInfo& formInfo)
{
    int score = formInfo.Method.compare(u"POST", Qt::CaseInsensitive) == 0 ? 1 : 0;
    if (!formInfo.Id.isEmpty() || !formInfo.Name.isEmpty())
        ++score;
    int filled = 0;
    for (IHTMLElement* e : DOM.GetInputElements(WB, FormLocator(formInfo), ftUnknown))
        filled += HasKnownValue(DOM, e);
    if (filled > 1)
        ++score;
    auto mentions = [&](QStringView word) {
        if (formInfo.Id.contains(word) || formInfo.Name.contains(word))
            return true;
        return formInfo.Action.contains(word);
    };
    if (mentions(u"login"))
        ++score;
    if (mentions(u"search"))
        --score;
    return score;
}

TLmCapturedLogin CollectPageLogin(IWebBrowser2* WB, TLmDOM& DOM)
{
    TLmCapturedLogin result;
    DOM.ClearLastError();
    if (!WB)
        return result;
    IHTMLElement* form = nullptr;
    // The first filled password decides and scoring is skipped, unless that input belongs to no
    // form.
    for (IHTMLElement* pw : DOM.GetInputElementsByType(WB, TLmElementInfo(), ftPassword))
        if (!DOM.GetInputElementValue(pw).isEmpty()) {
            form = DOM.GetFormElementByInput(pw);
            break;
        }
    const THTMLElementList all = DOM.GetInputElements(WB);
    if (!form) {
        int best = 0;
        // Walks from the last input to the first and replaces the choice only for a higher score,
        // so among equals the form met first from the end wins. The first candidate is taken
        // whatever its score, even -1.
        for (qsizetype i = all.Count() - 1; i >= 0; --i) {
            IHTMLElement* e = all.GetItems(i);
            if (!HasKnownValue(DOM, e))
                continue;
            IHTMLElement* candidate = DOM.GetFormElementByInput(e);
            if (!candidate || candidate == form)
                continue;
            const int score = FormScore(WB, DOM, DOM.GetFormInfo(candidate));
            if (!form || score > best) {
                form = candidate;
                best = score;
            }
        }
    }
    const TLmFormInfo info = form ? DOM.GetFormInfo(form) : TLmFormInfo();
    // Without a form, the inputs of the whole page are taken.
    const THTMLElementList inputs = form ? DOM.GetInputElements(WB, FormLocator(info), ftUnknown) : all;
    QSet<QString> seen;
    for (IHTMLElement* e : inputs) {
        const QString value = DOM.GetInputElementValue(e);
        if (value.isEmpty() || SameText(value, QStringLiteral("Search the Web")))
            continue;
        QString name = DOM.GetAttribute(e, QStringLiteral("name"));
        if (name.isEmpty())
            name = DOM.GetAttribute(e, QStringLiteral("id"));
        // ASP.NET keeps page state in this field; it is nothing the user typed.
        if (SameText(name, QStringLiteral("__VIEWSTATE")))
            continue;
        const TLmFieldType kind = DOM.GetInputElementType(e);
        if (kind == ftUnknown)
            continue;
        // Kind, name and value together make the key: an exact repeat is dropped, but the same
        // name with another value or kind stays.
        const QString line = name + u'=' + value;
        if (seen.contains(QString::number(int(kind)) + u':' + line))
            continue;
        seen.insert(QString::number(int(kind)) + u':' + line);
        result.Fields.push_back({name, value, kind});
    }
    if (form)
        result.FormText = FormInfoToText(info);
    return result;
}

QString FieldsText(const TLmFormFields& list)
{
    QString text;
    for (const TLmFormField& f : list)
        text += f.Name + u'=' + f.Value + QStringLiteral("\r\n");
    return text;
}

// Neither this nor FieldsText leaves out an entry, so kinds and fields stay matched by position.
QString KindsText(const TLmFormFields& list)
{
    QStringList kinds;
    for (const TLmFormField& f : list)
        kinds << QString::number(int(f.Kind));
    return kinds.join(QStringLiteral("\r\n"));
}

QString FormInfoToText(const TLmFormInfo& info)
{
    QStringList lines;
    // Fixes the order of the lines. An id "f" and a method "post" alone give "ID=f" and then
    // "METHOD=post".
    const std::pair<const char16_t*, const QString*> parts[] = {
        {u"ID=", &info.Id}, {u"NAME=", &info.Name}, {u"METHOD=", &info.Method}, {u"ACTION=", &info.Action}};
    for (const auto& [label, value] : parts)
        if (!value->isEmpty())
            lines << QString::fromUtf16(label) + *value;
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace lm
