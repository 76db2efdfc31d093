/*
 * Writes a saved login into the page and, when the options ask for it, submits the form. FillPage
 * first picks the password and user elements by name, derives from them the form to work in, and
 * then writes the other fields, the user name's fall-backs and the password, in that order. Many
 * steps write only into empty boxes, so what an earlier step filled is left alone by a later one,
 * and reordering them changes the result. TFiller carries the page's origin and the record of
 * writes through the whole fill.
 */
#include "iehelper/uFillPage.h"

#include "foundation/uTranslate.h"
#include "iehelper/uFields.h"
#include "iehelper/uHTML.h"

namespace lm {

namespace {

// One fill: the walker, the page and what has been written so far.
class TFiller
{
  public:
    TFiller(IWebBrowser2* WB, TLmDOM& DOM) : m_dom(DOM)
    {
        // The origin is that of the top document, read once at the start; elements inside frames
        // are compared with it too.
        IHTMLDocument2* top = WB ? WB->TopDocument() : nullptr;
        if (top)
            m_pageOrigin = top->URL();
    }

    // Focus, value, blur; the blur runs with "onfocus" emptied so that the page's focus handler
    // does not pull the focus back.
    void Write(IHTMLElement* element, QStringView value)
    {
        // A refused element is passed over silently: no events are fired and Filled stays as it
        // was.
        if (!OwnOrigin(element))
            return;
        m_dom.FireEvent(element, QStringLiteral("focus"));
        m_dom.SetInputElementValue(element, value.toString());
        // Set once the value has been handed over; it is not read back from the page.
        Filled = true;
        Blur(element);
    }

    void Blur(IHTMLElement* element)
    {
        // The handler's text must be read before it is emptied, or there would be nothing to put
        // back. Each attribute write has its own try, so a failed clearing still lets the blur
        // fire and a failed restore does not stop the fill.
        const QString onfocus = m_dom.GetAttribute(element, QStringLiteral("onfocus"));
        try {
            element->setAttribute(u"onfocus", QString());
        } catch (const EOleError&) {
        }
        m_dom.FireEvent(element, QStringLiteral("blur"));
        try {
            element->setAttribute(u"onfocus", onfocus);
        } catch (const EOleError&) {
        }
    }

    bool Empty(IHTMLElement* element) { return m_dom.GetInputElementValue(element).isEmpty(); }
    bool Known(IHTMLElement* element) { return m_dom.GetInputElementType(element) != ftUnknown; }

    // Values stay in the documents of the page's own origin: none goes into a frame that another
    // site put on the page, even where the browser lets the page read it.
    bool OwnOrigin(IHTMLElement* element) const
    {
        // An element without a document counts as foreign and gets no value.
        return element->document() && IsSameOrigin(element->document()->URL(), m_pageOrigin);
    }

    bool Filled = false;

  private:
    TLmDOM& m_dom;
    QUrl m_pageOrigin;
};

// A field without an id or name matches no input by it: an input that lacks one is not "the same".
bool MatchesIdOrName(TLmDOM& DOM, IHTMLElement* e, const TLmField& field)
{
    // GetID falls back to the name, so a field with no id and the name "email" matches an input
    // whose id or name is "email". With the id "u1" as well, the input needs the id "u1" or the
    // name "email".
    return (!field.GetID().isEmpty() && DOM.GetAttribute(e, QStringLiteral("id")) == field.GetID()) ||
           (!field.FName.isEmpty() && DOM.GetAttribute(e, QStringLiteral("name")) == field.FName);
}

// Enter in the focused field when it takes the focus, else the form's submit.
bool AskEnter(TLmDOM& DOM, IHTMLElement* element, bool canFocus)
{
    // The result tells the caller whether to press Enter. Once a form has been submitted here it
    // is false, so the same form is not sent twice; without focus and without a form it is true,
    // leaving Enter as the last resort.
    if (canFocus && DOM.SetFocus(element))
        return true;
    return !SubmitFormOf(DOM, element);
}

} // namespace

bool SubmitFormOf(TLmDOM& DOM, IHTMLElement* element)
{
    IHTMLElement* form = DOM.GetFormElementByInput(element);
    if (!form)
        return false;
    // Set before submit() because the page's submit event can arrive during that call, and the
    // helper object must already know it as its own.
    SetSubmitting(true);
    try {
        form->submit();
    } catch (const EOleError&) {
    }
    // True means that a form was found; a submit that threw is reported the same way.
    return true;
}

TLmFillResult FillPage(IWebBrowser2* WB, TLmDOM& DOM, const QString& Ovv, const ISecureStringA& Dec,
                       const QString& Opt)
{
    TLmFillResult result;
    TLmFields fields;
    fields.Load(Dec);
    if (fields.Count() == 0) {
        result.Error = TranslateFormat("Login '%s' does not appear to contain any fields.", {FillTitle(Ovv)});
        return result;
    }
    // The error text is tested further down, so a message left from an earlier search must not end
    // this fill.
    DOM.ClearLastError();
    TFiller fill(WB, DOM);
    const TLmHTML html(Dec);

    // The password element.
    const int pwIdx = fields.IndexOf(dPassword);
    // With no password field the index is -1, which gives null here and matches no index in the
    // loop over the other fields.
    const TLmField* pwField = fields.GetItems(pwIdx);
    IHTMLElement* pw = nullptr;
    int pwCount = 0;
    if (pwField) {
        const THTMLElementList list = DOM.GetInputElementsByName(WB, pwField->FName, QString());
        pw = list.GetItems(0);
        if (list.Count() > 1) {
            IHTMLElement* form = DOM.GetFormElementByInput(pw);
            // The first match stays when it is a password box and its form, if it has one, holds
            // fewer than two of them. If a text box and a password box share the name, the first
            // fails this test and the loop takes the second. When no later match is a password box
            // the first stays after all.
            const bool keep = DOM.GetInputElementType(pw) == ftPassword &&
                              (!form || DOM.GetInputElementCountByType(WB, FormLocator(DOM.GetFormInfo(form)),
                                                                       ftPassword) < 2);
            if (!keep)
                for (qsizetype i = 1; i < list.Count(); ++i)
                    if (DOM.GetInputElementType(list.GetItems(i)) == ftPassword) {
                        pw = list.GetItems(i);
                        break;
                    }
        }
        // Counts the password boxes among the matches; two or more mean that the name does not
        // settle which form is meant.
        for (IHTMLElement* e : list)
            if (DOM.GetInputElementType(e) == ftPassword)
                ++pwCount;
    }

    // The user element.
    const int userIdx = fields.IndexOf(dUserName);
    const TLmField* userField = fields.GetItems(userIdx);
    IHTMLElement* user = nullptr;
    int userCount = 0;
    if (userField) {
        const THTMLElementList list = DOM.GetInputElementsByName(WB, userField->FName, QString());
        user = list.GetItems(0);
        // An input of unknown kind gives way to the first later match of a known kind, if there is
        // one.
        if (list.Count() > 1 && !fill.Known(user))
            for (qsizetype i = 1; i < list.Count(); ++i)
                if (fill.Known(list.GetItems(i))) {
                    user = list.GetItems(i);
                    break;
                }
        for (IHTMLElement* e : list)
            if (fill.Known(e))
                ++userCount;
    }

    // The container: the form of a single password or user element, else the saved form.
    TLmElementInfo container{QStringLiteral("form"), {}, {}};
    IHTMLElement* form = nullptr;
    // A count of 0 passes as well: a match that is not a password box still leads to its form.
    // With two or more the user element is tried next.
    if (pw && pwCount < 2)
        form = DOM.GetFormElementByInput(pw);
    if (!form && user && userCount < 2)
        form = DOM.GetFormElementByInput(user);
    if (form) {
        container = FormLocator(DOM.GetFormInfo(form));
    } else {
        const QString id = html.GetID();
        const QString name = html.GetName();
        const QString action = html.GetAction();
        // The container changes only when the page really has such a form; otherwise it keeps the
        // plain "form" tag.
        auto byAttr = [&](const QString& attr, const QString& value) {
            if (value.isEmpty() || !DOM.GetFormElementByAttr(WB, attr, false, value))
                return false;
            container = {QStringLiteral("form"), attr, value};
            return true;
        };
        if (!byAttr(QStringLiteral("id"), id) && !byAttr(QStringLiteral("name"), name) &&
            !byAttr(QStringLiteral("action"), action) && !action.isEmpty()) {
            // Cuts the action at its last slash or question mark, whichever is later, to find a
            // form whose action differs only in its ending. "/login/do?s=1" gives 6 and 9, so the
            // prefix is "/login/do"; "/do" gives 0 and an empty prefix. The container then takes
            // the found form's full action, not the prefix.
            const qsizetype cut = qMax(action.lastIndexOf(u'/'), action.lastIndexOf(u'?'));
            const QString prefix = cut < 0 ? action : action.left(cut);
            // An empty prefix would take the first form of any action.
            if (!prefix.isEmpty())
                if (IHTMLElement* found =
                        DOM.GetFormElementByAttr(WB, QStringLiteral("action"), true, prefix))
                    container = {QStringLiteral("form"), QStringLiteral("action"),
                                 DOM.GetAttribute(found, QStringLiteral("action"))};
        }
    }

    // The password element from the container when the field's name found none.
    if (pwField && !pw) {
        const THTMLElementList list = DOM.GetInputElementsByType(WB, container, pwField->FFieldType);
        pw = list.GetItems(0);
        // An empty box is preferred to one that already holds text; when all are full, the first
        // stays.
        if (pw && list.Count() > 1 && !fill.Empty(pw))
            for (qsizetype i = 1; i < list.Count(); ++i)
                if (fill.Empty(list.GetItems(i))) {
                    pw = list.GetItems(i);
                    break;
                }
        // The last try goes by the saved name in the container, whatever kind of input bears it.
        if (!pw)
            pw = DOM.GetInputElementByName(WB, container, QString(), pwField->FName);
    }
    // Nothing has been written yet, so the fill can stop here cleanly. Without an error text it
    // goes on, and the other fields are still filled.
    if (pwField && !pw && !DOM.LastErrorMsg().isEmpty()) {
        result.Error = DOM.LastErrorMsg();
        return result;
    }

    // The other fields: by name in the container, then by id or name in the container, then by
    // name on the page.
    for (int i = 0; i < fields.Count(); ++i) {
        const TLmField& f = *fields.GetItems(i);
        // The password has its own step below. An empty saved value is skipped, since writing it
        // would wipe what the page already holds.
        if (i == pwIdx || f.Value().isEmpty())
            continue;
        const QString value = f.Value().toString();
        // The value is passed along to pick the right button of a radio group. This match is
        // overwritten even when it holds text, while the two loops below take empty inputs only
        // and so pass over what was just filled.
        if (IHTMLElement* e = DOM.GetInputElementByName(WB, container, value, f.FName))
            fill.Write(e, f.Value());
        for (IHTMLElement* e : DOM.GetInputElementsByType(WB, container, f.FFieldType))
            if (fill.Empty(e) && MatchesIdOrName(DOM, e, f))
                fill.Write(e, f.Value());
        for (IHTMLElement* e : DOM.GetInputElementsByName(WB, f.FName, value))
            if (fill.Empty(e) && fill.Known(e))
                fill.Write(e, f.Value());
    }

    // The user name's fall-backs.
    if (userField) {
        // The loop above has already tried the user field by this same search, so a hit here needs
        // no second write.
        IHTMLElement* e =
            DOM.GetInputElementByName(WB, container, userField->Value().toString(), userField->FName);
        if (e) {
            // The name led to an input of unknown kind, so the text box nearest before the
            // password gets the user name too, if it is empty.
            if (!fill.Known(e) && pw) {
                IHTMLElement* near = DOM.GetInputElementNearby(WB, pw, ftText, 0);
                if (near && fill.Empty(near))
                    fill.Write(near, userField->Value());
            }
        } else {
            if (pw) {
                e = DOM.GetInputElementNearby(WB, pw, ftText, 0);
            } else {
                e = DOM.GetInputElementByName(WB, container, QString(), QStringLiteral("username"));
                // A field of unknown kind is left out, because ftUnknown would match every input
                // in the container.
                if (!e && userField->FFieldType != ftUnknown) {
                    IHTMLElement* only = nullptr;
                    int empty = 0;
                    for (IHTMLElement* c : DOM.GetInputElementsByType(WB, container, userField->FFieldType))
                        if (fill.Empty(c)) {
                            only = c;
                            ++empty;
                        }
                    // Only a single empty box is taken; with two or more, nothing tells which one
                    // is for the user name.
                    if (empty == 1)
                        e = only;
                }
            }
            if (e) {
                fill.Write(e, userField->Value());
                // An element found by name earlier keeps its place; this one serves the submit
                // step only when there was none.
                user = user ? user : e;
            } else if (!DOM.LastErrorMsg().isEmpty()) {
                result.Error = DOM.LastErrorMsg();
                return result;
            }
        }
    }

    // The password: its element, the other password boxes of the container, and the boxes of
    // the page named like the saved one (new and confirm), each with the user name before it.
    if (pwField) {
        const QStringView password = pwField->Value();
        if (pw)
            fill.Write(pw, password);
        const THTMLElementList boxes = DOM.GetInputElementsByType(WB, container, pwField->FFieldType);
        // A single box is normally the one just written, so there is nothing more to fill.
        if (boxes.Count() > 1)
            for (IHTMLElement* e : boxes) {
                if (!fill.Empty(e))
                    continue;
                // One-character boxes of a PIN take one character each, not the whole password.
                if (DOM.GetAttribute(e, QStringLiteral("maxlength")).trimmed() == u"1" && password.size() > 1)
                    continue;
                // This write bypasses Write and its origin check, so the check is made here; no
                // focus or blur is fired.
                if (fill.OwnOrigin(e))
                    DOM.SetInputElementValue(e, password.toString());
            }
        // An empty container means the whole page, so forms outside the chosen one are reached
        // too.
        const THTMLElementList page = DOM.GetInputElementsByType(WB, TLmElementInfo{}, pwField->FFieldType);
        for (IHTMLElement* e : page) {
            if (!fill.OwnOrigin(e) || !fill.Empty(e) || !MatchesIdOrName(DOM, e, *pwField))
                continue;
            if (userField) {
                bool userFilled = false;
                // Steps back from one text box to the one before it until an empty one matches the
                // user field. With a user box, a search box and then the password, the search box
                // is tried first and passed over.
                for (IHTMLElement* c = DOM.GetInputElementNearby(WB, e, ftText, 0); c;
                     c = DOM.GetInputElementNearby(WB, c, ftText, 0)) {
                    if (!fill.Empty(c) || !MatchesIdOrName(DOM, c, *userField))
                        continue;
                    // Write returns nothing, so the origin is tested here to learn whether it will
                    // really write.
                    userFilled = fill.OwnOrigin(c);
                    fill.Write(c, userField->Value());
                    break;
                }
                if (userFilled) {
                    const TLmFormInfo info = DOM.GetFormInfo(DOM.GetFormElementByInput(e));
                    // Only the first saved attribute that is set decides. With the saved id "f1",
                    // a form with the id "f2" is not the saved one, even if their names agree.
                    const bool savedForm = !html.GetID().isEmpty()     ? info.Id == html.GetID()
                                           : !html.GetName().isEmpty() ? info.Name == html.GetName()
                                                                       : info.Action == html.GetAction();
                    // The submit step below works from pw, so pointing it at this box makes the
                    // saved form the one that is sent.
                    if (savedForm)
                        pw = e;
                }
            }
            fill.Write(e, password);
        }
    }

    // Submit.
    if (FillAutosubmit(Opt)) {
        if (pw) {
            // Enter is asked for only in a real password box; for an input of another kind the
            // form is submitted directly.
            result.PressEnter = AskEnter(DOM, pw, DOM.GetInputElementType(pw) == ftPassword);
        } else if (user) {
            result.PressEnter = AskEnter(DOM, user, fill.Known(user));
        } else {
            // With neither element at hand, the first saved field that leads to an input of known
            // kind is used, and the break keeps it to one submission.
            for (int i = 0; i < fields.Count(); ++i) {
                const TLmField& f = *fields.GetItems(i);
                IHTMLElement* e = DOM.GetInputElementByName(WB, container, f.Value().toString(), f.FName);
                if (e && fill.Known(e)) {
                    result.PressEnter = AskEnter(DOM, e, true);
                    break;
                }
            }
        }
    }
    result.Filled = fill.Filled;
    // Success means that the fill ran to its end, even when no input matched; Filled tells whether
    // something was written.
    result.Success = true;
    return result;
}

} // namespace lm
