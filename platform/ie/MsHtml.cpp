/*
 * Implements the elements, windows and documents of an HTML page: attributes and control state,
 * output as HTML and text, form submission, focus and computed display. The live state of a
 * control (m_value, m_checked, m_selected) is kept apart from its attributes, and the accessors
 * choose between the two by tag and type. Writes to control state and fired events draw numbers
 * from one counter, so they can be put in order. Submitting a form encodes its controls and hands
 * the result to the document's browser.
 */
#include "platform/ie/MsHtml.h"

#include "platform/ie/WebBrowser.h"

#include <limits>

namespace lm {

namespace {

// form() gives an owner only to these tags, so they are also the only ones that elements() and
// PostData() can collect.
bool IsControlTag(QStringView tag)
{
    return tag == u"input" || tag == u"select" || tag == u"textarea" || tag == u"button";
}

// Expects a lower-case tag. outerHTML() leaves out the end tag of these elements, and innerHTML()
// relies on the same list to know whether there is one to cut off.
bool IsVoidTag(QStringView tag)
{
    static const char16_t* const voids[] = {u"area",  u"base",   u"br",    u"col",  u"embed",
                                            u"hr",    u"img",    u"input", u"link", u"meta",
                                            u"param", u"source", u"track", u"wbr",  u"frame"};
    for (const char16_t* v : voids)
        if (tag == QStringView(v))
            return true;
    return false;
}

// Escapes only what would end the surrounding context: a<"b" becomes a&lt;"b" as text but
// a<&quot;b&quot; as an attribute. The ampersand is escaped in both, or text such as &lt; would
// read back as a bracket.
void AppendEscaped(QString& out, QStringView text, bool attribute)
{
    for (QChar c : text) {
        if (c == u'&')
            out += u"&amp;";
        else if (c == u'<' && !attribute)
            out += u"&lt;";
        else if (c == u'>' && !attribute)
            out += u"&gt;";
        else if (c == u'"' && attribute)
            out += u"&quot;";
        else
            out += c;
    }
}

// application/x-www-form-urlencoded, as browsers write it.
void AppendFormEncoded(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    for (char ch : utf8) {
        // A plain char may be negative for bytes above 127, and the shift below would then index
        // outside `hex`. The letter é is C3 A9 in UTF-8 and comes out as %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
            c == '-' || c == '.' || c == '_') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

// The last declaration of `property` in a style attribute's text; null when none.
QString StyleDeclaration(QStringView style, QStringView property)
{
    QString found;
    for (QStringView decl : style.split(u';')) {
        const qsizetype colon = decl.indexOf(u':');
        if (colon < 0)
            continue;
        if (decl.left(colon).trimmed().compare(property, Qt::CaseInsensitive) != 0)
            continue;
        // Everything from "!" on is dropped and the rest lower-cased, so "NONE !important" gives
        // "none".
        QString value = decl.mid(colon + 1).trimmed().toString();
        const qsizetype bang = value.indexOf(u'!');
        if (bang >= 0)
            value = value.left(bang).trimmed();
        found = value.toLower();
    }
    return found;
}

// An empty part of the rule matches any element, and every part that is filled must hold. Ids and
// classes compare by exact case; a rule with classes a and b matches class="b x a", as order and
// extra classes do not count.
bool RuleMatches(const TStyleRule& rule, const IHTMLElement& element)
{
    if (!rule.Tag.isEmpty() && !element.IsTag(rule.Tag))
        return false;
    if (!rule.Id.isEmpty() && element.RawAttribute(u"id") != rule.Id)
        return false;
    if (!rule.Classes.empty()) {
        const QStringList classes = element.RawAttribute(u"class").split(u' ', Qt::SkipEmptyParts);
        for (const QString& c : rule.Classes)
            if (!classes.contains(c))
                return false;
    }
    return true;
}

} // namespace

// Both spellings are kept: the upper-case one goes into the HTML output, the lower-case one serves
// the comparisons.
IHTMLElement::IHTMLElement(IHTMLDocument2* document, QString tagName)
    : m_document(document), m_tagName(tagName.toUpper()), m_lowerTag(tagName.toLower())
{
}

// The comparison is exact, so a name passed with capitals never matches.
bool IHTMLElement::IsTag(QStringView lowerName) const
{
    return m_lowerTag == lowerName;
}

// The result points into m_attributes; do not keep it across a call that adds or removes
// attributes.
const IHTMLElement::TAttribute* IHTMLElement::FindAttribute(QStringView name) const
{
    for (const TAttribute& a : m_attributes)
        if (a.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &a;
    return nullptr;
}

// A missing attribute gives a null string, which isEmpty() cannot tell from an attribute with an
// empty value; use HasAttribute() where that matters.
QString IHTMLElement::RawAttribute(QStringView name) const
{
    const TAttribute* a = FindAttribute(name);
    return a ? a->Value : QString();
}

bool IHTMLElement::HasAttribute(QStringView name) const
{
    return FindAttribute(name) != nullptr;
}

void IHTMLElement::SetRawAttribute(QStringView name, const QString& value)
{
    // The start tag kept from the source no longer fits once an attribute changes. Without
    // clearing it, AppendStartTag() would go on writing the old text.
    m_sourceStartTag.clear();
    for (TAttribute& a : m_attributes) {
        if (a.Name.compare(name, Qt::CaseInsensitive) == 0) {
            a.Value = value;
            return;
        }
    }
    m_attributes.push_back({name.toString().toLower(), value});
}

void IHTMLElement::RemoveAttribute(QStringView name)
{
    std::erase_if(m_attributes,
                  [&](const TAttribute& a) { return a.Name.compare(name, Qt::CaseInsensitive) == 0; });
    m_sourceStartTag.clear();
}

// Asks the live state before the attribute list, so that "value" of a text box gives its current
// text and "checked" its current tick, not what the page was written with. A name found in neither
// place gives a default variant.
TOleVariant IHTMLElement::getAttribute(QStringView name) const
{
    auto is = [name](QStringView n) { return name.compare(n, Qt::CaseInsensitive) == 0; };
    if (is(u"value") && (IsTag(u"input") || IsTag(u"textarea") || IsTag(u"select")))
        return TOleVariant::FromText(value());
    if (is(u"checked") && IsTag(u"input"))
        return TOleVariant::FromBool(m_checked);
    if (is(u"selected") && IsTag(u"option"))
        return TOleVariant::FromBool(m_selected);
    if (is(u"disabled"))
        return TOleVariant::FromBool(disabled());
    if (is(u"maxlength") && IsTag(u"input"))
        return TOleVariant::FromInt(maxLength());
    const TAttribute* a = FindAttribute(name);
    if (!a)
        return {};
    // Handler attributes such as "onclick" are reported as an object, without their script text.
    // The bare name "on" is too short for this and is returned as text.
    if (name.size() > 2 && name.startsWith(u"on", Qt::CaseInsensitive))
        return {TOleVariant::vtObject, {}, false, 0};
    return TOleVariant::FromText(a->Value);
}

void IHTMLElement::setAttribute(QStringView name, const TOleVariant& value)
{
    const QString lower = name.toString().toLower();
    // Any non-empty text counts as true, even "false"; null counts as false.
    const bool on = value.Kind == TOleVariant::vtBool   ? value.Bool
                    : value.Kind == TOleVariant::vtInt  ? value.Int != 0
                    : value.Kind == TOleVariant::vtText ? !value.Text.isEmpty()
                                                        : false;
    if (lower == u"checked" && IsTag(u"input")) {
        setChecked(on);
    } else if (lower == u"selected" && IsTag(u"option")) {
        setSelected(on);
    } else if (lower == u"value" && (IsTag(u"input") || IsTag(u"textarea") || IsTag(u"select"))) {
        setValue(value.Kind == TOleVariant::vtInt ? QString::number(value.Int) : value.Text);
    } else if (value.Kind == TOleVariant::vtNull) {
        // Null removes an attribute only when no branch above took the name: null for "checked" on
        // an input unticks it and leaves the attribute alone.
        RemoveAttribute(lower);
    } else {
        SetRawAttribute(lower, value.Kind == TOleVariant::vtInt    ? QString::number(value.Int)
                               : value.Kind == TOleVariant::vtBool ? QString(value.Bool ? "true" : "false")
                                                                   : value.Text);
    }
}

// Stamps the element with the next number of the page's counter, which makes this write comparable
// with writes to other elements and with fired events.
void IHTMLElement::NoteWrite()
{
    m_lastWrite = m_document->NextSeq();
}

// Without a type attribute a button counts as "submit" and an input as "text". Tags that are not
// controls also end at "text", so callers test the tag along with the type.
QString IHTMLElement::type() const
{
    if (IsTag(u"select"))
        return HasAttribute(u"multiple") ? QStringLiteral("select-multiple") : QStringLiteral("select-one");
    if (IsTag(u"textarea"))
        return QStringLiteral("textarea");
    const TAttribute* a = FindAttribute(u"type");
    if (IsTag(u"button"))
        return a ? a->Value.toLower() : QStringLiteral("submit");
    return a ? a->Value.toLower() : QStringLiteral("text");
}

QString IHTMLElement::value() const
{
    if (IsTag(u"input")) {
        const QString t = type();
        if (t == u"checkbox" || t == u"radio") {
            // For these two the value is what would be sent when ticked, so it comes from the
            // attribute and does not depend on the checked state.
            const TAttribute* a = FindAttribute(u"value");
            return a ? a->Value : QStringLiteral("on");
        }
        return m_value;
    }
    if (IsTag(u"textarea"))
        return m_value;
    if (IsTag(u"option")) {
        const TAttribute* a = FindAttribute(u"value");
        return a ? a->Value : innerText();
    }
    if (IsTag(u"select")) {
        // The first selected option decides. A multiple select may have more, which is why
        // PostData() goes through the options itself.
        for (IHTMLElement* option : m_children)
            if (option->IsTag(u"option") && option->selected())
                return option->value();
        return {};
    }
    return RawAttribute(u"value");
}

void IHTMLElement::setValue(const QString& text)
{
    if (IsTag(u"select")) {
        // Each option is set or cleared by comparison, so a text that no option carries leaves the
        // list without a selection and value() empty. Only the select itself is stamped as
        // written.
        for (IHTMLElement* option : m_children)
            if (option->IsTag(u"option"))
                option->m_selected = option->value() == text;
        NoteWrite();
        return;
    }
    const QString t = type();
    // value() reads the attribute for a checkbox or radio button and m_value for other inputs, so
    // the text must be stored on the matching side.
    if (IsTag(u"input") && (t == u"checkbox" || t == u"radio"))
        SetRawAttribute(u"value", text);
    else if (IsTag(u"input") || IsTag(u"textarea"))
        m_value = text;
    else
        SetRawAttribute(u"value", text);
    NoteWrite();
}

void IHTMLElement::setChecked(bool on)
{
    m_checked = on;
    if (on && IsTag(u"input") && type() == u"radio" && !name().isEmpty()) {
        // One radio button of a group is checked at a time.
        IHTMLElement* group = form();
        // A group is the same name under the same form; buttons outside any form share the null
        // owner and so group together. The others are cleared directly, without NoteWrite(), so
        // that only the button acted on counts as written.
        for (IHTMLElement* e : m_document->all())
            if (e != this && e->IsTag(u"input") && e->type() == u"radio" && e->name() == name() &&
                e->form() == group)
                e->m_checked = false;
    }
    NoteWrite();
}

void IHTMLElement::setSelected(bool on)
{
    m_selected = on;
    // Selecting an option in a single-choice list clears its siblings. Deselecting touches no
    // sibling, so the list may end up with nothing selected.
    if (on && m_parent && m_parent->IsTag(u"select") && !m_parent->HasAttribute(u"multiple"))
        for (IHTMLElement* sibling : m_parent->m_children)
            if (sibling != this && sibling->IsTag(u"option"))
                sibling->m_selected = false;
    NoteWrite();
}

// A missing, unreadable or negative number means no limit, expressed as the largest int: " 20 "
// gives 20, while "-1" and "abc" give that maximum.
int IHTMLElement::maxLength() const
{
    bool ok = false;
    const int n = RawAttribute(u"maxlength").trimmed().toInt(&ok);
    return ok && n >= 0 ? n : std::numeric_limits<int>::max();
}

void IHTMLElement::AppendStartTag(QString& out) const
{
    // An element whose attributes were not changed is written exactly as the source had it, with
    // its own letter case and quoting.
    if (!m_sourceStartTag.isEmpty()) {
        out += m_sourceStartTag;
        return;
    }
    out += u'<';
    out += m_tagName;
    for (const TAttribute& a : m_attributes) {
        out += u' ';
        out += a.Name;
        // Single quotes around a value with double ones, so that the start tag reads back as written.
        if (a.Value.contains(u'"') && !a.Value.contains(u'\'')) {
            out += u"='";
            out += a.Value;
            out += u'\'';
        } else {
            out += u"=\"";
            // Also taken when a value holds both kinds of quote: a"b'c is written as "a&quot;b'c".
            AppendEscaped(out, a.Value, true);
            out += u'"';
        }
    }
    out += u'>';
}

QString IHTMLElement::StartTagHTML() const
{
    QString out;
    AppendStartTag(out);
    return out;
}

// Written without recursion, so that a deep page cannot exhaust the stack.
QString IHTMLElement::outerHTML() const
{
    QString out;
    // One frame for each open element; Next is the index of the content item to write when the
    // frame is on top again.
    struct TFrame
    {
        const IHTMLElement* Element;
        size_t Next;
    };
    std::vector<TFrame> stack{{this, 0}};
    AppendStartTag(out);
    while (!stack.empty()) {
        TFrame& top = stack.back();
        const IHTMLElement* e = top.Element;
        // The current text stands in for the content the page was parsed with; moving Next to the
        // end skips that content and leads straight to the end tag.
        if (e->IsTag(u"textarea") && top.Next == 0) {
            AppendEscaped(out, e->m_value, false);
            top.Next = e->m_content.size();
        }
        if (top.Next < e->m_content.size()) {
            const TContent& c = e->m_content[top.Next++];
            if (c.Element) {
                c.Element->AppendStartTag(out);
                // push_back may move the frames in memory, which makes `top` invalid; the loop
                // therefore starts over and fetches it again.
                stack.push_back({c.Element, 0});
            } else if (e->IsTag(u"script") || e->IsTag(u"style")) {
                // Browsers do not decode entities inside script and style, so escaping would alter
                // the code: a<b would read back as a&lt;b.
                out += c.Text;
            } else {
                AppendEscaped(out, c.Text, false);
            }
            continue;
        }
        if (!IsVoidTag(e->m_lowerTag)) {
            out += u"</";
            out += e->m_tagName;
            out += u'>';
        }
        stack.pop_back();
    }
    return out;
}

QString IHTMLElement::innerHTML() const
{
    if (IsTag(u"textarea")) {
        QString out;
        AppendEscaped(out, m_value, false);
        return out;
    }
    // Cuts the element's own tags off by length; the 3 stands for the characters "</" and ">". For
    // <P>hi</P>, 9 characters long, the start tag takes 3 and the end tag 1 + 3, leaving "hi".
    // This holds only while AppendStartTag() gives the same text here as within outerHTML().
    QString outer = outerHTML();
    QString start;
    AppendStartTag(start);
    qsizetype end = outer.size();
    if (!IsVoidTag(m_lowerTag))
        end -= m_tagName.size() + 3;
    return outer.mid(start.size(), qMax<qsizetype>(0, end - start.size()));
}

void IHTMLElement::setInnerHTML(const QString& text)
{
    // Other elements would need their content parsed into child nodes, so they are refused with an
    // exception and stay unchanged.
    if (!IsTag(u"textarea"))
        throw EOleError("Invalid target element for this operation.");
    m_value = text;
    NoteWrite();
}

QString IHTMLElement::innerText() const
{
    if (IsTag(u"textarea"))
        return m_value;
    QString out;
    struct TFrame
    {
        const IHTMLElement* Element;
        size_t Next;
    };
    std::vector<TFrame> stack{{this, 0}};
    while (!stack.empty()) {
        TFrame& top = stack.back();
        if (top.Next >= top.Element->m_content.size()) {
            stack.pop_back();
            continue;
        }
        const TContent& c = top.Element->m_content[top.Next++];
        if (c.Element) {
            // Applies to descendants only: called on a script element itself, innerText() returns
            // its code.
            if (!c.Element->IsTag(u"script") && !c.Element->IsTag(u"style"))
                stack.push_back({c.Element, 0});
        } else {
            out += c.Text;
        }
    }
    // Runs of white space, line breaks included, shrink to one space and the ends are trimmed.
    return out.simplified();
}

IHTMLElement* IHTMLElement::form() const
{
    if (!IsControlTag(m_lowerTag))
        return nullptr;
    // The nearest enclosing form owns the control, however many elements lie between them.
    for (IHTMLElement* p = m_parent; p; p = p->m_parent)
        if (p->IsTag(u"form"))
            return p;
    return nullptr;
}

// Walks the whole document and keeps the order of all(), which is thereby the order of the fields
// in PostData(). Empty when called on anything but a form.
std::vector<IHTMLElement*> IHTMLElement::elements() const
{
    std::vector<IHTMLElement*> result;
    if (!IsTag(u"form"))
        return result;
    for (IHTMLElement* e : m_document->all())
        if (e->form() == this)
            result.push_back(e);
    return result;
}

QString IHTMLElement::method() const
{
    return RawAttribute(u"method").trimmed().compare(u"post", Qt::CaseInsensitive) == 0
               ? QStringLiteral("post")
               : QStringLiteral("get");
}

// Encodes the form as name=value pairs joined by "&", for both methods. A text field q holding "a
// b", an unticked box c and a multiple select n with 1 and 3 chosen give q=a+b&n=1&n=3.
QByteArray IHTMLElement::PostData() const
{
    QByteArray out;
    auto add = [&out](const QString& name, const QString& value) {
        if (!out.isEmpty())
            out += '&';
        AppendFormEncoded(out, name);
        out += '=';
        AppendFormEncoded(out, value);
    };
    for (IHTMLElement* e : elements()) {
        const QString n = e->name();
        if (n.isEmpty() || e->disabled() || e->IsTag(u"button"))
            continue;
        const QString t = e->type();
        if (t == u"submit" || t == u"button" || t == u"reset" || t == u"image" || t == u"file")
            continue;
        if ((t == u"checkbox" || t == u"radio") && !e->checked())
            continue;
        if (e->IsTag(u"select")) {
            // Each selected option becomes a pair of its own under the select's name; with none
            // selected the name is not sent at all.
            for (IHTMLElement* option : e->m_children)
                if (option->IsTag(u"option") && option->selected())
                    add(n, option->value());
            continue;
        }
        add(n, e->value());
    }
    return out;
}

void IHTMLElement::submit()
{
    IWebBrowser2* browser = m_document->browser();
    if (!IsTag(u"form") || !browser)
        return;
    const QString a = action().trimmed();
    // An empty action sends the form to the document's own address; a relative one is resolved
    // against it.
    QUrl target = a.isEmpty() ? m_document->URL() : m_document->URL().resolved(QUrl(a));
    const QByteArray data = PostData();
    if (method() == u"post") {
        browser->Navigate(target.toString(), 0, data,
                          QStringLiteral("Content-Type: application/x-www-form-urlencoded\r\n"));
    } else {
        // Replaces a query the action already had: find?x=1 with the field q=2 leads to find?q=2.
        // The data is plain ASCII after encoding, so fromLatin1 loses nothing.
        target.setQuery(QString::fromLatin1(data), QUrl::StrictMode);
        browser->Navigate(target.toString(), 0);
    }
}

void IHTMLElement::focus()
{
    bool shown = true;
    // Goes up through every ancestor, because an element within an undisplayed block is not shown
    // even if its own style says otherwise.
    for (const IHTMLElement* e = this; e; e = e->m_parent) {
        const THTMLStyle style = e->currentStyle();
        if (style.display == u"none" || style.visibility == u"hidden")
            shown = false;
    }
    // A hidden input is tested by type as well, since a page style can override the "none" that
    // currentStyle() starts it with. The exception comes before m_active is set, so a refused call
    // leaves the focus where it was.
    if (!shown || disabled() || (IsTag(u"input") && type() == u"hidden"))
        throw EOleError("Can't move focus to the control because it is invisible, not enabled, or of a type "
                        "that does not accept the focus.");
    m_document->m_active = this;
}

// Records the event on the element: "onChange" is stored as "change" with its sequence number. A
// name without the "on" prefix, or with nothing after it, is refused and uses up no number.
bool IHTMLElement::fireEvent(QStringView eventName)
{
    if (eventName.size() < 3 || !eventName.startsWith(u"on", Qt::CaseInsensitive))
        return false;
    m_events.push_back(
        {eventName.mid(2).toString().toLower(), RawAttribute(u"onfocus"), m_document->NextSeq()});
    return true;
}

// Builds the style in layers, each replacing the one before: the default, the best matching rule
// of the document, then the style attribute. Display and visibility are chosen separately and may
// come from different rules.
THTMLStyle IHTMLElement::currentStyle() const
{
    THTMLStyle style;
    if (IsTag(u"input") && type() == u"hidden")
        style.display = QStringLiteral("none");
    const TStyleRule* display = nullptr;
    const TStyleRule* visibility = nullptr;
    // Higher specificity wins, and on a tie the later rule: specificity 10 at order 3 beats 10 at
    // order 1 but loses to 100 at order 0.
    auto better = [](const TStyleRule* old, const TStyleRule& rule) {
        return !old || rule.Specificity > old->Specificity ||
               (rule.Specificity == old->Specificity && rule.Order > old->Order);
    };
    for (const TStyleRule& rule : m_document->StyleRules()) {
        if (!RuleMatches(rule, *this))
            continue;
        if (!rule.Display.isEmpty() && better(display, rule))
            display = &rule;
        if (!rule.Visibility.isEmpty() && better(visibility, rule))
            visibility = &rule;
    }
    if (display)
        style.display = display->Display;
    if (visibility)
        style.visibility = visibility->Visibility;
    const QString inlineStyle = RawAttribute(u"style");
    if (!inlineStyle.isEmpty()) {
        const QString d = StyleDeclaration(inlineStyle, u"display");
        if (!d.isEmpty())
            style.display = d;
        const QString v = StyleDeclaration(inlineStyle, u"visibility");
        if (!v.isEmpty())
            style.visibility = v;
    }
    return style;
}

IHTMLWindow2::IHTMLWindow2(IHTMLElement* frameElement, QUrl url, bool denied)
    : m_frameElement(frameElement), m_url(std::move(url)), m_denied(denied)
{
}

IHTMLWindow2::~IHTMLWindow2() = default;

// A denied window throws before anything of its document is handed out, so callers that walk
// frames must expect EOleError. The pointer returned is borrowed from the window.
IHTMLDocument2* IHTMLWindow2::document() const
{
    if (m_denied)
        throw EOleError("Access is denied.");
    return m_document.get();
}

IHTMLDocument2::IHTMLDocument2(QUrl url, IWebBrowser2* browser) : m_url(std::move(url)), m_browser(browser) {}

IHTMLDocument2::~IHTMLDocument2() = default;

// On a frame page the frameset takes the place of the body. The result is nullptr when the
// document has neither, so callers have to check it.
IHTMLElement* IHTMLDocument2::body() const
{
    for (IHTMLElement* e : m_all)
        if (e->IsTag(u"body") || e->IsTag(u"frameset"))
            return e;
    return nullptr;
}

// The pointers are borrowed from m_frames. Denied windows are listed too, and reveal themselves
// only when document() is called.
std::vector<IHTMLWindow2*> IHTMLDocument2::frames() const
{
    std::vector<IHTMLWindow2*> result;
    result.reserve(m_frames.size());
    for (const auto& f : m_frames)
        result.push_back(f.get());
    return result;
}

quint64 IHTMLDocument2::NextSeq()
{
    // Frames share their top document's counter, so that one order covers the whole page.
    IHTMLDocument2* top = this;
    // Without a browser, or while it has no top document, the document counts for itself.
    if (m_browser && m_browser->TopDocument())
        top = m_browser->TopDocument();
    return ++top->m_seq;
}

// An "about" address on either side matches everything, so a blank frame counts as belonging to
// any page. Otherwise scheme, host and port must agree, with a missing port filled in first: https
// without a port equals https with 443, while http and https on one host differ.
bool IsSameOrigin(const QUrl& a, const QUrl& b)
{
    if (a.scheme() == u"about" || b.scheme() == u"about")
        return true;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

} // namespace lm
