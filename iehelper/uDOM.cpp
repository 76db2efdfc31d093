/*
 * Finds, reads and changes the form fields of a page in Internet Explorer. TLmCustomDOM walks the
 * document and its frames into an element list, filters that list by attribute, container or field
 * type, and gets or sets values; several page errors become a stored message instead of an
 * exception. TLmDOM adds lookups that clear the error, search and then call KeepErrorText, as well
 * as events, focus and navigation. The submitting flag is shared by the whole process and is
 * cleared by each new TLmDOM and whenever Busy finds the page idle.
 */
#include "iehelper/uDOM.h"

#include "foundation/uTranslate.h"

namespace lm {

namespace {

// One flag for all TLmDOM objects, so making another one resets it for those already in use.
bool g_submitting = false;

QString WithRestartHint(const QString& text)
{
    return text + QStringLiteral("\r\n\r\n") +
           Translate("Re-starting Internet Explorer might correct this problem.");
}

QString CannotAccessText()
{
    return WithRestartHint(Translate("Cannot access this Internet Explorer document."));
}

QString UnknownErrorText()
{
    return WithRestartHint(Translate("An unknown error occured with Internet Explorer."));
}

QString AttributeErrorText(const QString& name)
{
    return WithRestartHint(TranslateFormat("Cannot get attribute named '%s'.", {name}));
}

QString ForeignFrameText(const QString& domain)
{
    return TranslateFormat(
        "Internet Explorer is denying access to a <frame> because it is on some other domain "
        "(other than %s). Please use Auto-Type or another web browser.",
        {domain});
}

const QStringList& InputTags()
{
    static const QStringList tags{QStringLiteral("input"), QStringLiteral("select"),
                                  QStringLiteral("textarea")};
    return tags;
}

bool IsRadio(IHTMLElement* e)
{
    const TOleVariant type = e->getAttribute(u"type");
    return type.IsText() && type.Text.compare(u"radio", Qt::CaseInsensitive) == 0;
}

// The value of attribute `name` in a start tag as the page or the model wrote it, matching whole
// attribute names only; null when the tag has no such attribute.
QString StartTagAttribute(QStringView tag, QStringView name)
{
    const qsizetype close = tag.indexOf(u'>');
    if (close >= 0)
        tag = tag.left(close + 1);
    qsizetype i = 0;
    const qsizetype n = tag.size();
    auto isBlank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; };
    if (i < n && tag[i] == u'<')
        ++i;
    // Skips the tag name, so that it isn't taken for the first attribute.
    while (i < n && !isBlank(tag[i]) && tag[i] != u'>')
        ++i;
    while (i < n) {
        while (i < n && (isBlank(tag[i]) || tag[i] == u'/'))
            ++i;
        if (i >= n || tag[i] == u'>')
            break;
        const qsizetype start = i;
        while (i < n && !isBlank(tag[i]) && tag[i] != u'=' && tag[i] != u'>')
            ++i;
        const QStringView attr = tag.mid(start, i - start);
        // Looks past blanks for the equals sign without moving i. In "checked name=x" the next
        // non-blank is n, so checked has no value and the scan goes on from there; "name = x"
        // still gives x.
        qsizetype j = i;
        while (j < n && isBlank(tag[j]))
            ++j;
        QString value;
        bool hasValue = false;
        if (j < n && tag[j] == u'=') {
            hasValue = true;
            i = j + 1;
            while (i < n && isBlank(tag[i]))
                ++i;
            if (i < n && (tag[i] == u'"' || tag[i] == u'\'')) {
                const QChar quote = tag[i++];
                const qsizetype end = tag.indexOf(quote, i);
                const qsizetype stop = end < 0 ? n : end;
                value = tag.mid(i, stop - i).toString();
                i = end < 0 ? n : end + 1;
            } else {
                const qsizetype vstart = i;
                while (i < n && tag[i] != u' ' && tag[i] != u'\t' && tag[i] != u'>')
                    ++i;
                value = tag.mid(vstart, i - vstart).toString();
            }
        }
        // An attribute without a value gives an empty string, not a null one, which tells it from
        // a missing attribute. If the name is repeated, the first one wins.
        if (attr.compare(name, Qt::CaseInsensitive) == 0)
            return hasValue ? value : QStringLiteral("");
    }
    return {};
}

} // namespace

bool GetSubmitting()
{
    return g_submitting;
}

void SetSubmitting(bool on)
{
    g_submitting = on;
}

void TLmCustomDOM::ClearLastError()
{
    FLastError = {};
}

void TLmCustomDOM::SetLastError(const QString& msg, TLmSeverity severity)
{
    FLastError.Msg = msg;
    FLastError.Severity = severity;
}

// Null without a browser, with no error stored; null with the cannot-access message when the
// browser refuses its document.
IHTMLDocument2* TLmCustomDOM::GetDocument(IWebBrowser2* WB)
{
    if (!WB)
        return nullptr;
    try {
        return WB->Document();
    } catch (const EOleError&) {
        SetLastError(CannotAccessText());
        return nullptr;
    }
}

IHTMLElement* TLmCustomDOM::GetHTML(IHTMLDocument2* document)
{
    if (!document)
        return nullptr;
    for (IHTMLElement* e : document->all())
        if (e->IsTag(u"html"))
            return e;
    return nullptr;
}

// Appends matches in document order, a parent before its children and a page's own elements before
// those of its frames. The tags must already be lower case. "*" takes every element below the
// root, and "html" in first place takes only the root of each document.
void TLmCustomDOM::WalkDocument(IHTMLDocument2* document, const QStringList& lowerTags,
                                THTMLElementList& list, int depth)
{
    try {
        IHTMLElement* root = GetHTML(document);
        if (root) {
            if (!lowerTags.isEmpty() && lowerTags.front() == u"html") {
                list.Add(root);
            } else {
                const bool any = lowerTags.contains(u"*");
                // An explicit stack: the page decides how deep its tree is.
                std::vector<std::pair<IHTMLElement*, size_t>> stack{{root, 0}};
                while (!stack.empty()) {
                    auto& [parent, next] = stack.back();
                    if (next >= parent->children().size()) {
                        stack.pop_back();
                        continue;
                    }
                    // `parent` and `next` refer into the stack, so the child is fetched and `next`
                    // moved on before the push_back below, which may relocate the entries.
                    IHTMLElement* child = parent->children()[next++];
                    if (any)
                        list.Add(child);
                    else
                        for (const QString& tag : lowerTags)
                            if (child->IsTag(tag)) {
                                list.Add(child);
                                break;
                            }
                    stack.push_back({child, 0});
                }
            }
        }
    } catch (const EOleError&) {
        SetLastError(UnknownErrorText());
    }
    // The top document has depth 0. Frames are followed down to depth kMaxFrameDepth, which bounds
    // the recursion on a page that nests them endlessly.
    if (depth >= kMaxFrameDepth)
        return;
    for (IHTMLWindow2* frame : document->frames()) {
        IHTMLDocument2* frameDocument = nullptr;
        try {
            frameDocument = frame->document();
        } catch (const EOleError&) {
            // sHigh makes KeepErrorText keep this message even when elements were found. The
            // document's remaining frames are skipped, while matches already in the list stay.
            SetLastError(ForeignFrameText(document->domain()), sHigh);
            return;
        }
        if (frameDocument)
            WalkDocument(frameDocument, lowerTags, list, depth + 1);
    }
}

THTMLElementList TLmCustomDOM::GetElements(IWebBrowser2* WB, const QStringList& TagNames)
{
    FTextBeforeCache.clear();
    THTMLElementList list;
    IHTMLDocument2* document = GetDocument(WB);
    if (!document)
        return list;
    QStringList lower;
    lower.reserve(TagNames.size());
    for (const QString& t : TagNames)
        lower.append(t.toLower());
    WalkDocument(document, lower, list, 0);
    return list;
}

// Filters the plain walk. An element stays if at least one named attribute is non-empty and, where
// names come with wanted values, at least one value matches; the names are alternatives. With
// "user" wanted for both id and name, an input with only name=user passes. A value of "*", or none
// at that index, asks just for presence.
THTMLElementList TLmCustomDOM::GetElements(IWebBrowser2* WB, const QStringList& TagNames,
                                           const QString& RadioValue, bool Prefix,
                                           const QStringList& AttrValues, const QStringList& AttrNames)
{
    THTMLElementList all = GetElements(WB, TagNames);
    bool anyName = false;
    bool anyPair = false;
    for (qsizetype i = 0; i < AttrNames.size(); ++i) {
        if (AttrNames[i].isEmpty())
            continue;
        anyName = true;
        if (i < AttrValues.size() && AttrValues[i] != u"*")
            anyPair = true;
    }
    if (!anyName && RadioValue.isEmpty())
        return all;
    THTMLElementList result;
    for (IHTMLElement* e : all) {
        bool keep = !anyName;
        bool matched = !anyPair;
        for (qsizetype i = 0; i < AttrNames.size(); ++i) {
            if (AttrNames[i].isEmpty())
                continue;
            const QString value = GetAttribute(e, AttrNames[i]);
            if (value.isEmpty())
                continue;
            keep = true;
            if (i >= AttrValues.size() || AttrValues[i] == u"*")
                continue;
            const QString& wanted = AttrValues[i];
            if (Prefix ? value.toLower().startsWith(wanted.toLower())
                       : value.compare(wanted, Qt::CaseInsensitive) == 0)
                matched = true;
        }
        if (!keep || !matched)
            continue;
        // RadioValue narrows radio buttons only; other elements pass whatever their value.
        if (!RadioValue.isEmpty() && IsRadio(e) &&
            GetAttribute(e, QStringLiteral("value")).compare(RadioValue, Qt::CaseInsensitive) != 0)
            continue;
        result.Add(e);
    }
    return result;
}

THTMLElementList TLmCustomDOM::GetInputElements(IWebBrowser2* WB)
{
    return GetElements(WB, InputTags());
}

// ftUnknown means any type here, so hidden fields, whose own type is also ftUnknown, can't be
// asked for alone.
THTMLElementList TLmCustomDOM::GetInputElements(IWebBrowser2* WB, const TLmElementInfo& AParent,
                                                TLmFieldType AType)
{
    THTMLElementList result;
    for (IHTMLElement* e : GetInputElements(WB))
        if ((AType == ftUnknown || GetInputElementType(e) == AType) && InContainer(e, AParent))
            result.Add(e);
    return result;
}

THTMLElementList TLmCustomDOM::GetInputElements(IWebBrowser2* WB, const QString& RadioValue,
                                                const QStringList& AttrValues, const QStringList& AttrNames)
{
    return GetElements(WB, InputTags(), RadioValue, false, AttrValues, AttrNames);
}

IHTMLElement* TLmCustomDOM::GetInputElement(IWebBrowser2* WB, const QString& AttrName,
                                            const QString& RadioValue, const QString& AttrValue)
{
    // One walk: the first "input", else the first "select", else the first "textarea".
    IHTMLElement* found[3] = {};
    for (IHTMLElement* e : GetElements(WB, InputTags(), RadioValue, false, {AttrValue}, {AttrName})) {
        const int kind = e->IsTag(u"input") ? 0 : e->IsTag(u"select") ? 1 : 2;
        if (!found[kind])
            found[kind] = e;
        // Only an input ends the search early. After a matching select the loop goes on, since an
        // input further down still takes precedence.
        if (found[0])
            break;
    }
    return found[0] ? found[0] : found[1] ? found[1] : found[2];
}

IHTMLElement* TLmCustomDOM::GetInputElement(IWebBrowser2* WB, const TLmElementInfo& AParent,
                                            const QString& RadioValue, const QString& AttrValue,
                                            const QString& AttrName)
{
    for (IHTMLElement* e : GetInputElements(WB, RadioValue, {AttrValue}, {AttrName}))
        if (InContainer(e, AParent))
            return e;
    return nullptr;
}

IHTMLElement* TLmCustomDOM::GetElement(IWebBrowser2* WB, const QString& TagName, bool Prefix,
                                       const QString& AttrValue, const QString& AttrName)
{
    return GetElements(WB, {TagName}, QString(), Prefix, {AttrValue}, {AttrName}).GetItems(0);
}

// Starts at the parent, so an element never contains itself, and climbs on past an ancestor with
// the right tag but another attribute value. Empty parts of AParent loosen the test: no tag
// accepts everything, no attribute name accepts any ancestor with the tag, and no value accepts
// any non-empty attribute.
bool TLmCustomDOM::InContainer(IHTMLElement* element, const TLmElementInfo& AParent)
{
    if (AParent.TagName.isEmpty())
        return true;
    const QString tag = AParent.TagName.toLower();
    for (IHTMLElement* p = element->parentElement(); p; p = p->parentElement()) {
        if (!p->IsTag(tag))
            continue;
        if (AParent.AttrName.isEmpty())
            return true;
        const QString value = GetAttribute(p, AParent.AttrName);
        if (!value.isEmpty() &&
            (AParent.AttrValue.isEmpty() || value.compare(AParent.AttrValue, Qt::CaseInsensitive) == 0))
            return true;
    }
    return false;
}

// An input with a null type, or an unlisted one such as "email", counts as ftText. Hidden gives
// ftUnknown, the same answer as for null or an element that is no field, so code that handles
// hidden inputs has to check the tag again.
TLmFieldType TLmCustomDOM::GetInputElementType(IHTMLElement* element)
{
    if (!element)
        return ftUnknown;
    if (element->IsTag(u"textarea"))
        return ftTextArea;
    if (element->IsTag(u"select"))
        return ftSelect;
    if (!element->IsTag(u"input"))
        return ftUnknown;
    const TOleVariant type = element->getAttribute(u"type");
    if (type.Kind == TOleVariant::vtNull)
        return ftText;
    if (!type.IsText())
        return ftUnknown;
    const QString t = type.Text.toLower();
    if (t == u"hidden")
        return ftUnknown;
    if (t == u"password")
        return ftPassword;
    if (t == u"button" || t == u"submit" || t == u"reset")
        return ftButton;
    if (t == u"checkbox")
        return ftCheckBox;
    if (t == u"radio")
        return ftRadio;
    return ftText;
}

QString TLmCustomDOM::GetInputElementValue(IHTMLElement* element)
{
    const QString value = QStringLiteral("value");
    // A null element comes back as ftUnknown, so the other branches can use it unchecked.
    switch (GetInputElementType(element)) {
    case ftUnknown:
        if (element && element->IsTag(u"input") &&
            GetAttribute(element, QStringLiteral("type")).compare(u"hidden", Qt::CaseInsensitive) == 0)
            return GetAttribute(element, value);
        return {};
    case ftCheckBox:
        return GetAttrBoolean(element, QStringLiteral("checked")) ? QString(QChar(kCheckMark)) : QString();
    case ftRadio:
        return GetAttrBoolean(element, QStringLiteral("checked")) ? GetAttribute(element, value) : QString();
    case ftSelect: {
        QString result;
        // The last selected option wins; one whose value is empty or absent gives its text
        // instead.
        for (IHTMLElement* option : element->children()) {
            if (!option->IsTag(u"option") || !GetAttrBoolean(option, QStringLiteral("selected")))
                continue;
            result = GetAttribute(option, value);
            if (result.isEmpty())
                result = option->innerText();
        }
        return result;
    }
    case ftTextArea:
        return element->innerHTML();
    default:
        return GetAttribute(element, value);
    }
}

// Any non-empty text ticks a check box, so the kCheckMark that GetInputElementValue returns ticks
// it and an empty string clears it. A radio button is checked only if S is its own value, else
// unchecked. A hidden input arrives as ftUnknown and takes S through setValue.
void TLmCustomDOM::SetInputElementValue(IHTMLElement* element, const QString& S)
{
    if (!element)
        return;
    try {
        switch (GetInputElementType(element)) {
        case ftUnknown:
            if (element->IsTag(u"input"))
                element->setValue(S);
            break;
        case ftCheckBox:
            element->setAttribute(u"checked", TOleVariant::FromBool(!S.isEmpty()));
            break;
        case ftRadio:
            element->setAttribute(
                u"checked",
                TOleVariant::FromBool(
                    GetAttribute(element, QStringLiteral("value")).compare(S, Qt::CaseInsensitive) == 0));
            break;
        case ftSelect:
            for (IHTMLElement* option : element->children()) {
                if (!option->IsTag(u"option"))
                    continue;
                // A value has to equal S exactly, case included; only an option without one is
                // compared by its text, ignoring case. With S "de", an option with the value "DE"
                // is not chosen. Options that don't match are deselected.
                const QString v = GetAttribute(option, QStringLiteral("value"));
                const bool hit =
                    v.isEmpty() ? option->innerText().compare(S, Qt::CaseInsensitive) == 0 : v == S;
                option->setAttribute(u"selected", TOleVariant::FromBool(hit));
            }
            break;
        case ftTextArea:
            element->setInnerHTML(S);
            break;
        default:
            element->setAttribute(u"value", S);
            break;
        }
    } catch (const EOleError&) {
        SetLastError(AttributeErrorText(QStringLiteral("value")));
    }
}

// Takes the attribute from the element when it is text; for a null, number or flag it reads what
// the start tag says. Empty can therefore mean a missing attribute, one without a value or a
// failed read, and only the last stores an error.
QString TLmCustomDOM::GetAttribute(IHTMLElement* element, const QString& AName)
{
    if (!element)
        return {};
    try {
        const TOleVariant v = element->getAttribute(AName);
        if (v.IsText())
            return v.Text;
        return StartTagAttribute(element->StartTagHTML(), AName);
    } catch (const EOleError&) {
        SetLastError(AttributeErrorText(AName));
        return {};
    }
}

bool TLmCustomDOM::GetAttrBoolean(IHTMLElement* element, const QString& AName)
{
    if (!element)
        return false;
    TOleVariant v;
    try {
        v = element->getAttribute(AName);
    } catch (const EOleError&) {
        SetLastError(AttributeErrorText(AName));
        return false;
    }
    // Text is true unless it is blank, "0" or "false": "checked" gives true, " FALSE " gives
    // false. A null attribute is false.
    switch (v.Kind) {
    case TOleVariant::vtBool:
        return v.Bool;
    case TOleVariant::vtInt:
        return v.Int != 0;
    case TOleVariant::vtText: {
        const QString t = v.Text.trimmed();
        return !t.isEmpty() && t != u"0" && t.compare(u"false", Qt::CaseInsensitive) != 0;
    }
    default:
        return false;
    }
}

TLmDOM::TLmDOM()
{
    SetSubmitting(false);
}

void TLmDOM::ClearLastError()
{
    TLmCustomDOM::ClearLastError();
    FLastErrorMsg.clear();
}

// Called at the end of a lookup. It keeps the stored message if nothing was found, or if the error
// is sHigh even though something was; a milder error beside a successful search is left out. A
// message already kept stays until ClearLastError.
void TLmDOM::KeepErrorText(bool found)
{
    if ((!found || FLastError.Severity == sHigh) && FLastErrorMsg.isEmpty())
        FLastErrorMsg = FLastError.Msg;
}

THTMLElementList TLmDOM::GetInputElementsByType(IWebBrowser2* WB, const TLmElementInfo& AParent,
                                                TLmFieldType AType)
{
    ClearLastError();
    THTMLElementList list = GetInputElements(WB, AParent, AType);
    KeepErrorText(!list.IsEmpty());
    return list;
}

int TLmDOM::GetInputElementCountByType(IWebBrowser2* WB, const TLmElementInfo& AParent, TLmFieldType AType)
{
    return int(GetInputElementsByType(WB, AParent, AType).Count());
}

// Tests id and name in a single walk, so the result is in document order. Value narrows radio
// buttons only.
THTMLElementList TLmDOM::GetInputElementsByName(IWebBrowser2* WB, const QString& Name, const QString& Value)
{
    ClearLastError();
    THTMLElementList list =
        GetInputElements(WB, Value, {Name, Name}, {QStringLiteral("id"), QStringLiteral("name")});
    KeepErrorText(!list.IsEmpty());
    return list;
}

// Searches by id first and walks again by name only if that fails, so a matching id late in the
// page beats a matching name before it. AParent limits the search only when it has an attribute
// name; its tag alone has no effect.
IHTMLElement* TLmDOM::GetInputElementByName(IWebBrowser2* WB, const TLmElementInfo& AParent,
                                            const QString& RadioValue, const QString& AttrValue)
{
    ClearLastError();
    IHTMLElement* found = nullptr;
    for (const QString& attr : {QStringLiteral("id"), QStringLiteral("name")}) {
        found = AParent.AttrName.isEmpty() ? GetInputElement(WB, attr, RadioValue, AttrValue)
                                           : GetInputElement(WB, AParent, RadioValue, AttrValue, attr);
        if (found)
            break;
    }
    KeepErrorText(found != nullptr);
    return found;
}

IHTMLElement* TLmDOM::GetFormElementByAttr(IWebBrowser2* WB, const QString& AttrName, bool Prefix,
                                           const QString& AttrValue)
{
    ClearLastError();
    IHTMLElement* form = GetElement(WB, QStringLiteral("form"), Prefix, AttrValue, AttrName);
    KeepErrorText(form != nullptr);
    return form;
}

// A field or button is asked for its form directly; any other element climbs from itself, so a
// form returns itself.
IHTMLElement* TLmDOM::GetFormElementByInput(IHTMLElement* Input)
{
    if (!Input)
        return nullptr;
    if (Input->IsTag(u"input") || Input->IsTag(u"select") || Input->IsTag(u"textarea") ||
        Input->IsTag(u"button"))
        return Input->form();
    for (IHTMLElement* e = Input; e; e = e->parentElement())
        if (e->IsTag(u"form"))
            return e;
    return nullptr;
}

TLmFormInfo TLmDOM::GetFormInfo(IHTMLElement* element)
{
    TLmFormInfo info;
    if (!element)
        return info;
    const TOleVariant id = element->getAttribute(u"id");
    if (id.IsText())
        info.Id = id.Text;
    const TOleVariant name = element->getAttribute(u"name");
    if (name.IsText())
        info.Name = name.Text;
    // For a form, its own name replaces the attribute read above. Other elements leave Method and
    // Action unset.
    if (element->IsTag(u"form")) {
        info.Name = element->name();
        info.Method = element->method();
        info.Action = element->action();
    }
    return info;
}

// Finds the closest field of type AType before AElement (Direction 0) or after it (any other
// value), in the order of the walk. In a list of text, password and submit button, starting at the
// password, ftButton is found at index 2 going forward, while going back runs off the start and
// gives null. An element that isn't in the list gives null too.
IHTMLElement* TLmDOM::GetInputElementNearby(IWebBrowser2* WB, IHTMLElement* AElement, TLmFieldType AType,
                                            int Direction)
{
    ClearLastError();
    IHTMLElement* found = nullptr;
    if (AElement) {
        const THTMLElementList list = GetInputElements(WB);
        // The element itself, not its sourceIndex, which a frame's document counts anew.
        qsizetype at = -1;
        for (qsizetype i = 0; i < list.Count(); ++i)
            if (list.GetItems(i) == AElement) {
                at = i;
                break;
            }
        if (at >= 0) {
            const qsizetype step = Direction == 0 ? -1 : 1;
            for (qsizetype i = at + step; i >= 0 && i < list.Count() && !found; i += step)
                if (GetInputElementType(list.GetItems(i)) == AType)
                    found = list.GetItems(i);
        }
    }
    KeepErrorText(found != nullptr);
    return found;
}

// The event name comes without its prefix: "change" fires "onchange". A failing call counts as
// false and stores no error.
bool TLmDOM::FireEvent(IHTMLElement* AElement, const QString& AEventName)
{
    if (!AElement)
        return false;
    try {
        return AElement->fireEvent(QStringLiteral("on") + AEventName);
    } catch (const EOleError&) {
        return false;
    }
}

// Gives up before calling focus if the element or an ancestor has display none or visibility
// hidden. Where a style can't be read, the climb goes on as if that level were visible.
bool TLmDOM::SetFocus(IHTMLElement* AElement)
{
    if (!AElement)
        return false;
    for (IHTMLElement* e = AElement; e; e = e->parentElement()) {
        try {
            const THTMLStyle style = e->currentStyle();
            if (style.display.compare(u"none", Qt::CaseInsensitive) == 0 ||
                style.visibility.compare(u"hidden", Qt::CaseInsensitive) == 0)
                return false;
        } catch (const EOleError&) {
        }
    }
    try {
        AElement->focus();
        return true;
    } catch (const EOleError&) {
        return false;
    }
}

// A failed navigation is swallowed: no result and no stored error tells the caller.
void TLmDOM::Navigate(IWebBrowser2* WB, const QString& Location, bool bNewTab)
{
    if (!WB)
        return;
    try {
        WB->Navigate(Location, bNewTab ? navOpenInNewTab : 0);
    } catch (const EOleError&) {
    }
}

// Every false answer also clears the submitting flag, so asking has a side effect. A missing
// browser or a failing call counts as not busy, so a caller waiting for the page isn't held up by
// either.
bool TLmDOM::Busy(IWebBrowser2* WB)
{
    bool busy = false;
    if (WB) {
        try {
            busy = WB->ReadyState() < READYSTATE_COMPLETE || WB->Busy();
        } catch (const EOleError&) {
            busy = false;
        }
    }
    if (!busy)
        SetSubmitting(false);
    return busy;
}

} // namespace lm
