/*
 * Drives the in-memory browser and its HTML document with short literal pages and checks what
 * comes back. Each test opens markup through OpenPage or OpenPages, looks elements up by id, and
 * reads or changes them through raw pointers, so the browser object has to stay in scope while
 * they are used. Navigation is seen through callbacks set on the browser: they record requests
 * into locals captured by reference. No network is involved, as the pages of other addresses are
 * handed in by the tests.
 */
#include "tests/platform/IePages.h"

#include <QThread>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::ById;
using test::OpenPage;
using test::OpenPages;

TEST(MsHtml, ParsesBrokenPagesAsGumboDoes)
{
    struct Case
    {
        const char* html;
        const char* id;
        const char* parentTag;
        // In the table case the input ends up in a TD with no form, although a form tag stands
        // before it in the markup.
        const char* formId; // the form it belongs to, "" for none
    };
    // clang-format off
    const Case cases[] = {
        {"<form id=f><input id=a>",                                  "a", "FORM", "f"},
        {"<form id=f><form id=g><input id=a></form></form>",         "a", "FORM", "f"}, // the inner form is dropped
        {"<table><form id=f><tr><td><input id=a></table>",           "a", "TD",   ""},
        {"<p><input id=a disabled readonly>",                        "a", "P",    ""},
        {"<div><span><input id=a type=text name=x>",                 "a", "SPAN", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto browser = OpenPage(c.html);
        IHTMLElement* e = ById(*browser, c.id);
        ASSERT_NE(e, nullptr) << c.html;
        EXPECT_EQ(e->parentElement()->tagName(), c.parentTag) << c.html;
        // form() is null for a control outside any form, so that case is mapped to an empty string
        // before comparing.
        EXPECT_EQ(e->form() ? e->form()->RawAttribute(u"id") : QString(), QString(c.formId)) << c.html;
        // sourceIndex() has to be the element's position in all(), so the two must be numbered
        // over the same order.
        EXPECT_EQ(browser->TopDocument()->all()[size_t(e->sourceIndex())], e) << c.html;
    }
    auto browser = OpenPage("<input id=a disabled>");
    EXPECT_TRUE(ById(*browser, "a")->HasAttribute(u"disabled"));
    // QString compares null and empty as equal, so this line alone could not tell a bare attribute
    // from a missing one; the HasAttribute check above does.
    EXPECT_EQ(ById(*browser, "a")->RawAttribute(u"disabled"), QString(""));
}

TEST(MsHtml, AttributesCarryLiveStateAndHandlersAreObjects)
{
    auto browser =
        OpenPage("<input id=c type=checkbox checked onclick='go()'><input id=t value=old maxlength=4>"
                 "<select id=s><option value=1>One<option>Two</select>");
    IHTMLElement* c = ById(*browser, "c");
    EXPECT_EQ(c->getAttribute(u"onclick").Kind, TOleVariant::vtObject);
    EXPECT_EQ(c->getAttribute(u"checked").Kind, TOleVariant::vtBool);
    EXPECT_TRUE(c->getAttribute(u"checked").Bool);
    // The markup still says checked, so the false read back next can only come from the live
    // state.
    c->setChecked(false);
    EXPECT_FALSE(c->getAttribute(u"checked").Bool);
    // A missing attribute answers vtNull, which callers can tell apart from an empty value.
    EXPECT_EQ(c->getAttribute(u"nothing").Kind, TOleVariant::vtNull);

    IHTMLElement* t = ById(*browser, "t");
    t->setValue("new");
    EXPECT_EQ(t->getAttribute(u"value").Text, QString("new"));
    // getAttribute follows what was typed or set, while RawAttribute keeps the value from the
    // markup.
    EXPECT_EQ(t->RawAttribute(u"value"), QString("old"));
    EXPECT_EQ(t->getAttribute(u"maxlength").Int, 4);

    IHTMLElement* s = ById(*browser, "s");
    EXPECT_EQ(s->value(), QString("1")); // the first option of a single list shows when none is chosen
    s->children()[1]->setSelected(true);
    // The second option has no value attribute, so its text stands in for the value. Selecting it
    // also clears the first, as the list is a single one.
    EXPECT_EQ(s->value(), QString("Two"));
    EXPECT_FALSE(s->children()[0]->selected());
}

TEST(MsHtml, OuterHtmlKeepsThePagesStartTagUntilAnAttributeChanges)
{
    auto browser = OpenPage("<input id=a onclick='x()' data-k=\"v\"><textarea id=t>a&lt;b</textarea>");
    IHTMLElement* a = ById(*browser, "a");
    // Until a change the start tag comes back character for character, with the unquoted id and
    // the single quotes.
    EXPECT_EQ(a->outerHTML(), QString("<input id=a onclick='x()' data-k=\"v\">"));
    a->setAttribute(u"onclick", QString("y()"));
    // One changed attribute rebuilds the whole tag: upper-case name, every value in double quotes,
    // attributes in their old order.
    EXPECT_EQ(a->outerHTML(), QString("<INPUT id=\"a\" onclick=\"y()\" data-k=\"v\">"));
    IHTMLElement* t = ById(*browser, "t");
    EXPECT_EQ(t->value(), QString("a<b"));
    EXPECT_EQ(t->innerHTML(), QString("a&lt;b"));
}

TEST(MsHtml, SubmitPostsUrlEncodedControlsAndNavigates)
{
    // Left out of the post are the unchecked box, the disabled input, the submit button, since
    // submit() is called without a click, and the input without a name.
    auto browser = OpenPage("<form id=f method=POST action='/session?x=1'>"
                            "<input name=user value='a b&c'><input type=password name=pw value='p=ä'>"
                            "<input type=checkbox name=keep><input type=checkbox name=on checked>"
                            "<input name=off disabled value=1><input type=submit name=go value=Go>"
                            "<select name=s><option value=1><option value=2 selected></select>"
                            "<textarea name=t>line</textarea><input value=noname></form>"
                            "<form id=g action=find><input name=q value='x y'></form>");
    std::vector<TNavigateRequest> seen;
    browser->BeforeNavigate2 = [&](TNavigateRequest& r) { seen.push_back(r); };
    ById(*browser, "f")->submit();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].URL, QString("http://bank.example/session?x=1"));
    // Spaces become '+', and other characters are escaped as UTF-8 bytes, so 'ä' gives %C3%A4. A
    // checked box without a value sends "on".
    EXPECT_EQ(seen[0].PostData, QByteArray("user=a+b%26c&pw=p%3D%C3%A4&on=on&s=2&t=line"));
    EXPECT_TRUE(seen[0].Headers.contains("application/x-www-form-urlencoded"));
    // The handler did not cancel, and no LoadPage follows, so the browser keeps waiting in the
    // loading state.
    EXPECT_TRUE(browser->Busy());
    EXPECT_EQ(browser->ReadyState(), READYSTATE_LOADING);

    ById(*browser, "g")->submit();
    ASSERT_EQ(seen.size(), 2u);
    // A form without a method sends its controls in the query. The relative action replaces the
    // last part of the page's address, /login.
    EXPECT_EQ(seen[1].URL, QString("http://bank.example/find?q=x+y"));
    EXPECT_TRUE(seen[1].PostData.isEmpty());
}

TEST(MsHtml, NavigationCanBeCancelledAndNewTabsLeaveThePage)
{
    auto browser = OpenPage("<p>");
    std::vector<int> flags;
    // The request comes by reference, so setting Cancel here is how a handler stops the
    // navigation.
    browser->BeforeNavigate2 = [&](TNavigateRequest& r) {
        flags.push_back(r.Flags);
        r.Cancel = r.URL.endsWith("stop");
    };
    browser->Navigate("http://other.example/stop");
    EXPECT_FALSE(browser->Busy());
    browser->Navigate("http://other.example/", navOpenInNewTab);
    // This request was not cancelled; it leaves the page idle because it goes to a new tab.
    EXPECT_FALSE(browser->Busy());
    EXPECT_EQ(browser->LocationURL(), QString("http://bank.example/login"));
    EXPECT_EQ(flags, (std::vector<int>{0, 2048}));
    QString completed;
    browser->NavigateComplete2 = [&](const QString& url) { completed = url; };
    // LoadPage works without a Navigate before it, and reports completion with the page's own
    // address.
    browser->LoadPage(QUrl("http://other.example/"), "<p>");
    EXPECT_EQ(completed, QString("http://other.example/"));
    EXPECT_EQ(browser->TopDocument()->domain(), QString("other.example"));
}

TEST(MsHtml, FramesOfTheSameOriginLoadAndOthersRefuse)
{
    auto browser =
        OpenPages({{"http://bank.example/", "<iframe src=inner></iframe><iframe src='http://ads.example/'>"},
                   {"http://bank.example/inner", "<input id=in>"},
                   {"http://ads.example/", "<input id=ad>"}});
    const auto frames = browser->TopDocument()->frames();
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_NE(frames[0]->document(), nullptr);
    EXPECT_NE(ById(frames[0]->document(), "in"), nullptr);
    // A frame of another origin is still counted in frames(); only asking for its document throws.
    EXPECT_THROW(frames[1]->document(), EOleError);

    auto open = OpenPages({{"http://bank.example/", "<iframe src='http://ads.example/'>"},
                           {"http://ads.example/", "<input id=ad>"}},
                          true);
    // With the last argument true the other origin's frame opens, and the lookup from the browser
    // reaches into it.
    EXPECT_NE(ById(*open, "ad"), nullptr);
}

TEST(MsHtml, CurrentStyleFromInlineStylesAndRules)
{
    // The rules cover a comment before a selector, a selector list, a tag with a class, and a
    // value with !important, which is not part of the value reported.
    auto browser =
        OpenPage("<style>/* x */ .gone, #v { display: none } div.ghost { visibility:hidden !important }"
                 "p span { display:none }</style>"
                 "<div class=gone id=a></div><div id=v style='display:block'></div>"
                 "<div class='x ghost' id=g></div><p><span id=s></span></p><input type=hidden id=h>");
    // clang-format off
    const struct { const char* id; const char* display; const char* visibility; } cases[] = {
        {"a", "none",  ""},
        {"v", "block", ""},       // the inline style wins
        {"g", "",      "hidden"},
        {"s", "",      ""},       // descendant selectors are not read
        {"h", "none",  ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        const THTMLStyle style = ById(*browser, c.id)->currentStyle();
        // An empty string means that nothing set the property; no default such as "block" is
        // filled in.
        EXPECT_EQ(style.display, QString(c.display)) << c.id;
        EXPECT_EQ(style.visibility, QString(c.visibility)) << c.id;
    }
    EXPECT_THROW(ById(*browser, "h")->focus(), EOleError);
}

TEST(MsHtml, PagesAreBounded)
{
    IWebBrowser2 browser;
    // One byte over the limit is enough to refuse the page, and no document is left behind.
    EXPECT_FALSE(browser.LoadPage(QUrl("http://bank.example/"), QByteArray(kMaxPageBytes + 1, ' ')));
    EXPECT_EQ(browser.TopDocument(), nullptr);

    // Each page holds a frame of the next: the nesting stops at the bound.
    test::TPages pages;
    // The chain is longer than the bound, so the walk below ends because of the bound and not for
    // want of a page. With a bound of 3, pages 0 to 5 exist but only frames 1 to 3 open.
    for (int i = 0; i <= kMaxFrameDepth + 2; ++i)
        pages.push_back({QString("http://bank.example/%1").arg(i),
                         QString("<input id=i%1><iframe src=%2>").arg(i).arg(i + 1).toUtf8()});
    auto nested = OpenPages(pages);
    IHTMLDocument2* d = nested->TopDocument();
    int depth = 0;
    while (d && !d->frames().empty() && d->frames()[0]->document()) {
        d = d->frames()[0]->document();
        ++depth;
    }
    EXPECT_EQ(depth, kMaxFrameDepth);

    // A deep tree on a small stack: a walk that recursed once per level would overflow it.
    const int deep = 20000;
    QByteArray html = "<body>";
    for (int i = 0; i < deep; ++i)
        html += "<div>";
    html += "<input id=deep>";
    bool found = false;
    bool closed = false;
    // The page is parsed, searched, serialized and destroyed inside the thread, so each of these
    // runs on the small stack. The two flags are read only after wait() has returned.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        auto tall = OpenPage(html);
        found = ById(*tall, "deep") != nullptr;
        // None of the divs is closed in the source, so the end tag shows that the serializer came
        // all the way back up.
        closed = tall->TopDocument()->body()->outerHTML().endsWith("</BODY>");
        (void)tall->TopDocument()->body()->innerText();
    }));
    // The size must be set before start(). 256 KiB over 20000 levels leaves about 13 bytes a
    // level, too little for any call frame.
    thread->setStackSize(256 * 1024);
    thread->start();
    ASSERT_TRUE(thread->wait(60000));
    EXPECT_TRUE(found);
    EXPECT_TRUE(closed);
}

} // namespace
} // namespace lm
