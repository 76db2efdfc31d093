/*
 * Checks the editor, the new-password form and the detail frame of password items, together with
 * the helper that replaces the first URL. The smaller tests use a vault in memory and look at
 * concealing, empty locations and the folding of the generator options, which TMemorySettings
 * supplies to the form while counting writes. The typed test runs on two on-disk formats: a
 * factory creates the item, the new-password form fills it, Commit comes next, and then the item
 * is opened by its UUID, edited, saved and opened again.
 */
#include "DiskVaults.h"

#include "ui/fDetailBase.h"
#include "ui/fPasswordDetail.h"
#include "ui/fPasswordEdit.h"
#include "ui/fPasswordNew.h"
#include "ui/uEdit.h"
#include "ui/uHLink.h"
#include "ui/uMemo.h"
#include "ui/uSpeedButton.h"
#include "ui/uTagEditor.h"
#include "vault/uItemFactory.h"

#include <QApplication>
#include <QGroupBox>

#include <gtest/gtest.h>

#include <map>

namespace lm {
namespace {

using test::InMemoryLmVault;
using test::TItemVault;

// Generator options in memory, with the advanced options folded or open.
struct TMemorySettings final : IGeneratorSettings
{
    // Seeds the options for a password of 20 characters; advanced decides whether the advanced
    // options start open.
    explicit TMemorySettings(bool advanced)
    {
        values = {{siDiceware, 0},       {siDicewareSimple, 1}, {siGenerateLength, 20},
                  {siDicewareLength, 5}, {siGenerateDigits, 3}, {siGenerateSymbols, 2},
                  {siAvoidAmbiguous, 0}, {siAllowRepeats, 1},   {siAdvancedOpts, advanced ? 1 : 0}};
    }
    // operator[] adds a missing index with the value 0, so an option not seeded above reads as 0
    // or false.
    int ReadInteger(TSettingIndex n) override { return values[n]; }
    bool ReadBool(TSettingIndex n) override { return values[n] != 0; }
    // Counted even when the value stays the same, so a count of zero proves that nothing was
    // written, not merely that nothing changed.
    void WriteInteger(TSettingIndex n, int v) override { values[n] = v, ++writes; }
    void WriteBool(TSettingIndex n, bool v) override { values[n] = v, ++writes; }
    std::map<TSettingIndex, int> values;
    int writes = 0;
};

// The hint is a dynamic property of the button; where it was not set, the result is an empty
// string.
QString RevealHint(const TSpeedButton* button)
{
    return button->property("lmRevealHint").toString();
}

TEST(PasswordEdit, OnlyTheFirstURLIsReplaced)
{
    struct Case
    {
        const char16_t* urls;
        const char16_t* expected;
    };
    // An empty list becomes the new URL alone, with no line break after it. With three URLs the
    // second and third keep their text and order.
    const Case cases[] = {
        {u"", u"new.example"},
        {u"old.example", u"new.example"},
        {u"old.example\nsecond.example\nthird.example", u"new.example\nsecond.example\nthird.example"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceFirstURL(QString::fromUtf16(c.urls), QStringLiteral("new.example")),
                  QString::fromUtf16(c.expected));
}

TEST(PasswordEdit, ThePasswordIsConcealedAsTheSettingSaysAndRevealedOnRequest)
{
    TItemVault<InMemoryLmVault> vault;
    // One item serves both rounds, since the forms load it and never save.
    auto item = vault.Open(vault.AddItem(5, R"({"password":"s3cret-Pa55"})"));
    for (bool conceal : {true, false}) {
        TFrmPasswordEdit form(nullptr, &vault.Vault());
        form.LoadItem(item.get());
        form.SetConcealPasswords(conceal);
        form.show();
        EXPECT_EQ(form.edtPassword->GetConcealed(), conceal);
        // Concealing affects the display; ReadText gives the real password either way.
        EXPECT_EQ(form.edtPassword->ReadText(), u"s3cret-Pa55");
        // The hint names what the next click will do, so a concealed box offers "Reveal". After
        // the click both the box and the hint are reversed.
        EXPECT_EQ(RevealHint(form.btnReveal), conceal ? u"Reveal" : u"Conceal");
        form.btnReveal->click();
        EXPECT_EQ(form.edtPassword->GetConcealed(), !conceal);
        EXPECT_EQ(RevealHint(form.btnReveal), conceal ? u"Conceal" : u"Reveal");
    }
}

// The hint text in an empty box is a placeholder, not content. It must not be saved as the
// location.
TEST(PasswordNew, AnUntouchedWhereEditSavesNoLocation)
{
    TItemVault<InMemoryLmVault> vault;
    const QByteArray uuid = vault.AddItem(5);
    auto item = vault.Open(uuid);
    TFrmPasswordNew form(nullptr, &vault.Vault(), std::make_unique<TMemorySettings>(false));
    form.LoadItem(item.get());
    EXPECT_EQ(form.edtLocation->ReadText(), u"");
    EXPECT_EQ(form.edtLocation->placeholderText(), u"Service or Application Name");
    form.SaveItem();
    // Opened again, so this reads the stored item and not the one the form worked on.
    EXPECT_EQ(vault.Open(uuid)->GetLocation(), u"");
}

TEST(PasswordNew, TheAdvancedOptionsFollowTheSettingWithoutChangingIt)
{
    TItemVault<InMemoryLmVault> vault;
    for (bool advanced : {false, true}) {
        auto settings = std::make_unique<TMemorySettings>(advanced);
        // The form takes over the settings, so this borrowed pointer is good for as long as the
        // form lives.
        TMemorySettings* kept = settings.get();
        TFrmPasswordNew form(nullptr, &vault.Vault(), std::move(settings));
        EXPECT_EQ(form.FrmRandomPassword->AdvancedButton()->IsCollapsed(), !advanced);
        EXPECT_EQ(kept->values[siAdvancedOpts], advanced ? 1 : 0);
        // Folding the options to match the setting while the form is built must not be taken for a
        // user's choice and written back.
        EXPECT_EQ(kept->writes, 0);
        // The form ends below the frame whichever way the options are.
        const int folded = form.height();
        // Switches to the opposite state: with advanced false the options start folded and
        // SetCollapsed(false) opens them; with true they start open and are folded. The height can
        // thus go either way, so the check below asks for a difference and not for growth.
        form.FrmRandomPassword->AdvancedButton()->SetCollapsed(advanced);
        EXPECT_NE(form.height(), folded);
        EXPECT_GT(form.height(), form.FrmRandomPassword->geometry().bottom());
    }
}

TEST(PasswordDetail, RevealFlipsTheBoxAndItsButton)
{
    TItemVault<InMemoryLmVault> vault;
    auto item = vault.Open(vault.AddItem(5, R"({"password":"s3cret-Pa55"})"));
    TFrmPasswordDetail frame;
    frame.resize(600, frame.height());
    frame.ShowItem(item.get());
    EXPECT_TRUE(frame.edtPassword->GetConcealed());
    EXPECT_EQ(frame.edtPassword->ReadText(), u"s3cret-Pa55");
    EXPECT_EQ(RevealHint(frame.btnReveal), u"Reveal");
    frame.btnReveal->click();
    EXPECT_FALSE(frame.edtPassword->GetConcealed());
    EXPECT_EQ(RevealHint(frame.btnReveal), u"Conceal");
    frame.btnReveal->click();
    // The second click has concealed the box again, so it is the setting that reveals it here, and
    // the button's hint has to follow.
    frame.SetConcealPasswords(false);
    EXPECT_FALSE(frame.edtPassword->GetConcealed());
    EXPECT_EQ(RevealHint(frame.btnReveal), u"Conceal");
    EXPECT_TRUE(TFrmPasswordDetail::CanShow(item.get()));
    // An item of type 3 is refused, while the type 5 used for passwords is accepted.
    EXPECT_FALSE(TFrmPasswordDetail::CanShow(vault.Open(vault.AddItem(3)).get()));
}

// The whole round on a vault of each format: a generated password made in the new-password
// form, edited in the editor, and reopened.
template <typename Harness> class PasswordForms : public ::testing::Test
{
};
using Formats = ::testing::Types<test::LmVaultOnDisk, test::TervakeychainOnDisk>;
// Runs the test below once for each on-disk format.
TYPED_TEST_SUITE(PasswordForms, Formats);

TYPED_TEST(PasswordForms, AGeneratedPasswordIsMadeEditedAndReopened)
{
    test::TPrivateDataHome data;
    TItemVault<TypeParam> vault;
    TLmItemFactory factory(&vault.Vault(), {}, u"", u"Generated Password", 5);
    ASSERT_NE(factory.Item(), nullptr);
    // Noted before Commit, because the saved item is opened by this UUID later on.
    const QByteArray uuid = factory.Item()->GetUUID();
    QString generated;
    {
        TFrmPasswordNew form(nullptr, &vault.Vault(), std::make_unique<TMemorySettings>(true));
        form.LoadItem(factory.Item());
        // The boxes are looked up by object name and class, so renaming one in the form means
        // changing it here too.
        form.findChild<TTntEdit*>(QStringLiteral("edtTitle"))->WriteText(QStringLiteral("Router admin"));
        form.findChild<TTntEdit*>(QStringLiteral("edtLocation"))
            ->WriteText(QStringLiteral("http://192.168.1.1"));
        generated = form.FrmRandomPassword->Password();
        // The length comes from siGenerateLength in TMemorySettings.
        ASSERT_EQ(generated.size(), 20);
        form.SaveItem();
    }
    // The form has been destroyed by now; its SaveItem wrote to the factory's item, which is
    // committed here.
    ASSERT_TRUE(factory.Commit());
    // vault depends on TypeParam, so the template keyword is needed for the compiler to read
    // OpenAs< as a template call.
    auto made = vault.template OpenAs<TLmPassword>(uuid);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetTitle(), u"Router admin");
    EXPECT_EQ(made->GetLocation(), u"http://192.168.1.1");
    EXPECT_EQ(made->GetPassword()->Text(), generated);

    // Three URLs are set so that the editor, which shows just the first, can be seen to leave the
    // others alone.
    made->Modify([&] {
        made->SetURLs(true, QStringLiteral("http://192.168.1.1\nhttp://router.lan\nhttp://10.0.0.1"));
    });
    {
        TFrmPasswordEdit form(nullptr, &vault.Vault());
        form.LoadItem(made.get());
        EXPECT_EQ(form.findChild<TTntEdit*>(QStringLiteral("edtPassword"))->ReadText(), generated);
        form.findChild<TTntEdit*>(QStringLiteral("edtLocation"))
            ->WriteText(QStringLiteral("https://192.168.1.1"));
        form.findChild<TTntEdit*>(QStringLiteral("edtPassword"))
            ->WriteText(QStringLiteral("changed-By-hand-7"));
        form.findChild<TTntMemo*>(QStringLiteral("edtNote"))
            ->setPlainText(QStringLiteral("Reset button on the back  "));
        form.findChild<TTagEditor*>(QStringLiteral("edtTags"))
            ->SetTags({QStringLiteral("home"), QStringLiteral("network")});
        form.SaveItem();
    }
    auto reopened = vault.template OpenAs<TLmPassword>(uuid);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->GetTitle(), u"Router admin");
    // Only the first line changed, from http to https.
    EXPECT_EQ(reopened->GetURLs(), u"https://192.168.1.1\nhttp://router.lan\nhttp://10.0.0.1");
    EXPECT_EQ(reopened->GetLocation(), u"https://192.168.1.1");
    EXPECT_EQ(reopened->GetPassword()->Text(), u"changed-By-hand-7");
    // The two blanks typed at the end of the note are gone.
    EXPECT_EQ(reopened->GetNotes(), u"Reset button on the back");
    // The tags are stored as one text with a line break between them, and the editor below splits
    // it into a list again.
    EXPECT_EQ(reopened->GetTags(), u"home\nnetwork");

    TFrmPasswordEdit form(nullptr, &vault.Vault());
    form.LoadItem(reopened.get());
    EXPECT_EQ(form.edtLocation->ReadText(), u"https://192.168.1.1");
    EXPECT_EQ(form.edtPassword->ReadText(), u"changed-By-hand-7");
    EXPECT_EQ(form.edtNote->toPlainText(), u"Reset button on the back");
    EXPECT_EQ(form.TagEditor->Tags(), (QStringList{QStringLiteral("home"), QStringLiteral("network")}));
}

} // namespace
} // namespace lm
