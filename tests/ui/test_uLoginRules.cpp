/*
 * Checks the rules of the login editor without opening it: link addresses, extra URLs, password
 * history, window size and the order of saving. Replaced passwords wait in a TPendingHistory until
 * WriteLoginEdits passes them, with the other edits, to an ILoginWriter. A writer that logs its
 * setter calls as text lets the tests compare the whole sequence.
 */
#include "ui/uLoginRules.h"

#include "vault/uLoginFields.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

TEST(LoginRules, TheLinkHookAddsTheFillParameterToWebURLsOnly)
{
    const QByteArray id = "0123456789ABCDEF0123456789ABCDEF";
    // The parameter is joined with ? when the address has no query yet and with & after one. With
    // ctrl set the address stays as it is, and so do the cmd, ftp and mailto ones.
    struct Case
    {
        const char* url;
        bool ctrl;
        const char* expected;
    };
    const Case cases[] = {
        {"https://a.example", false, "https://a.example?lockmrfill=0123456789ABCDEF0123456789ABCDEF"},
        {"https://a.example/p?x=1", false,
         "https://a.example/p?x=1&lockmrfill=0123456789ABCDEF0123456789ABCDEF"},
        {"www.a.example", false, "www.a.example?lockmrfill=0123456789ABCDEF0123456789ABCDEF"},
        {"https://a.example", true, "https://a.example"},
        {"www.a.example/?q", true, "www.a.example/?q"},
        {"cmd://prog {USERNAME} {PASSWORD}", false, "cmd://prog {USERNAME} {PASSWORD}"},
        {"ftp://files.example", false, "ftp://files.example"},
        {"mailto:a@example.org", false, "mailto:a@example.org"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoginLinkURL(QString::fromUtf8(c.url), id, c.ctrl), QString::fromUtf8(c.expected)) << c.url;
    // With an empty identifier the URL comes back unchanged.
    EXPECT_EQ(LoginLinkURL(QStringLiteral("https://a.example"), {}, false), u"https://a.example");
}

TEST(LoginRules, ExtraLinksAreTheURLsThatDifferFromTheLocation)
{
    // Addresses are compared without regard to case, and blank lines are dropped: in the fifth row
    // both spellings of a.example vanish and only c.example is left.
    struct Case
    {
        const char* location;
        const char* urls;
        QStringList expected;
    };
    const Case cases[] = {
        {"https://a.example", "HTTPS://A.example", {}},
        {"https://a.example", "https://a.example", {}},
        {"https://a.example", "https://a.example\nhttps://b.example", {QStringLiteral("https://b.example")}},
        {"https://a.example", "https://b.example", {QStringLiteral("https://b.example")}},
        {"https://a.example",
         "https://A.example\n\nhttps://c.example\nhttps://a.EXAMPLE",
         {QStringLiteral("https://c.example")}},
        {"", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtraLoginURLs(QString::fromUtf8(c.location), QString::fromUtf8(c.urls)), c.expected)
            << c.urls;
}

TEST(LoginRules, ReplacingThePasswordNeedsThePasswordDesignationBeforeAndAfter)
{
    EXPECT_TRUE(ReplacesPassword(dPassword, dPassword, u"old", u"new"));
    // The same text entered again is no replacement.
    EXPECT_FALSE(ReplacesPassword(dPassword, dPassword, u"same", u"same"));
    EXPECT_FALSE(ReplacesPassword(dNone, dPassword, u"old", u"new"));
    EXPECT_FALSE(ReplacesPassword(dPassword, dNone, u"old", u"new"));
    EXPECT_FALSE(ReplacesPassword(dUserName, dUserName, u"old", u"new"));
}

TEST(LoginRules, ThePendingHistoryKeepsOldPasswordsAsWipedUtf8)
{
    TPendingHistory history;
    history.Add(u"pässwörd 1", 1700000000);
    history.Add(u"second", 1700000100);
    ASSERT_EQ(history.Count(), 2);
    // Entries hold UTF-8 bytes: these 10 characters take 12, as the two umlauts need two each.
    EXPECT_EQ(QByteArrayView(history.Entry(0).Utf8Password->Text()),
              QString::fromUtf8("pässwörd 1").toUtf8());
    EXPECT_EQ(history.Entry(1).UnixTime, 1700000100);
    history.Clear();
    EXPECT_EQ(history.Count(), 0);
}

TEST(LoginRules, TheEditorResizesInHeightOnlyWithoutSectionsOrUnderTheLayout)
{
    // A size below the minimum is refused for that axis and the old value kept, not clamped:
    // asking for a width of 400 gives 500, not 491. Exactly 491 by 530 is allowed. With sections
    // and no lock, the height stays at 600 although 700 is asked.
    const QSize minimum(491, 530);
    const QSize from(500, 600);
    struct Case
    {
        QSize to;
        bool locked, sections;
        QSize expected;
    };
    const Case cases[] = {
        {{600, 700}, false, false, {600, 700}}, {{600, 700}, false, true, {600, 600}},
        {{600, 700}, true, true, {600, 700}},   {{400, 700}, false, false, {500, 700}},
        {{600, 500}, true, false, {600, 600}},  {{491, 530}, false, false, {491, 530}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AllowedLoginEditSize(from, c.to, minimum, c.locked, c.sections), c.expected)
            << c.to.width() << "x" << c.to.height() << " " << c.locked << c.sections;
}

// Writes down every call of the editor's save.
class TRecordingWriter : public ILoginWriter
{
  public:
    QStringList Calls;
    // Set by a test before the save. GetScope returns it without logging, and SetScope logs but
    // does not change it, so Calls holds only writes.
    int Scope = 0;
    void SetTitle(const QString& title) override { Calls << QStringLiteral("title:") + title; }
    void SetURLs(const QString& urls) override { Calls << QStringLiteral("urls:") + urls; }
    void SetTags(const QString& tags) override { Calls << QStringLiteral("tags:") + tags; }
    void SetNotes(const QString& notes) override { Calls << QStringLiteral("notes:") + notes; }
    int GetScope() override { return Scope; }
    void SetScope(int scope) override { Calls << QStringLiteral("scope:%1").arg(scope); }
    void SetAutoSubmit(int index) override { Calls << QStringLiteral("autosubmit:%1").arg(index); }
    void SetAutoType(bool on) override { Calls << QStringLiteral("autotype:%1").arg(on); }
    void SetCtrlA(bool on) override { Calls << QStringLiteral("ctrla:%1").arg(on); }
    void SaveFields() override { Calls << QStringLiteral("fields"); }
    // Decodes the stored bytes and appends the time, as in "history:first old@10", so that both
    // are checked together.
    void AddHistory(const ISecureStringA& password, qint64 time) override
    {
        Calls << QStringLiteral("history:%1@%2")
                     .arg(QString::fromUtf8(QByteArrayView(password->Text())))
                     .arg(time);
    }
    void ApplySectionEdits() override { Calls << QStringLiteral("sections"); }
    void ApplyIconChange(int change) override { Calls << QStringLiteral("icon:%1").arg(change); }
};

TEST(LoginRules, SavingWritesTheLoginInItsOrder)
{
    TPendingHistory history;
    history.Add(u"first old", 10);
    history.Add(u"second old", 20);
    TLoginEdits edits;
    edits.Title = QStringLiteral("Bank");
    edits.URLs = {QStringLiteral("https://bank.example"), QStringLiteral("BankApp")};
    // Blank lines and spaces at the end are cut on saving, here and in the notes below, so only
    // "money" is written.
    edits.Tags = QStringLiteral("money\n \n");
    edits.Notes = QStringLiteral("note  \n\n");
    edits.Display = false;
    edits.AutoSubmit = 2;
    edits.AutoType = true;
    edits.CtrlA = true;
    // Held by pointer, so the history must outlive the WriteLoginEdits call.
    edits.History = &history;
    edits.IconChange = 1;
    TRecordingWriter writer;
    WriteLoginEdits(writer, edits);
    // The lists must match in order as well as in content. The writer's scope of 0 disagrees with
    // Display = false, hence "scope:3".
    EXPECT_EQ(writer.Calls,
              (QStringList{"title:Bank", "urls:https://bank.example\nBankApp", "tags:money", "notes:note",
                           "scope:3", "autosubmit:2", "autotype:1", "ctrla:1", "fields",
                           "history:first old@10", "history:second old@20", "sections", "icon:1"}));

    // The scope is written only when the box disagrees with it; no icon change, no icon call.
    struct Case
    {
        int stored;
        bool display;
        const char* expected;
    };
    // Stored 0 and 1 agree with a ticked box, 3 with a cleared one. A stored 1 is therefore not
    // flattened to 0, while 3 with the box ticked becomes 0.
    const Case cases[] = {{0, true, nullptr},
                          {1, true, nullptr},
                          {3, true, "scope:0"},
                          {2, false, "scope:3"},
                          {3, false, nullptr}};
    for (const Case& c : cases) {
        TRecordingWriter w;
        w.Scope = c.stored;
        // Everything but Display keeps its default, which must lead to no icon call.
        TLoginEdits e;
        e.Display = c.display;
        WriteLoginEdits(w, e);
        const QStringList scopes = w.Calls.filter(QStringLiteral("scope:"));
        EXPECT_EQ(scopes, c.expected ? QStringList{QString::fromUtf8(c.expected)} : QStringList())
            << c.stored;
        EXPECT_TRUE(w.Calls.filter(QStringLiteral("icon:")).isEmpty());
    }
}

} // namespace
} // namespace lm
