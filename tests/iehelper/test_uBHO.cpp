// The helper object's parts that run without the browser host: the bookmark marker, variant
// texts, and the agent link's fills, which land only on the item's own site.
#include "iehelper/com/uBHO.h"

#include "foundation/uSecret.h"
#include "iehelper/forms/fAgentNotFound.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinRegistry.h"
#include "tests/platform/IePages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::ById;
using test::OpenPage;

TEST(uBHO, BookmarkMarker)
{
    // The id runs from the equals sign to the first character that cannot belong to it:
    // "0123ABCD-99?x" ends at the question mark and "abc_def" at the underscore. The marker is
    // matched with its case, so "LockMrFill" counts as no marker and gives an empty id, as does a
    // marker without a value.
    const std::pair<const char*, const char*> cases[] = {
        {"http://bank.example/?lockmrfill=0123ABCD-99?x", "0123ABCD-99"},
        {"http://bank.example/#lockmrfill/abc_def", "abc"},
        {"http://bank.example/?lockmrfill", ""},
        {"http://bank.example/?lockmrfill=", ""},
        {"http://bank.example/?LockMrFill=0123ABCD", ""},
        {"http://bank.example/", ""},
    };
    for (const auto& [url, id] : cases)
        EXPECT_EQ(BookmarkItemId(url), id) << url;
}

TEST(uBHO, VariantTextTakesBytesOneByOne)
{
    // A lone 0xE9 byte is not valid UTF-8, so decoding the array as UTF-8 would lose the letter.
    // Mapping byte to code point gives U+00E9.
    EXPECT_EQ(VariantText(QVariant(QByteArray("a\xe9"))), u"a\u00e9"_qs);
    EXPECT_EQ(VariantText(QVariant(42)), "42");
    EXPECT_EQ(VariantText(QVariant(QString("x"))), "x");
}

TEST(uBHO, PendingFillFitsOnlyTheItemsDomainInTime)
{
    const TLmLoginInfo info{R"({"url":"https://login.bank.example/signin"})", nullptr, "{}", 1000};
    EXPECT_TRUE(PendingFillFitsPage(info, "https://www.bank.example/home", 999));
    EXPECT_FALSE(PendingFillFitsPage(info, "https://www.bank.example/home", 1001));
    EXPECT_FALSE(PendingFillFitsPage(info, "https://bank.example.evil.test/", 999));
    EXPECT_FALSE(
        PendingFillFitsPage(TLmLoginInfo{R"({"title":"x"})", nullptr, "{}", 1000}, "https://a.test/", 1));
}

// A link over one browser, with no agent that could be found or started.
class LinkTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The Run value names a program that does not exist, so the link finds a start command but
        // gets no running agent from it.
        TRegistry registry(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Run", true));
        registry.WriteString("TervaLmAgent", "/nonexistent/TervaLmAgent");
        browser = OpenPage("<form><input id=u name=user><input id=p name=pass type=password></form>",
                           "https://www.bank.example/login");
        link = std::make_unique<TLmJSE4>([this]() -> TLmDOM& { return dom; },
                                         [this](bool) { return browser.get(); });
    }
    void TearDown() override
    {
        // The pending fill and the not-found window live outside the fixture, so without this they
        // would leak into the next test.
        ClearPendingFill();
        ReleaseAgentNotFound();
    }
    // Request 7 as the agent sends it.
    static QString Data()
    {
        return R"({"fields":[{"name":"user","value":"alice","type":"T","designation":"username"},)"
               R"({"name":"pass","value":"s3cret","type":"P","designation":"password"}]})";
    }
    bool Fill(const QString& ovv, const QString& opt, const QString& data = Data())
    {
        // The arguments go in as item, data, options. What SetAgentArgText returns is held in
        // named locals so that it lives until HandleFillLogin is done with the request.
        TAgentRequest request = MakeAgentRequest(kAgentFill, 3);
        const auto a = SetAgentArgText(request.Args[0], ovv);
        const auto b = SetAgentArgText(request.Args[1], data);
        const auto c = SetAgentArgText(request.Args[2], opt);
        return link->HandleFillLogin(browser.get(), request);
    }
    QString Value(const char* id) { return ById(*browser, id)->value(); }
    // The login timer's tick after the page is loaded.
    void LoadAndWait(const QString& url)
    {
        // The same form is served for whichever URL is asked, so an input left empty comes from
        // the site check and not from a missing input.
        browser->LoadPage(QUrl(url),
                          "<form><input id=u name=user><input id=p name=pass type=password></form>");
        link->HandleNavigateComplete();
        // qWait keeps the event loop running, which a timer needs to fire; a plain sleep would
        // block it.
        QTest::qWait(1300);
    }

    // Members are destroyed in reverse order, so the link goes first, while the dom and browser
    // that its callbacks reach through this still exist.
    TLmDOM dom;
    std::unique_ptr<IWebBrowser2> browser;
    std::unique_ptr<TLmJSE4> link;
};

TEST_F(LinkTest, FillsNowWhenNoNavigationIsAsked)
{
    // An agent without a key sends the fill data as it is.
    EXPECT_TRUE(Fill(R"({"url":"https://www.bank.example/login"})", "{}", Data()));
    EXPECT_EQ(Value("u"), "alice");
    EXPECT_EQ(Value("p"), "s3cret");
}

TEST_F(LinkTest, DataSealedUnderAnotherKeyFillsNothing)
{
    // Item and options are those of the test above, so the foreign key alone accounts for the
    // refusal.
    EXPECT_FALSE(
        Fill(R"({"url":"https://www.bank.example/login"})", "{}", EncryptSecret(Data(), u"another key", 1)));
    EXPECT_EQ(Value("u"), "");
}

TEST_F(LinkTest, NavigateThenFillTakesOnlyTheItemsSiteOnce)
{
    // With navigate set, success means that the fill was stored and the navigation started; no
    // value is written yet.
    EXPECT_TRUE(Fill(R"({"url":"https://www.bank.example/login"})", R"({"navigate":true})"));
    EXPECT_FALSE(PendingFill().IsEmpty());
    EXPECT_TRUE(browser->Busy());
    LoadAndWait("https://evil.example/login");
    // Landing on a foreign site uses the pending fill up instead of keeping it for a later page,
    // so the next call has nothing to do and returns false.
    EXPECT_TRUE(PendingFill().IsEmpty());
    EXPECT_EQ(Value("u"), "");
    EXPECT_FALSE(link->HandleNavigateComplete());

    EXPECT_TRUE(Fill(R"({"url":"https://www.bank.example/login"})", R"({"navigate":true})"));
    // Another host of bank.example is accepted: the domain decides, not the exact URL of the item.
    LoadAndWait("https://login.bank.example/next");
    EXPECT_EQ(Value("u"), "alice");
    EXPECT_TRUE(PendingFill().IsEmpty());
}

TEST_F(LinkTest, NothingSentWithoutAnAgent)
{
    EXPECT_FALSE(link->ShowError("", true));
    EXPECT_FALSE(link->ShowError("x", false));
    EXPECT_FALSE(link->PressEnterKey());
    // The handles are merely non-null, so Connect cannot fail for want of a window; what it lacks
    // is the agent.
    link->Connect(HWND(1), HWND(2));
    EXPECT_FALSE(link->Connected());
    EXPECT_FALSE(link->FormPost(browser.get(), "user=a&pass=b"));
}

TEST_F(LinkTest, TheButtonWithoutAnAgentShowsTheNotFoundWindow)
{
    // Agent windows of this user are shared by every test program running at once.
    if (FindWindow(QStringLiteral("TFrmLmAgent")))
        GTEST_SKIP() << "another test's agent window is open";
    // False means that no menu came from the agent, yet the call has a visible effect: it opens
    // the window searched for below.
    EXPECT_FALSE(link->ShowPopupMenu(0, "https://www.bank.example/login"));
    TFrmAgentNotFound* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TFrmAgentNotFound*>(w); f && f->isVisible())
            shown = f;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->size(), QSize(330, 174));
}

TEST(uBHO, NotFoundWindowCentring)
{
    const QRect work(0, 0, 1000, 700);
    // The window's centre is 100 + 401/2 = 300 and 100 + 301/2 = 250; less half of 330 and 174
    // that gives 135 and 163.
    EXPECT_EQ(CenteredPosition(QRect(100, 100, 401, 301), work, QSize(330, 174)), QPoint(135, 163));
    // A rectangle without width cannot be centred on, so the work area serves instead: 500 - 165 =
    // 335 and 350 - 87 = 263. The odd size 331 by 175 below halves downwards to the same point.
    EXPECT_EQ(CenteredPosition(QRect(100, 100, 0, 300), work, QSize(330, 174)), QPoint(335, 263));
    EXPECT_EQ(CenteredPosition(QRect(), work, QSize(331, 175)), QPoint(335, 263));
}

} // namespace
} // namespace lm
