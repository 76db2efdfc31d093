/*
 * Checks how form elements are found, classified, read and written on pages built from HTML text.
 * A test opens a browser with OpenPage or OpenPages, hands it to a TLmDOM, and compares the
 * elements found by their ids or looks at the page directly. The finders walk a document and then
 * its frames, and leave their last error in the TLmDOM, where a later successful search clears it.
 * The submitting flag is different: it is shared outside the objects, and both creating a TLmDOM
 * and an idle answer from Busy reset it.
 */
#include "iehelper/uDOM.h"

#include "tests/platform/IePages.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::ById;
using test::OpenPage;
using test::OpenPages;

// An element without an id adds an empty text, so the list keeps its length and order and still
// shows that the element was found.
QStringList Ids(TLmDOM& dom, const THTMLElementList& list)
{
    QStringList ids;
    for (IHTMLElement* e : list)
        ids << dom.GetAttribute(e, "id");
    return ids;
}

// Follows the message for an unreadable document; the refusal of a foreign frame is worded without
// it.
const char kRestart[] = "\r\n\r\nRe-starting Internet Explorer might correct this problem.";

TEST(uDOM, WalksTheDocumentThenItsFramesInOrder)
{
    // Frame f1 holds a further frame, f3, and the main page has inputs between and after its
    // frames, so that document order and frame order can be told apart.
    auto browser =
        OpenPages({{"http://bank.example/", "<input id=a><iframe src=f1></iframe><select id=b></select>"
                                            "<iframe src=f2></iframe><textarea id=c></textarea>"},
                   {"http://bank.example/f1", "<form><input id=user><input id=pw type=password>"
                                              "</form><iframe src=f3></iframe>"},
                   {"http://bank.example/f3", "<input id=deep>"},
                   {"http://bank.example/f2", "<input id=last>"}});
    TLmDOM dom;
    // The main document is finished first, so c comes before user although its tag stands after
    // both frames. Then the walk goes depth first: f1, its child f3, and only then f2.
    EXPECT_EQ(Ids(dom, dom.GetInputElements(browser.get())),
              (QStringList{"a", "b", "c", "user", "pw", "deep", "last"}));
    EXPECT_TRUE(dom.LastError().Msg.isEmpty());
    // Each document has one HTML element, so a count of 4 shows that the four documents were
    // visited once.
    EXPECT_EQ(dom.GetElements(browser.get(), {"HTML"}).Count(), 4);
}

TEST(uDOM, AForeignFrameKeepsEarlierInputsAndGivesTheSevereText)
{
    // The foreign frame stands between two readable ones, which shows what happens to inputs on
    // either side of it.
    auto browser = OpenPages({{"http://bank.example/", "<input id=a><iframe src=f1></iframe>"
                                                       "<iframe src='http://ads.example/'></iframe>"
                                                       "<iframe src=f2></iframe>"},
                              {"http://bank.example/f1", "<input id=b>"},
                              {"http://bank.example/f2", "<input id=after>"},
                              {"http://ads.example/", "<input id=ad>"}});
    TLmDOM dom;
    // An empty parent and ftUnknown set no limit, so the missing inputs are due to the frame
    // alone. The walk stops at the refused frame: b from f1 is kept, and "after" in f2 is not
    // reached although its site is the page's own.
    const THTMLElementList list = dom.GetInputElementsByType(browser.get(), {}, ftUnknown);
    EXPECT_EQ(Ids(dom, list), (QStringList{"a", "b"}));
    EXPECT_EQ(dom.LastError().Severity, sHigh);
    // The host named is that of the top page, not of the refused frame.
    const QString text =
        "Internet Explorer is denying access to a <frame> because it is on some other domain "
        "(other than bank.example). Please use Auto-Type or another web browser.";
    EXPECT_EQ(dom.LastError().Msg, text);
    // Kept for the user although something was found, because it is severe.
    EXPECT_EQ(dom.LastErrorMsg(), text);
}

TEST(uDOM, AnUnreadableDocumentIsReported)
{
    auto browser = OpenPage("<input id=a>");
    // The first switch makes the document unreadable, the second the ready state.
    browser->SetFaults(true, false);
    TLmDOM dom;
    // The finder returns an empty list in this case, so a caller must look at the error to tell a
    // failure from a page without matches.
    EXPECT_TRUE(dom.GetInputElementsByName(browser.get(), "a", {}).IsEmpty());
    EXPECT_EQ(dom.LastErrorMsg(), QString("Cannot access this Internet Explorer document.") + kRestart);
    // The next finder that succeeds forgets it.
    browser->SetFaults(false, false);
    EXPECT_EQ(dom.GetInputElementsByName(browser.get(), "a", {}).Count(), 1);
    EXPECT_TRUE(dom.LastErrorMsg().isEmpty());
}

// Type and value are judged apart: a hidden input is ftUnknown but its value is still read, while
// a button element gives neither. A check box reads as a tick mark or as empty text, and a radio
// button gives its value only while checked. An option without a value attribute is read by its
// text, and a textarea keeps its entities as written in the markup.
TEST(uDOM, InputTypes)
{
    // clang-format off
    const struct { const char* html; TLmFieldType type; const char* value; } cases[] = {
        {"<input id=e value=v>",                  ftText,     "v"},
        {"<input id=e type=HIDDEN value=secret>", ftUnknown,  "secret"},
        {"<input id=e type=Password value=p>",    ftPassword, "p"},
        {"<input id=e type=email value=m>",       ftText,     "m"},
        {"<input id=e type=submit value=Go>",     ftButton,   "Go"},
        {"<input id=e type=reset>",               ftButton,   ""},
        {"<input id=e type=checkbox checked>",    ftCheckBox, "\u2713"},
        {"<input id=e type=checkbox>",            ftCheckBox, ""},
        {"<input id=e type=radio value=r checked>", ftRadio,  "r"},
        {"<input id=e type=radio value=r>",       ftRadio,    ""},
        {"<textarea id=e>a &amp; b</textarea>",   ftTextArea, "a &amp; b"},
        {"<select id=e><option value=1>One<option selected>Two</select>", ftSelect, "Two"},
        {"<button id=e value=b>",                 ftUnknown,  ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto browser = OpenPage(c.html);
        TLmDOM dom;
        IHTMLElement* e = ById(*browser, "e");
        EXPECT_EQ(dom.GetInputElementType(e), c.type) << c.html;
        // The table holds the tick mark as UTF-8 bytes, so the expected text is decoded the same
        // way.
        EXPECT_EQ(dom.GetInputElementValue(e), QString::fromUtf8(c.value)) << c.html;
    }
}

TEST(uDOM, ValuesAreWrittenByKind)
{
    auto browser = OpenPage("<input id=c type=checkbox><input id=r1 type=radio name=g value=Yes>"
                            "<input id=r2 type=radio name=g value=no><select id=s><option value=de>Germany"
                            "<option>France<option value=it>Italy</select><textarea id=t></textarea>"
                            "<input id=h type=hidden><input id=x>");
    TLmDOM dom;
    IHTMLElement* c = ById(*browser, "c");
    // Non-empty text ticks the box whatever it says, so even "no" and "false" do; empty text alone
    // clears it below.
    for (const char* text : {"1", "no", "false"}) {
        // Without this reset the tick from the previous round would let the next one pass
        // unchanged.
        c->setChecked(false);
        dom.SetInputElementValue(c, text);
        EXPECT_TRUE(c->checked()) << text;
    }
    dom.SetInputElementValue(c, "");
    EXPECT_FALSE(c->checked());

    // A radio button is set when the text equals its own value, case aside: "yes" checks the one
    // with the value "Yes".
    dom.SetInputElementValue(ById(*browser, "r1"), "yes");
    EXPECT_TRUE(ById(*browser, "r1")->checked());
    EXPECT_FALSE(ById(*browser, "r2")->checked());

    IHTMLElement* s = ById(*browser, "s");
    // A select is matched by option value first shown here, "it" for Italy. The next write,
    // "france", finds an option that has no value attribute through its text, again without regard
    // to case, and reads back as the page spells it.
    dom.SetInputElementValue(s, "it");
    EXPECT_EQ(dom.GetInputElementValue(s), QString("it"));
    dom.SetInputElementValue(s, "france");
    EXPECT_EQ(dom.GetInputElementValue(s), QString("France"));

    dom.SetInputElementValue(ById(*browser, "t"), "note");
    EXPECT_EQ(ById(*browser, "t")->value(), QString("note"));
    // A hidden input can be written although its type is reported as ftUnknown.
    dom.SetInputElementValue(ById(*browser, "h"), "hid");
    EXPECT_EQ(dom.GetInputElementValue(ById(*browser, "h")), QString("hid"));
    dom.SetInputElementValue(ById(*browser, "x"), "typed");
    EXPECT_EQ(ById(*browser, "x")->value(), QString("typed"));
}

// The rows cover the ways a start tag can spell a value: double quotes, single quotes with double
// ones inside, no quotes (the value ends at the space), and blanks around the equals sign. The
// attribute name is found in upper case too. A missing attribute and one without a value both give
// empty text, so the two cannot be told apart here.
TEST(uDOM, AttributesThatAreNoTextAreReadFromTheStartTag)
{
    // clang-format off
    const struct { const char* html; const char* name; const char* expected; } cases[] = {
        {"<input id=e onclick=\"go('x')\">",                "onclick",   "go('x')"},
        {"<input id=e onclick='go(\"x\")'>",                "onclick",   "go(\"x\")"},
        {"<input id=e onclick=go() name=n>",                "onclick",   "go()"},
        {"<input id=e ONCLICK = 'a b'>",                    "onclick",   "a b"},
        {"<input id=e data-onclick=no>",                    "onclick",   ""},
        {"<input id=e maxlength=1>",                        "maxlength", "1"},
        {"<input id=e checked>",                            "checked",   ""},
        // Whole attribute names: neither "data-name" nor "username" is "name".
        {"<input id=e data-name=wrong>",                    "name",      ""},
        {"<input id=e username=wrong name=right>",          "name",      "right"},
        {"<input id=e data-onfocus='a()' onfocus='b()'>",   "onfocus",   "b()"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto browser = OpenPage(c.html);
        TLmDOM dom;
        EXPECT_EQ(dom.GetAttribute(ById(*browser, "e"), c.name), QString(c.expected)) << c.html;
    }
}

TEST(uDOM, AttributesAsBooleans)
{
    // Blanks and case are ignored, so " FALSE " is false like "0" and empty text. Other text such
    // as "no" is true. The bare checked attribute is true although GetAttribute reads it as empty,
    // and a handler such as onclick is no boolean and gives false.
    auto browser = OpenPage("<input id=e checked data-a='' data-b=' FALSE ' data-c=0 data-d=no onclick=x()>");
    TLmDOM dom;
    IHTMLElement* e = ById(*browser, "e");
    // clang-format off
    const struct { const char* name; bool expected; } cases[] = {
        {"checked", true}, {"data-a", false}, {"data-b", false}, {"data-c", false}, {"data-d", true},
        {"missing", false}, {"onclick", false},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(dom.GetAttrBoolean(e, c.name), c.expected) << c.name;
}

TEST(uDOM, FiltersByAttributePrefixAndRadioValue)
{
    // The third input has a name but no id: a search by id alone misses it, a search by name finds
    // it, and Ids then shows it as an empty text.
    auto browser =
        OpenPage("<input id=userName><input id=user2 name=login><input name=UserMail>"
                 "<input type=radio name=plan value=Basic id=r1><input type=radio name=plan value=pro id=r2>"
                 "<input id=plan>");
    TLmDOM dom;
    auto ids = [&](const THTMLElementList& l) { return Ids(dom, l); };
    // The flag after the empty type list asks for a prefix match, so "user" finds both userName
    // and user2.
    EXPECT_EQ(ids(dom.GetElements(browser.get(), {"input"}, {}, true, {"user"}, {"id"})),
              (QStringList{"userName", "user2"}));
    // Without the prefix flag the whole value must agree, but case still does not matter.
    EXPECT_EQ(ids(dom.GetElements(browser.get(), {"input"}, {}, false, {"USERNAME"}, {"id"})),
              (QStringList{"userName"}));
    // Either attribute of the pairs may match.
    EXPECT_EQ(dom.GetElements(browser.get(), {"input"}, {}, true, {"user", "user"}, {"id", "name"}).Count(),
              3);
    // "*": any element that has the attribute.
    EXPECT_EQ(ids(dom.GetElements(browser.get(), {"input"}, {}, false, {"*"}, {"name"})),
              (QStringList{"user2", "", "r1", "r2"}));
    // The given value narrows the radio buttons only: "basic" picks r1 and drops r2, while the
    // text input stays in the result because its id is "plan". Without a value both buttons are
    // returned.
    EXPECT_EQ(ids(dom.GetInputElementsByName(browser.get(), "plan", "basic")), (QStringList{"r1", "plan"}));
    EXPECT_EQ(ids(dom.GetInputElementsByName(browser.get(), "plan", {})), (QStringList{"r1", "r2", "plan"}));
}

TEST(uDOM, Containers)
{
    // One password lies outside the forms, and b is nested in a div, so the results show whether a
    // container takes in deeper descendants and leaves out what is beside it.
    auto browser =
        OpenPage("<input id=out type=password><form id=login action=/in><input id=a type=password>"
                 "<div><input id=b type=password></div></form><form name=other><input id=c type=password>"
                 "<input id=d></form>");
    // An attribute name with an empty value asks for a container that has the attribute, so
    // {"form", "name", ""} gives the second form. A container that is not on the page gives no
    // inputs; the search does not fall back to the whole document.
    TLmDOM dom;
    // clang-format off
    const struct { TLmElementInfo parent; TLmFieldType type; QStringList ids; } cases[] = {
        {{},                            ftPassword, {"out", "a", "b", "c"}},
        {{"form", "", ""},              ftPassword, {"a", "b", "c"}},
        {{"FORM", "id", "LOGIN"},       ftPassword, {"a", "b"}},
        {{"form", "name", ""},          ftUnknown,  {"c", "d"}},
        {{"form", "action", "/in"},     ftPassword, {"a", "b"}},
        {{"form", "id", "nothing"},     ftPassword, {}},
        {{"div", "", ""},               ftPassword, {"b"}},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(Ids(dom, dom.GetInputElementsByType(browser.get(), c.parent, c.type)), c.ids)
            << c.parent.TagName.toStdString() << c.parent.AttrName.toStdString();
    EXPECT_EQ(dom.GetInputElementCountByType(browser.get(), {"form", "id", "login"}, ftPassword), 2);
}

TEST(uDOM, FormsAndTheirInformation)
{
    auto browser =
        OpenPage("<form id=f name=Login method=Post action='/s?a=1'><div id=in><input id=u></div></form>"
                 "<form action='/search'></form>");
    TLmDOM dom;
    // The search climbs through the ancestors, here past the div, and begins with the element
    // itself, so a form passed in is its own answer.
    IHTMLElement* form = dom.GetFormElementByInput(ById(*browser, "u"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(dom.GetFormElementByInput(ById(*browser, "in")), form);
    EXPECT_EQ(dom.GetFormElementByInput(form), form);
    // The method is folded to lower case, "Post" to "post", while the name and the action stay as
    // the page wrote them.
    const TLmFormInfo info = dom.GetFormInfo(form);
    EXPECT_EQ(info.Id, QString("f"));
    EXPECT_EQ(info.Name, QString("Login"));
    EXPECT_EQ(info.Method, QString("post"));
    EXPECT_EQ(info.Action, QString("/s?a=1"));
    // As a prefix, "/SEA" fits "/search" without regard to case and passes over the first form,
    // whose action is "/s?a=1". Compared whole, "/s" fits neither action and the result is null.
    EXPECT_EQ(dom.GetAttribute(dom.GetFormElementByAttr(browser.get(), "action", true, "/SEA"), "action"),
              QString("/search"));
    EXPECT_EQ(dom.GetFormElementByAttr(browser.get(), "action", false, "/s"), nullptr);
}

TEST(uDOM, NearbyInputsAcrossFrames)
{
    // Across both documents the inputs run t0, x, pw, t1, pw2, the order in which neighbours are
    // sought.
    auto browser = OpenPages(
        {{"http://bank.example/", "<input id=t0><input id=x type=checkbox><iframe src=f></iframe>"},
         {"http://bank.example/f", "<input id=pw type=password><input id=t1><input id=pw2 type=password>"}});
    TLmDOM dom;
    IHTMLElement* pw = ById(*browser, "pw");
    // The frame's first input has the sourceIndex of an element of the main document; the
    // element itself is what counts.
    EXPECT_EQ(dom.GetAttribute(dom.GetInputElementNearby(browser.get(), pw, ftText, 0), "id"), QString("t0"));
    // The last argument gives the direction: with 0 the nearest match before pw is t0 in the
    // parent document, past the check box x; with 1 it is t1 after it.
    EXPECT_EQ(dom.GetAttribute(dom.GetInputElementNearby(browser.get(), pw, ftText, 1), "id"), QString("t1"));
    // Nothing stands before the first input, and the search does not wrap round to the end.
    EXPECT_EQ(dom.GetInputElementNearby(browser.get(), ById(*browser, "t0"), ftText, 0), nullptr);
    EXPECT_EQ(dom.GetInputElementNearby(browser.get(), ById(*browser, "pw2"), ftPassword, 0), pw);
}

TEST(uDOM, FocusOnlyWhenShownEventsAndNavigation)
{
    // The three refused inputs differ in cause: b has an ancestor with display:none, c inherits
    // its hidden visibility through a span, and d is visible but disabled.
    auto browser =
        OpenPage("<style>.off{display:none}</style><input id=a><div class=off><input id=b></div>"
                 "<div style='visibility:hidden'><span><input id=c></span></div><input id=d disabled>");
    TLmDOM dom;
    EXPECT_TRUE(dom.SetFocus(ById(*browser, "a")));
    EXPECT_EQ(browser->TopDocument()->activeElement(), ById(*browser, "a"));
    for (const char* id : {"b", "c", "d"})
        EXPECT_FALSE(dom.SetFocus(ById(*browser, id))) << id;
    EXPECT_TRUE(dom.FireEvent(ById(*browser, "a"), "change"));
    ASSERT_EQ(ById(*browser, "a")->FiredEvents().size(), 1u);
    EXPECT_EQ(ById(*browser, "a")->FiredEvents()[0].Name, QString("change"));

    // -1 is neither expected value, so a navigation that never reaches the handler fails the
    // check.
    int flags = -1;
    browser->BeforeNavigate2 = [&](TNavigateRequest& r) { flags = r.Flags; };
    dom.Navigate(browser.get(), "http://bank.example/next", true);
    EXPECT_EQ(flags, 2048);
    dom.Navigate(browser.get(), "http://bank.example/next", false);
    EXPECT_EQ(flags, 0);
}

TEST(uDOM, BusyAndTheSubmittingFlag)
{
    auto browser = OpenPage("<p>");
    TLmDOM dom;
    // The flag is set before the navigation to show that Busy leaves it alone while the page is
    // loading.
    SetSubmitting(true);
    browser->Navigate("http://bank.example/next");
    EXPECT_TRUE(dom.Busy(browser.get()));
    EXPECT_TRUE(GetSubmitting());
    // A ready state that cannot be read counts as idle.
    browser->SetFaults(false, true);
    EXPECT_FALSE(dom.Busy(browser.get()));
    EXPECT_FALSE(GetSubmitting());
    browser->SetFaults(false, false);
    browser->LoadPage(QUrl("http://bank.example/next"), "<p>");
    // Set anew because the previous idle answer cleared it; otherwise the check below would prove
    // nothing about a finished load.
    SetSubmitting(true);
    EXPECT_FALSE(dom.Busy(browser.get()));
    EXPECT_FALSE(GetSubmitting());
    SetSubmitting(true);
    // Creating a TLmDOM clears the flag, so one made in the middle of a submission makes the
    // process forget it.
    TLmDOM fresh;
    EXPECT_FALSE(GetSubmitting());
}

} // namespace
} // namespace lm
