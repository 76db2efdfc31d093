// The page walker: the helper library's only access to a tab's page. It finds inputs across the
// document and its frames, tells their kinds, reads and writes their values, finds forms, fires
// events, moves the focus, navigates, and keeps the last error in words for the user.
#pragma once

#include "foundation/uConstants.h"
#include "platform/ie/WebBrowser.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace lm {

enum TLmSeverity { sLow, sHigh };

struct TLmLastError
{
    QString Msg;
    TLmSeverity Severity = sLow;
};

// A container to search within (the form whose "id" is a value); an empty TagName is the whole page.
struct TLmElementInfo
{
    QString TagName;
    QString AttrName;
    QString AttrValue;
};

struct TNodeCacheEntry
{
    IHTMLElement* Element = nullptr;
    QString Text;
};
// Texts already computed by GetTextBefore.
using TNodeCache = std::vector<TNodeCacheEntry>;

// A list of borrowed pointers into the browser's page, valid until the page changes.
template <class T> class THTMLList
{
  public:
    void Add(T* item) { m_items.push_back(item); }
    T* GetItems(qsizetype index) const
    {
        return index >= 0 && index < Count() ? m_items[size_t(index)] : nullptr;
    }
    qsizetype Count() const { return qsizetype(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

  private:
    std::vector<T*> m_items;
};
using THTMLElementList = THTMLList<IHTMLElement>;
using THTMLDocumentList = THTMLList<IHTMLDocument2>;

// Set when the helper submits a form or has Enter pressed, so that the helper object ignores its
// own submissions; cleared by a new walker and whenever Busy finds the browser idle.
bool GetSubmitting();
void SetSubmitting(bool on);

// The check mark a checked box reads as.
inline constexpr char16_t kCheckMark = u'\u2713';

class TLmCustomDOM
{
  public:
    TLmCustomDOM() = default;
    virtual ~TLmCustomDOM() = default;
    virtual void ClearLastError();
    const TLmLastError& LastError() const { return FLastError; }

    IHTMLDocument2* GetDocument(IWebBrowser2* WB);
    IHTMLElement* GetHTML(IHTMLDocument2* document);
    // Every element of the page and its frames whose tag is one of TagNames ("*": any), the
    // document before its frames, each frame's own frames after it.
    THTMLElementList GetElements(IWebBrowser2* WB, const QStringList& TagNames);
    THTMLElementList GetElements(IWebBrowser2* WB, const QStringList& TagNames, const QString& RadioValue,
                                 bool Prefix, const QStringList& AttrValues, const QStringList& AttrNames);
    THTMLElementList GetInputElements(IWebBrowser2* WB);
    // Inputs of kind AType (any for ftUnknown) inside the container.
    THTMLElementList GetInputElements(IWebBrowser2* WB, const TLmElementInfo& AParent, TLmFieldType AType);
    THTMLElementList GetInputElements(IWebBrowser2* WB, const QString& RadioValue,
                                      const QStringList& AttrValues, const QStringList& AttrNames);
    // The first input, else select, else text area whose attribute AttrName is AttrValue.
    IHTMLElement* GetInputElement(IWebBrowser2* WB, const QString& AttrName, const QString& RadioValue,
                                  const QString& AttrValue);
    IHTMLElement* GetInputElement(IWebBrowser2* WB, const TLmElementInfo& AParent, const QString& RadioValue,
                                  const QString& AttrValue, const QString& AttrName);
    IHTMLElement* GetElement(IWebBrowser2* WB, const QString& TagName, bool Prefix, const QString& AttrValue,
                             const QString& AttrName);

    TLmFieldType GetInputElementType(IHTMLElement* element);
    QString GetInputElementValue(IHTMLElement* element);
    void SetInputElementValue(IHTMLElement* element, const QString& S);
    // The attribute as text; a value that is not text is read from the element's start tag.
    QString GetAttribute(IHTMLElement* element, const QString& AName);
    bool GetAttrBoolean(IHTMLElement* element, const QString& AName);
    bool InContainer(IHTMLElement* element, const TLmElementInfo& AParent);

  protected:
    void SetLastError(const QString& msg, TLmSeverity severity = sLow);

    TLmLastError FLastError;
    TNodeCache FTextBeforeCache;

  private:
    void WalkDocument(IHTMLDocument2* document, const QStringList& lowerTags, THTMLElementList& list,
                      int depth);
};

class TLmDOM : public TLmCustomDOM
{
  public:
    TLmDOM();
    void ClearLastError() override;
    // The error text of the most recent finder that found nothing or met a severe error.
    QString LastErrorMsg() const { return FLastErrorMsg; }

    THTMLElementList GetInputElementsByType(IWebBrowser2* WB, const TLmElementInfo& AParent,
                                            TLmFieldType AType);
    int GetInputElementCountByType(IWebBrowser2* WB, const TLmElementInfo& AParent, TLmFieldType AType);
    // Inputs whose "id" or "name" is Name; radio buttons also with the value Value.
    THTMLElementList GetInputElementsByName(IWebBrowser2* WB, const QString& Name, const QString& Value);
    // The input whose "id", else whose "name", is AttrValue, inside AParent when it names an attribute.
    IHTMLElement* GetInputElementByName(IWebBrowser2* WB, const TLmElementInfo& AParent,
                                        const QString& RadioValue, const QString& AttrValue);
    IHTMLElement* GetFormElementByAttr(IWebBrowser2* WB, const QString& AttrName, bool Prefix,
                                       const QString& AttrValue);
    IHTMLElement* GetFormElementByInput(IHTMLElement* Input);
    TLmFormInfo GetFormInfo(IHTMLElement* element);
    // The nearest input of kind AType before (Direction 0) or after (1) AElement.
    IHTMLElement* GetInputElementNearby(IWebBrowser2* WB, IHTMLElement* AElement, TLmFieldType AType,
                                        int Direction);
    bool FireEvent(IHTMLElement* AElement, const QString& AEventName);
    // Focuses the element when it and its ancestors are shown.
    bool SetFocus(IHTMLElement* AElement);
    void Navigate(IWebBrowser2* WB, const QString& Location, bool bNewTab);
    // Clears the submitting flag when the browser is idle or cannot tell.
    bool Busy(IWebBrowser2* WB);

  private:
    void KeepErrorText(bool found);

    QString FLastErrorMsg;
};

} // namespace lm
