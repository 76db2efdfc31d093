/*
 * These tests check how a login is read from a browser page, both from the body of a form post and
 * from a page saved by hand. Each test opens a small HTML page and hands it, with a TLmDOM, to
 * CollectPostedLogin or CollectPageLogin. The captured fields are then flattened to text and
 * compared in order, as are the form's description and the kind of request. In that text, kind 1
 * is a text field and kind 2 a password.
 */
#include "iehelper/uLoginCapture.h"

#include "tests/platform/IePages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::OpenPage;

// One comparison of the result covers name, value, kind and order: a password field pw holding s3
// becomes "pw=s3:2".
QStringList Lines(const TLmFormFields& fields)
{
    QStringList lines;
    for (const TLmFormField& f : fields)
        lines << QStringLiteral("%1=%2:%3").arg(f.Name, f.Value).arg(int(f.Kind));
    return lines;
}

TEST(LoginCapture, DecodesBlanksUtf8AndWideEscapes)
{
    // Decoding runs once, so "100%25+sure" gives "100% sure" and the new percent sign starts no
    // further escape. Malformed escapes such as "%zz" and the cut-off "%4" stay as typed, while a
    // well-formed byte that is not valid UTF-8 becomes the replacement character.
    struct Case
    {
        QByteArray encoded;
        QString decoded;
    } cases[] = {
        {"a+b", "a b"},           {"%C3%A9t%C3%A9", u"\u00e9t\u00e9"_qs},
        {"%u00e9", u"\u00e9"_qs}, {"100%25+sure", "100% sure"},
        {"%zz%4", "%zz%4"},       {"%FF", u"\ufffd"_qs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeFormText(c.encoded), c.decoded) << c.encoded.constData();
}

TEST(LoginCapture, DecoderAgreesWithPythonForPlusAndPercent)
{
    // python's unquote_plus is the reference for form data.
    const QByteArray sample = "p%C3%A4ss+w%2Bord%21%E2%82%AC";
    // The sample has no %u escape because unquote_plus does not know that form. It does hold both
    // a bare plus, which becomes a blank, and %2B, which must stay a plus.
    QByteArray out;
    ASSERT_EQ(test::RunPython(
                  {"-c", "import sys,urllib.parse;sys.stdout.write(urllib.parse.unquote_plus(sys.argv[1]))",
                   QString::fromLatin1(sample)},
                  {}, &out),
              0);
    EXPECT_EQ(DecodeFormText(sample), QString::fromUtf8(out));
}

TEST(LoginCapture, PostedItemsWithoutPageInputsTakeTheirKindsByName)
{
    auto browser = OpenPage("<p>no inputs</p>");
    TLmDOM dom;
    // With no inputs to match, user becomes text and pass a password from their names alone. The
    // posted x has an empty value and yields no field.
    const TLmCapturedLogin login =
        CollectPostedLogin(browser.get(), dom, "user=ann%40example.org&pass=%u00e9t+%C3%A9&x=");
    EXPECT_EQ(Lines(login.Fields), (QStringList{"user=ann@example.org:1", u"pass=\u00e9t \u00e9:2"_qs}));
    EXPECT_EQ(login.Request, kRequestSaveLogin);
    EXPECT_TRUE(login.FormText.isEmpty());
}

TEST(LoginCapture, ThePagesInputsGiveKindsValuesAndTheForm)
{
    auto browser =
        OpenPage("<form id=signin method=post action=/login><input name=login value=ann>"
                 "<input type=password name=pw value='Secret One'><input type=hidden name=t value=1>"
                 "</form>");
    TLmDOM dom;
    const TLmCapturedLogin login = CollectPostedLogin(browser.get(), dom, "login=ann&pw=Secret+One&t=1");
    // The hidden input t is posted too but must not appear among the fields.
    EXPECT_EQ(Lines(login.Fields), (QStringList{"login=ann:1", "pw=Secret One:2"}));
    // Attributes the form lacks leave no line here. FormText and KindsText put line breaks only
    // between entries, whereas FieldsText also ends its last line with one.
    EXPECT_EQ(login.FormText, "ID=signin\r\nMETHOD=post\r\nACTION=/login");
    EXPECT_EQ(FieldsText(login.Fields), "login=ann\r\npw=Secret One\r\n");
    EXPECT_EQ(KindsText(login.Fields), "1\r\n2");
}

TEST(LoginCapture, WhatIsNeverSent)
{
    auto browser = OpenPage("<form><input name=user><input type=password name=pw></form>");
    TLmDOM dom;
    // A password made only of bullet characters is a masked display, not the secret, so the whole
    // login is dropped rather than just that field.
    const QByteArray bullets =
        "user=ann&pw=" + QString(u"\u2022\u2022\u2022"_qs).toUtf8().toPercentEncoding();
    EXPECT_TRUE(CollectPostedLogin(browser.get(), dom, bullets).Fields.empty());
    // The page has a password input, but none was posted, so user alone does not make a login.
    EXPECT_TRUE(CollectPostedLogin(browser.get(), dom, "user=ann&q=search").Fields.empty());
    // The text before the padding puts this body 23 bytes over the limit, and an oversized post
    // gives no fields even though it holds a user and a password.
    QByteArray huge = "user=ann&pw=secret&pad=" + QByteArray(kMaxCapturedPostBytes, 'x');
    EXPECT_TRUE(CollectPostedLogin(browser.get(), dom, huge).Fields.empty());
}

TEST(LoginCapture, PasswordChangeAgainstLogin)
{
    auto browser = OpenPage("<form><input type=password name=old><input type=password name=new1>"
                            "<input type=password name=new2></form>");
    TLmDOM dom;
    // The repeated b2 marks a new password and its confirmation. With b2 and c3 no value repeats,
    // and the same three inputs count as an ordinary login.
    EXPECT_EQ(CollectPostedLogin(browser.get(), dom, "old=a1&new1=b2&new2=b2").Request,
              kRequestChangePassword);
    EXPECT_EQ(CollectPostedLogin(browser.get(), dom, "old=a1&new1=b2&new2=c3").Request, kRequestSaveLogin);
    TLmFormFields twice{{"p1", "x", ftPassword}, {"p2", "x", ftPassword}};
    EXPECT_TRUE(IsChangePasswordForm(twice));
    // Two equal passwords pass on their own, but a text field beside them makes the form a login.
    // The check above must run before this line changes the list.
    twice.push_back({"user", "ann", ftText});
    EXPECT_FALSE(IsChangePasswordForm(twice));
}

TEST(LoginCapture, ManualSavePrefersTheLoginFormToASearchForm)
{
    auto browser =
        OpenPage("<form id=search action=/search><input name=q value=cats><input name=lang value=en></form>"
                 "<form id=login method=post><input name=user value=ann><input name=code value=123>"
                 "</form>");
    TLmDOM dom;
    // The search form stands first in the page, so taking the first form would fail this test. The
    // login form has to win on score although it has no password input.
    EXPECT_GT(FormScore(browser.get(), dom, {"login", "", "post", ""}),
              FormScore(browser.get(), dom, {"search", "", "", "/search"}));
    const TLmCapturedLogin login = CollectPageLogin(browser.get(), dom);
    EXPECT_EQ(Lines(login.Fields), (QStringList{"user=ann:1", "code=123:1"}));
    EXPECT_EQ(login.FormText, "ID=login\r\nMETHOD=post");
}

TEST(LoginCapture, ManualSaveSkipsViewStateSearchTextAndDuplicates)
{
    auto browser =
        OpenPage("<form id=f><input name=__VIEWSTATE value=abc><input name=box value='search the web'>"
                 "<input id=mail value=ann><input id=mail value=ann><input type=password name=pw value=s3>"
                 "</form>");
    TLmDOM dom;
    // The mail inputs have an id but no name, so the id serves as the field name, and the repeated
    // pair is kept once. The box input is dropped for its value, which mentions search.
    EXPECT_EQ(Lines(CollectPageLogin(browser.get(), dom).Fields), (QStringList{"mail=ann:1", "pw=s3:2"}));
    // An input without a value gives nothing to save. The same dom is reused with a second
    // browser, so fields left from the first page would show up here.
    auto empty = OpenPage("<form><input name=q></form>");
    EXPECT_TRUE(CollectPageLogin(empty.get(), dom).Fields.empty());
}

} // namespace
} // namespace lm
