/*
 * Fills saved logins into pages built from HTML text and checks which inputs take which values,
 * what events fire and what the result reports. FillData turns rows of fields into the JSON that
 * FillPage expects, Fill runs it for the item kOvv with a new TLmDOM, and Value reads an input
 * back by id. Matching goes from names and ids to the saved form and the position of inputs, and
 * stays within the page's own origin. The last test takes the parts used on the way, such as the
 * option readers and the field list, one by one.
 */
#include "iehelper/uFillPage.h"

#include "iehelper/uFields.h"
#include "iehelper/uHTML.h"
#include "tests/platform/IePages.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::ById;
using test::OpenPage;
using test::OpenPages;

// One row of the JSON field list. The type is a letter such as T, P, C, S or R, and the id comes
// last with a default so that rows matched by name can leave it out.
struct TField
{
    const char* name;
    const char* value;
    const char* type;
    const char* designation;
    const char* id = "";
};

// Texts are put between the quotes without escaping, so a value with a quote or backslash would
// break the JSON. The form argument is raw JSON placed after the array and must therefore begin
// with a comma.
ISecureStringA FillData(std::initializer_list<TField> fields, const char* form = "")
{
    QByteArray text = "{\"fields\":[";
    bool first = true;
    for (const TField& f : fields) {
        // The comma goes before a field, except the first, which avoids one at the end that JSON
        // does not allow.
        text += first ? "" : ",";
        first = false;
        text += QByteArray("{\"id\":\"") + f.id + "\",\"name\":\"" + f.name + "\",\"value\":\"" + f.value +
                "\",\"type\":\"" + f.type + "\",\"designation\":\"" + f.designation + "\"}";
    }
    text += QByteArray("]") + form + "}";
    return NewSecureStringA(QByteArrayView(text));
}

// The title reappears in the error for a login without fields, and the host is that of the test
// pages.
const char kOvv[] = R"({"title":"Bank","url":"http://bank.example/login"})";

TLmFillResult Fill(IWebBrowser2& browser, const ISecureStringA& data, const QString& options = "{}")
{
    // A new TLmDOM for each fill keeps an error of an earlier fill from showing up in this result.
    TLmDOM dom;
    return FillPage(&browser, dom, kOvv, data, options);
}

QString Value(IWebBrowser2& browser, const char* id)
{
    IHTMLElement* e = ById(browser, id);
    // The marker text keeps a missing input apart from an empty one; otherwise a wrong id would
    // pass where an empty value is expected.
    return e ? e->value() : QString("<missing>");
}

// The exclamation mark must be escaped in a form post, so it shows there whether the password was
// encoded.
const auto kLogin = FillData({{"user", "alice", "T", "username"}, {"pass", "s3cret!", "P", "password"}});

TEST(uFillPage, FillsTheLoginWithFocusValueAndBlur)
{
    // The handler contains quotes of its own, so putting it back faultily would change its text.
    auto browser = OpenPage("<form id=f action=/s><input id=u name=user onfocus='hi(\"x\")'>"
                            "<input id=p name=pass type=password></form>");
    const TLmFillResult r = Fill(*browser, kLogin);
    EXPECT_TRUE(r.Success);
    EXPECT_TRUE(r.Filled);
    EXPECT_FALSE(r.PressEnter);
    EXPECT_TRUE(r.Error.isEmpty());
    EXPECT_EQ(Value(*browser, "u"), QString("alice"));
    EXPECT_EQ(Value(*browser, "p"), QString("s3cret!"));

    IHTMLElement* u = ById(*browser, "u");
    const auto& events = u->FiredEvents();
    // Exactly two events are expected, so the fill fires no change event of its own.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Name, QString("focus"));
    EXPECT_EQ(events[1].Name, QString("blur"));
    // The sequence numbers prove the order: focus, then the value, then blur. A page that reads
    // the input in its blur handler thus sees the filled value.
    EXPECT_LT(events[0].Seq, u->LastValueWrite());
    EXPECT_LT(u->LastValueWrite(), events[1].Seq);
    // The focus handler is silenced for the blur only.
    EXPECT_EQ(events[1].OnFocus, QString(""));
    TLmDOM dom;
    // After the fill the page's own handler is back in place.
    EXPECT_EQ(dom.GetAttribute(u, "onfocus"), QString("hi(\"x\")"));
    // A second fill finds the handler as the page wrote it.
    EXPECT_TRUE(Fill(*browser, kLogin).Success);
    EXPECT_EQ(dom.GetAttribute(u, "onfocus"), QString("hi(\"x\")"));
    // Two fills give twice two events, so restoring the handler causes no further focus or blur.
    EXPECT_EQ(u->FiredEvents().size(), 4u);
}

// Ids and values belong together by position. An input with maxlength=1 cannot hold the password
// and is passed over, while the unnamed x in the same form takes it. In the third page no input is
// named user, so the text input before the password is used and the check box between them is
// skipped. In the last page the search input q stays empty because the login lies in the frame.
TEST(uFillPage, PagesAndTheirFilledValues)
{
    // clang-format off
    const struct { const char* what; const char* html; QStringList ids; QStringList values; } cases[] = {
        {"new and confirm passwords",
         "<form><input id=u name=user><input id=n type=password name=pass><input id=c type=password name=pass></form>",
         {"u", "n", "c"}, {"alice", "s3cret!", "s3cret!"}},
        {"one-character PIN boxes stay empty",
         "<form><input id=u name=user><input id=p type=password name=pass><input id=d1 type=password maxlength=1>"
         "<input id=d2 type=password maxlength=1><input id=x type=password></form>",
         {"p", "d1", "d2", "x"}, {"s3cret!", "", "", "s3cret!"}},
        {"the text input before the password takes the user name",
         "<form><input id=t><input id=other type=checkbox><input id=p type=password name=pass></form>",
         {"t", "p"}, {"alice", "s3cret!"}},
        {"without a password, the only empty text input",
         "<form><input id=t name=login><input type=submit></form>",
         {"t"}, {"alice"}},
        {"an input named username",
         "<form><input id=username><input id=t></form>",
         {"username", "t"}, {"alice", ""}},
        {"a login in a frame of the same site",
         "<input id=q name=search><iframe src=/frame></iframe>",
         {"q", "fu", "fp"}, {"", "alice", "s3cret!"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The frame's page is supplied for each row, but only the last row has an iframe that
        // loads it.
        auto browser =
            OpenPages({{"http://bank.example/login", c.html},
                       {"http://bank.example/frame", "<form><input id=fu name=user>"
                                                     "<input id=fp name=pass type=password></form>"}});
        const TLmFillResult r = Fill(*browser, kLogin);
        EXPECT_TRUE(r.Success) << c.what;
        EXPECT_TRUE(r.Filled) << c.what;
        for (qsizetype i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(Value(*browser, c.ids[i].toUtf8()), c.values[i])
                << c.what << ": " << c.ids[i].toStdString();
    }
}

TEST(uFillPage, OtherFieldsCheckBoxesAndSelects)
{
    // One input for each kind of field, plus one that has a name but no id, against which the
    // field without either is tried.
    auto browser =
        OpenPage("<form><input id=u name=user><input id=p name=pass type=password>"
                 "<input id=k type=checkbox name=keep><select id=s name=country><option value=de>Germany"
                 "<option value=fr>France</select><input id=r1 type=radio name=plan value=a>"
                 "<input id=r2 type=radio name=plan value=b><input name=free></form>");
    // The text picks differently by kind: "yes" ticks the box, "fr" chooses the option with that
    // value, and "b" checks the second of two radio buttons that share the name plan.
    const auto data = FillData({{"user", "alice", "T", "username"},
                                {"pass", "pw", "P", "password"},
                                {"keep", "yes", "C", "none"},
                                {"country", "fr", "S", "none"},
                                {"plan", "b", "R", "none"},
                                {"", "unnamed", "T", "none"}});
    const TLmFillResult r = Fill(*browser, data);
    EXPECT_TRUE(r.Success);
    EXPECT_TRUE(ById(*browser, "k")->checked());
    EXPECT_EQ(Value(*browser, "s"), QString("fr"));
    EXPECT_FALSE(ById(*browser, "r1")->checked());
    EXPECT_TRUE(ById(*browser, "r2")->checked());
    // A field without id and name is no match for an input without an id.
    for (IHTMLElement* e : browser->TopDocument()->all())
        if (e->name() == "free") {
            EXPECT_EQ(e->value(), QString());
        }
}

TEST(uFillPage, ASavedActionWithAChangedQueryIsFoundByItsPrefix)
{
    // The decoy form stands first and has a password input too, so a fill that ignored the saved
    // action would be seen there.
    auto browser =
        OpenPage("<form action='http://bank.example/search'><input id=q><input id=decoy type=password></form>"
                 "<form action='http://bank.example/login?ts=2'><input id=t><input id=real type=password>"
                 "</form>");
    // The saved names match nothing on the page, which leaves the form as the guide. The saved
    // action ends in ts=1 and the page's in ts=2, so they agree only up to the query, at "/login".
    const auto data = FillData({{"olduser", "alice", "T", "username"}, {"oldpass", "pw", "P", "password"}},
                               R"(,"htmlForm":{"htmlAction":"http://bank.example/login?ts=1"})");
    const TLmFillResult r = Fill(*browser, data);
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(Value(*browser, "real"), QString("pw"));
    EXPECT_EQ(Value(*browser, "t"), QString("alice"));
    EXPECT_EQ(Value(*browser, "decoy"), QString(""));
    EXPECT_EQ(Value(*browser, "q"), QString(""));
}

TEST(uFillPage, AutosubmitAsksForEnterWhenThePasswordTakesTheFocus)
{
    // The two rounds differ only in whether the password input is displayed, and that decides how
    // the form gets submitted.
    for (const bool shown : {true, false}) {
        auto browser = OpenPage(QByteArray("<form method=post action=/s><input name=user>") +
                                (shown ? "<input id=p name=pass type=password>"
                                       : "<input id=p name=pass type=password style='display:none'>") +
                                "</form>");
        QByteArray posted;
        // Keeps the data of a navigation; it stays empty if the fill does not submit the form
        // itself.
        browser->BeforeNavigate2 = [&](TNavigateRequest& req) { posted = req.PostData; };
        // The flag outlives a round, so it is reset to show what this fill does to it.
        SetSubmitting(false);
        const TLmFillResult r = Fill(*browser, kLogin, R"({"autosubmit":"true"})");
        EXPECT_TRUE(r.Success) << shown;
        // A visible password input takes the focus, and the result asks the caller to press Enter;
        // nothing is posted yet. A hidden one cannot take the focus, so the fill submits the form
        // itself, sets the flag and asks for no key. The post then carries "s3cret!" as
        // "s3cret%21".
        EXPECT_EQ(r.PressEnter, shown);
        EXPECT_EQ(posted.isEmpty(), shown);
        EXPECT_EQ(GetSubmitting(), !shown);
        if (shown)
            EXPECT_EQ(browser->TopDocument()->activeElement(), ById(*browser, "p"));
        else
            EXPECT_EQ(posted, QByteArray("user=alice&pass=s3cret%21"));
    }
}

TEST(uFillPage, Failures)
{
    // The page offers an input for the user name, but the only one for the password lies in a
    // frame of another domain.
    auto browser = OpenPages({{"http://bank.example/login", "<input id=u name=user>"
                                                            "<iframe src='http://ads.example/'></iframe>"},
                              {"http://ads.example/", "<input name=pass type=password>"}});
    TLmDOM dom;
    // Broken JSON, empty data, fields that are no array and an array without objects end alike: no
    // fields, and an error that names the item's title.
    for (const char* data : {"not json", "", "{\"fields\":\"no\"}", "{\"fields\":[1,\"x\"]}"}) {
        const TLmFillResult r =
            FillPage(browser.get(), dom, kOvv, NewSecureStringA(QByteArrayView(data)), "{}");
        EXPECT_FALSE(r.Success) << data;
        EXPECT_EQ(r.Error, QString("Login 'Bank' does not appear to contain any fields.")) << data;
    }
    // The password input lies in the refused frame: its error is the fill's.
    const TLmFillResult r = Fill(*browser, kLogin);
    EXPECT_FALSE(r.Success);
    // The refusal is passed on as the reason, which tells the user more than a plain "not found".
    // The host it names is the page's own.
    EXPECT_TRUE(r.Error.startsWith("Internet Explorer is denying access to a <frame>"));
    EXPECT_TRUE(r.Error.contains("(other than bank.example)"));
}

TEST(uFillPage, NoValueGoesIntoAFrameOfAnotherOrigin)
{
    // A browser that lets the page read the frame, as a zone allowing access across domains does.
    const QByteArray frame = "<form><input id=eu name=user><input id=ep name=pass type=password>"
                             "<input id=em name=email></form><input id=lone name=email>"
                             "<input id=lp name=pass type=password>";
    auto browser = OpenPages({{"http://bank.example/login", "<form><input id=u name=user>"
                                                            "<input id=p name=pass type=password></form>"
                                                            "<iframe src='http://evil.example/'></iframe>"},
                              {"http://evil.example/", frame}},
                             true);
    // Shows first that the frame's inputs can be reached. Only then do the empty values below mean
    // that the fill held back and not that access failed.
    ASSERT_NE(ById(*browser, "ep"), nullptr);
    // The email field has no input on the main page, just two in the foreign frame, one inside a
    // form and one outside, so a search that widens for want of a match would be caught.
    const auto data = FillData({{"user", "alice", "T", "username"},
                                {"pass", "s3cret!", "P", "password"},
                                {"email", "a@bank.example", "T", "none"}});
    const TLmFillResult r = Fill(*browser, data);
    // The unplaced email does not spoil the result: the login itself was filled.
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(Value(*browser, "u"), QString("alice"));
    EXPECT_EQ(Value(*browser, "p"), QString("s3cret!"));
    // Covers the inputs matched by name both in the frame's form and standing alone.
    for (const char* id : {"eu", "ep", "em", "lone", "lp"})
        EXPECT_EQ(Value(*browser, id), QString("")) << id;
}

TEST(uFillPage, RequestAccessorsAndTheSavedForm)
{
    EXPECT_EQ(FillTitle(kOvv), QString("Bank"));
    EXPECT_EQ(FillURL(kOvv), QString("http://bank.example/login"));
    // Without a "url" member the first entry of "URLs" is used.
    EXPECT_EQ(FillURL(R"({"URLs":[{"u":"http://a.example/"},{"u":"http://b.example/"}]})"),
              QString("http://a.example/"));
    // Text that is no JSON gives an empty title and raises no error.
    EXPECT_EQ(FillTitle("no json"), QString());
    // clang-format off
    const struct { const char* opt; bool yes; } cases[] = {
        {R"({"autosubmit":true})", true}, {R"({"autosubmit":"true"})", true}, {R"({"autosubmit":"TRUE"})", false},
        {R"({"autosubmit":1})", false},   {R"({"autosubmit":"yes"})", false}, {"{}", false}, {"true", false},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(FillAutosubmit(c.opt), c.yes) << c.opt;
    // The options share one reading of booleans: JSON true and the exact text "true" count as yes.
    // The text "false" is therefore no, although it is not empty, and so are "TRUE", "yes" and the
    // number 1.
    EXPECT_TRUE(FillNavigate(R"({"navigate":true,"newtab":"false"})"));
    EXPECT_FALSE(FillNewTab(R"({"navigate":true,"newtab":"false"})"));

    // Members inside "htmlForm" go before those at the top, so the id is "f" and not "top". An
    // empty nested action falls back to "/a", and a name that is a number and no text reads as
    // empty.
    const TLmHTML nested(NewSecureStringA(QByteArrayView(
        R"({"htmlForm":{"htmlID":"f","htmlAction":""},"htmlID":"top","htmlAction":"/a","htmlName":7})")));
    EXPECT_EQ(nested.GetID(), QString("f"));
    EXPECT_EQ(nested.GetAction(), QString("/a"));
    EXPECT_EQ(nested.GetName(), QString());

    TLmFields fields;
    // Designations are compared without case, type E is taken as a text field, and a designation
    // that is not known becomes dNone.
    fields.Load(NewSecureStringA(QByteArrayView(
        R"({"fields":[{"name":"u","value":"al","designation":"UserName","type":"E"},5,)"
        R"({"id":"p","value":"pw","designation":"PASSWORD","type":"P"},{"name":"x","designation":"other"}]})")));
    // The bare 5 is no object and is dropped without leaving a gap, so the password that follows
    // it has index 1.
    ASSERT_EQ(fields.Count(), 3);
    EXPECT_EQ(fields.IndexOf(dUserName), 0);
    EXPECT_EQ(fields.IndexOf(dPassword), 1);
    EXPECT_EQ(fields.GetItems(0)->FFieldType, ftText);
    EXPECT_EQ(fields.GetItems(1)->GetID(), QString("p"));
    EXPECT_EQ(fields.GetItems(2)->FDesignation, dNone);
    EXPECT_EQ(fields.UserName(), QStringView(u"al"));
    EXPECT_EQ(fields.Password(), QStringView(u"pw"));

    // The name is preferred to the action when both are saved; the action serves when nothing
    // better is there, and an empty form gives no attribute to search by.
    EXPECT_EQ(FormLocator({"", "n", "", "/a"}).AttrName, QString("name"));
    EXPECT_EQ(FormLocator({"", "", "", "/a"}).AttrValue, QString("/a"));
    EXPECT_TRUE(FormLocator({}).AttrName.isEmpty());
}

} // namespace
} // namespace lm
