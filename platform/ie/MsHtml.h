// The browser object model that the helper library walks in place of Internet Explorer's:
// elements with attributes, values, forms, events and styles, documents with their frames.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <memory>
#include <stdexcept>
#include <vector>

namespace lm {

class IHTMLDocument2;
class IHTMLWindow2;
class IWebBrowser2;

// What the model refuses, as Internet Explorer's raises an OLE error (a frame of another origin).
class EOleError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// An attribute as getAttribute gives it: null when absent, a text, a Boolean or number for the
// properties that carry one, an object for event handlers.
struct TOleVariant
{
    enum TKind { vtNull, vtText, vtBool, vtInt, vtObject };
    TKind Kind = vtNull;
    QString Text;
    bool Bool = false;
    int Int = 0;

    static TOleVariant FromText(const QString& text) { return {vtText, text, false, 0}; }
    static TOleVariant FromBool(bool value) { return {vtBool, {}, value, 0}; }
    static TOleVariant FromInt(int value) { return {vtInt, {}, false, value}; }
    bool IsText() const { return Kind == vtText; }
};

// One event fired at an element, with the element's "onfocus" at that moment; `Seq` orders it
// against the other events and value writes of the document.
struct TFiredEvent
{
    QString Name;
    QString OnFocus;
    quint64 Seq = 0;
};

// The two properties of the current style the model knows, as the page's inline styles and
// style rules set them (empty when nothing does).
struct THTMLStyle
{
    QString display;
    QString visibility;
};

class IHTMLElement
{
  public:
    IHTMLElement(IHTMLDocument2* document, QString tagName);
    IHTMLElement(const IHTMLElement&) = delete;
    IHTMLElement& operator=(const IHTMLElement&) = delete;

    // Upper case, as Internet Explorer gives it.
    QString tagName() const { return m_tagName; }
    bool IsTag(QStringView lowerName) const;
    IHTMLElement* parentElement() const { return m_parent; }
    const std::vector<IHTMLElement*>& children() const { return m_children; }
    // The element's position in its document's `all`.
    int sourceIndex() const { return m_sourceIndex; }
    IHTMLDocument2* document() const { return m_document; }

    // "value", "checked", "selected", "disabled", "maxlength" read the element's live state;
    // "on..." handlers are objects; every other attribute is its text.
    TOleVariant getAttribute(QStringView name) const;
    void setAttribute(QStringView name, const TOleVariant& value);
    void setAttribute(QStringView name, const QString& text)
    {
        setAttribute(name, TOleVariant::FromText(text));
    }
    // The attribute as the page wrote it; null when absent.
    QString RawAttribute(QStringView name) const;
    bool HasAttribute(QStringView name) const;

    QString value() const;
    void setValue(const QString& text);
    bool checked() const { return m_checked; }
    void setChecked(bool on);
    bool selected() const { return m_selected; }
    void setSelected(bool on);
    bool disabled() const { return HasAttribute(u"disabled"); }
    // An input's type in lower case ("text" when it has none); "select-one", "textarea" for the others.
    QString type() const;
    // The "maxlength" of an input; 2147483647 when it has none.
    int maxLength() const;

    QString outerHTML() const;
    // The start of outerHTML: the element's own start tag, without its content.
    QString StartTagHTML() const;
    QString innerHTML() const;
    // Only a text area takes a new inner text (its value); other elements refuse.
    void setInnerHTML(const QString& text);
    QString innerText() const;

    // The form an input belongs to; nullptr for none.
    IHTMLElement* form() const;
    // A form's controls in document order.
    std::vector<IHTMLElement*> elements() const;
    QString name() const { return RawAttribute(u"name"); }
    // "get" unless the form says "post".
    QString method() const;
    QString action() const { return RawAttribute(u"action"); }
    // Builds the URL-encoded data of the form's controls and navigates its browser to the action.
    void submit();
    // The URL-encoded data the form would post.
    QByteArray PostData() const;

    // Throws when the element cannot take the focus (hidden, disabled, not shown).
    void focus();
    // Records the event ("onfocus" and the like); false for a name without "on".
    bool fireEvent(QStringView eventName);
    const std::vector<TFiredEvent>& FiredEvents() const { return m_events; }
    // The sequence number of the last value written (value, checked, selected, inner text); 0: never.
    quint64 LastValueWrite() const { return m_lastWrite; }

    THTMLStyle currentStyle() const;

  private:
    friend class THtmlTreeBuilder;
    struct TAttribute
    {
        QString Name; // lower case
        QString Value;
    };
    // A child in document order: an element, or a run of text when Element is null.
    struct TContent
    {
        IHTMLElement* Element = nullptr;
        QString Text;
    };
    const TAttribute* FindAttribute(QStringView name) const;
    void SetRawAttribute(QStringView name, const QString& value);
    void RemoveAttribute(QStringView name);
    void AppendStartTag(QString& out) const;
    void NoteWrite();

    IHTMLDocument2* m_document;
    QString m_tagName;
    QString m_lowerTag;
    IHTMLElement* m_parent = nullptr;
    std::vector<IHTMLElement*> m_children;
    std::vector<TContent> m_content;
    std::vector<TAttribute> m_attributes;
    // The start tag as the page wrote it, kept while the attributes are unchanged.
    QString m_sourceStartTag;
    int m_sourceIndex = -1;
    QString m_value;
    bool m_checked = false;
    bool m_selected = false;
    quint64 m_lastWrite = 0;
    std::vector<TFiredEvent> m_events;
};

// A frame of a document: its window holds the frame's document, which a frame of another
// origin keeps to itself.
class IHTMLWindow2
{
  public:
    // A denied frame (another origin) refuses its document.
    IHTMLWindow2(IHTMLElement* frameElement, QUrl url, bool denied);
    ~IHTMLWindow2();

    // nullptr when nothing was loaded; throws for a frame of another origin.
    IHTMLDocument2* document() const;
    IHTMLElement* frameElement() const { return m_frameElement; }
    QUrl URL() const { return m_url; }
    bool IsDenied() const { return m_denied; }

  private:
    friend class THtmlTreeBuilder;
    IHTMLElement* m_frameElement;
    QUrl m_url;
    bool m_denied;
    std::unique_ptr<IHTMLDocument2> m_document;
};

// One style rule for display or visibility, with its selector's specificity and source order.
struct TStyleRule
{
    QString Tag; // lower case; empty for any
    QString Id;  // empty for any
    std::vector<QString> Classes;
    int Specificity = 0;
    int Order = 0;
    QString Display;
    QString Visibility;
};

class IHTMLDocument2
{
  public:
    IHTMLDocument2(QUrl url, IWebBrowser2* browser);
    ~IHTMLDocument2();
    IHTMLDocument2(const IHTMLDocument2&) = delete;
    IHTMLDocument2& operator=(const IHTMLDocument2&) = delete;

    // Every element in document order.
    const std::vector<IHTMLElement*>& all() const { return m_all; }
    IHTMLElement* documentElement() const { return m_all.empty() ? nullptr : m_all.front(); }
    IHTMLElement* body() const;
    QString url() const { return m_url.toString(); }
    QUrl URL() const { return m_url; }
    // The host of the document's address; empty for local files.
    QString domain() const { return m_url.host(); }
    // The frames and iframes in document order.
    std::vector<IHTMLWindow2*> frames() const;
    IHTMLElement* activeElement() const { return m_active; }
    IWebBrowser2* browser() const { return m_browser; }
    const std::vector<TStyleRule>& StyleRules() const { return m_rules; }
    quint64 NextSeq();

  private:
    friend class IHTMLElement;
    friend class THtmlTreeBuilder;
    QUrl m_url;
    IWebBrowser2* m_browser;
    std::vector<std::unique_ptr<IHTMLElement>> m_elements;
    std::vector<IHTMLElement*> m_all;
    std::vector<std::unique_ptr<IHTMLWindow2>> m_frames;
    std::vector<TStyleRule> m_rules;
    IHTMLElement* m_active = nullptr;
    quint64 m_seq = 0;
};

// Whether two addresses share scheme, host and port (about: and empty frames share their parent's).
bool IsSameOrigin(const QUrl& a, const QUrl& b);

} // namespace lm
