// The generator dialog in both modes with its advanced options open, the one-time-password
// dialog, and the fields of a credit card and a passport in display and in edit mode.
#include "tests/ui/ShotRegistry.h"
#include "tests/vault/InMemoryFormat.h"
#include "tests/vault/TestKeychain.h"

#include "foundation/uDates.h"
#include "foundation/uRandom.h"
#include "ui/fGeneratePassword.h"
#include "ui/fTOTP.h"
#include "ui/uControlBuilder.h"
#include "ui/uControls.h"
#include "ui/uForm.h"
#include "ui/uGraphics.h"
#include "ui/uSpeedButton.h"
#include "vault/uItems.h"

#include <QCheckBox>
#include <QDateTime>
#include <QTemporaryDir>

#include <map>

namespace {

using namespace lm;

// Keeps the generator's settings in a map, so what the dialog reads is the same on each run and
// what it writes ends with the dialog. Booleans are stored as 0 and 1 beside the numbers.
struct TShotSettings final : IGeneratorSettings
{
    std::map<TSettingIndex, int> Values{{siGenerateLength, 18}, {siDicewareLength, 5}, {siGenerateDigits, 3},
                                        {siGenerateSymbols, 2}, {siAllowRepeats, 1},   {siDicewareSimple, 1},
                                        {siAdvancedOpts, 1}};
    // An index that is not in the list above reads as 0, or false, because the map's operator adds
    // a zero entry for a missing key.
    int ReadInteger(TSettingIndex n) override { return Values[n]; }
    bool ReadBool(TSettingIndex n) override { return Values[n] != 0; }
    void WriteInteger(TSettingIndex n, int v) override { Values[n] = v; }
    void WriteBool(TSettingIndex n, bool v) override { Values[n] = v; }
};

std::unique_ptr<QWidget> GeneratorShot(bool diceware)
{
    LookStyle = 0;
    auto dialog = std::make_unique<TFrmGeneratePassword>(nullptr, std::make_unique<TShotSettings>());
    // Diceware mode is chosen by ticking the dialog's own check box, so the dialog makes the
    // switch itself. The box is looked up by object name, and the name here has to match the one
    // the frame gives it.
    if (diceware)
        dialog->Frame->findChild<QCheckBox*>(QStringLiteral("chkDiceware"))->setChecked(true);
    // Comes after the choice of mode, so that the captions are fitted in the state the picture
    // shows.
    dialog->Frame->FitCaptions();
    return dialog;
}

class TVaultKeychain : public test::TTestKeychain
{
  public:
    using TTestKeychain::TTestKeychain;
    // Takes over the format and lets code outside the class install it, which the form below does
    // after the keychain is built.
    void Adopt(std::unique_ptr<TCloudKeychainFormat> format) { SetFormat(std::move(format)); }
};

// Gives the number that a date field of the passport's JSON holds as its value.
qint64 UnixDate(int y, int m, int d)
{
    TDateTime date = 0;
    TryEncodeDate(y, m, d, date);
    return DateToUnix(date);
}

// A form of one item's template fields, as the detail frames and edit forms lay them out.
class TFieldsDemo : public TLmForm
{
  public:
    // Runs an item through the whole path: a new vault is created and unlocked, the item is stored
    // and committed, and its stored overview is turned back into an item whose template supplies
    // the controls. Each step needs the one before it. Both modes take this path and differ only
    // in the flag handed to the control builder.
    TFieldsDemo(int kind, const QByteArray& details, bool displayMode) : m_vault(m_dir.path())
    {
        setObjectName(QStringLiteral("FieldsDemo"));
        setWindowTitle(QStringLiteral("Lockmere"));
        SetGradient(false);
        resize(460, 100);
        m_vault.Adopt(std::make_unique<test::TInMemoryFormat>(true));
        const ISecureStringW password = NewSecureStringW(QStringView(u"correct horse battery"));
        TCloudKeychainFormat& format = *m_vault.GetFormat();
        format.CreateVault(m_vault.Path(), password);
        static_cast<void>(format.Unlock(password));
        const QByteArray uuid = NewUUID().toLatin1();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        static_cast<void>(format.CreateItem(TLmNewItem{.Kind = kind,
                                                       .Uuid = uuid,
                                                       .Created = now,
                                                       .Updated = now,
                                                       .Title = QStringLiteral("Item"),
                                                       .Details = NewSecureStringA(details)}));
        static_cast<void>(format.CommitItem(uuid));
        // The cast holds because the format installed above is a TInMemoryFormat. The overview is
        // asked for by the same uuid that was just committed.
        const auto overview = static_cast<test::TInMemoryFormat&>(format).StoredOverview(uuid);
        m_item = CreateItemFromOverview(&m_vault, *overview, false);
        // The template is kept in a member, as the item is, so that the sections the controls were
        // built from last beyond the constructor.
        m_template = m_item->GetDefaultTemplate();
        TFieldBuild build;
        build.Parent = this;
        build.Item = m_item.get();
        build.DisplayMode = displayMode;
        build.Left = 130;
        // Each section starts where the previous one ended, as the call moves top on. The final
        // value sets the height of the form, so it fits however many sections the template has.
        int top = 12;
        for (int s = 0; s < m_template->Sections()->Count(); ++s)
            CreateSectionControls(build, top, s, m_template->Sections());
        resize(460, top + 6);
    }

  private:
    // The order of these members matters. The folder must exist before the vault is given its
    // path, and on destruction, which runs in reverse, the template and the item go before the
    // vault and the vault before its folder.
    QTemporaryDir m_dir;
    TVaultKeychain m_vault;
    std::unique_ptr<TLmItem> m_item;
    std::unique_ptr<TLmCustomTemplate> m_template;
};

// A monthYear value is one number, the year times 100 plus the month: 202709 is September 2027.
// The pieces are adjacent literals that the compiler joins, so the commas and brackets at their
// ends are part of the JSON.
QByteArray CardDetails()
{
    return QByteArray(R"({"sections":[{"name":"","title":"","fields":[)"
                      R"({"n":"cardholder","k":"string","t":"cardholder name","v":"Alice Example"},)"
                      R"({"n":"type","k":"cctype","t":"type","v":"visa"},)"
                      R"({"n":"ccnum","k":"string","t":"number","v":"4111 1111 1111 1111"},)"
                      R"({"n":"cvv","k":"concealed","t":"verification number","v":"123"},)"
                      R"({"n":"expiry","k":"monthYear","t":"expiry date","v":202709},)"
                      R"({"n":"validFrom","k":"monthYear","t":"valid from","v":202309}]},)"
                      R"({"name":"contactInfo","title":"Contact Information","fields":[)"
                      R"({"n":"bank","k":"string","t":"issuing bank","v":"First Example Bank"},)"
                      R"({"n":"phoneLocal","k":"string","t":"local phone","v":"+1 555 0100"},)"
                      R"({"n":"website","k":"string","t":"website","v":"https://bank.example.com"}]},)"
                      R"({"name":"details","title":"Additional Details","fields":[)"
                      R"({"n":"pin","k":"concealed","t":"PIN","v":"4321"},)"
                      R"({"n":"creditLimit","k":"string","t":"credit limit","v":"$5,000"}]}]})");
}

// The three dates are computed and put in for %1, %2 and %3 in that order: birth, issue, expiry.
// Any other percent sign followed by a digit in this text would be taken for a place to fill.
QByteArray PassportDetails()
{
    return QStringLiteral(R"({"sections":[{"name":"","title":"","fields":[)"
                          R"({"n":"type","k":"string","t":"type","v":"P"},)"
                          R"({"n":"issuing_country","k":"string","t":"issuing country","v":"Canada"},)"
                          R"({"n":"number","k":"string","t":"number","v":"AB1234567"},)"
                          R"({"n":"fullname","k":"string","t":"full name","v":"Alice Example"},)"
                          R"({"n":"sex","k":"menu","t":"sex","v":"female"},)"
                          R"({"n":"nationality","k":"string","t":"nationality","v":"Canadian"},)"
                          R"({"n":"birthdate","k":"date","t":"date of birth","v":%1},)"
                          R"({"n":"issue_date","k":"date","t":"issued on","v":%2},)"
                          R"({"n":"expiry_date","k":"date","t":"expiry date","v":%3}]}]})")
        .arg(UnixDate(1990, 6, 5))
        .arg(UnixDate(2020, 1, 15))
        .arg(UnixDate(2030, 1, 14))
        .toUtf8();
}

} // namespace

LM_SCREENSHOT("FrmGeneratePassword")
{
    return GeneratorShot(false);
}

LM_SCREENSHOT("FrmGeneratePasswordDiceware")
{
    return GeneratorShot(true);
}

LM_SCREENSHOT("FrmTOTP")
{
    LookStyle = 0;
    auto dialog = std::make_unique<TFrmTOTP>();
    // In the address %40 stands for the @ of the account name.
    dialog->SetURI("otpauth://totp/alice%40example.com?secret=JBFHX9CSUMMI2IFV");
    return dialog;
}

LM_SCREENSHOT("CreditCardDisplay")
{
    LookStyle = 0;
    // The kind chooses the template and has to fit the details: 2 goes with the card's fields, as
    // 23 does with the passport's below.
    return std::make_unique<TFieldsDemo>(2, CardDetails(), true);
}

LM_SCREENSHOT("CreditCardEdit")
{
    LookStyle = 0;
    return std::make_unique<TFieldsDemo>(2, CardDetails(), false);
}

LM_SCREENSHOT("PassportDisplay")
{
    LookStyle = 0;
    return std::make_unique<TFieldsDemo>(23, PassportDetails(), true);
}

LM_SCREENSHOT("PassportEdit")
{
    LookStyle = 0;
    return std::make_unique<TFieldsDemo>(23, PassportDetails(), false);
}

// A one-time-password field as the detail frames show it: the code at a fixed time, 9 seconds
// left, with its clock and buttons.
LM_SCREENSHOT("TOTPFieldDisplay")
{
    LookStyle = 0;
    auto form = std::make_unique<TLmForm>();
    form->SetGradient(false);
    form->resize(360, 40);
    auto* edit = new TTOTPEdit(form.get());
    edit->setGeometry(10, 9, 270, 22);
    edit->setReadOnly(true);
    // With the usual period of 30 seconds, 1700000031 is 21 seconds into its step, which leaves 9.
    // The clock is replaced before the secret is set, so that the code and the countdown do not
    // change from run to run.
    edit->Now = [] { return qint64(1700000031); };
    auto* strip = new TClipboardButtons(form.get(), false, true, true);
    strip->SetOneTimePassword(true);
    strip->SetLinkedEdit(edit);
    // The edit's last pixel is at 279, so the strip covers 283 to 345 and stays inside the form's
    // 360.
    strip->SetBounds(edit->geometry().right() + 4, 9, 63, 22);
    edit->SetSecret(QStringLiteral("otpauth://totp/alice?secret=JBFHX9CSUMMI2IFV"));
    edit->SetConcealed(true);
    return form;
}
