// The login forms over a vault kept in memory: the detail frame with two URLs, web-form
// details and history, the editor, the field dialog and the new-login form.
#include "tests/ui/ShotRegistry.h"
#include "tests/ui/ShotVault.h"
#include "ui/fLoginDetail.h"
#include "ui/fLoginEdit.h"
#include "ui/fLoginField.h"
#include "ui/fLoginNew.h"
#include "ui/uEdit.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

#include <QComboBox>

namespace {

using namespace lm;

// The URL list is passed to the vault with the record and then set again on the returned item. The
// uuid is fixed, so every caller builds a vault of its own, and the caller owns the item it gets
// back.
std::unique_ptr<TLmItem> AddLogin(test::TShotVault& vault, QByteArrayView details, const QString& urls)
{
    std::unique_ptr<TLmItem> item = vault.Add({.Kind = 1,
                                               .Uuid = QByteArrayLiteral("7C1E4B2A9D0F4A3E8B6C5D4E3F2A1B0C"),
                                               .Title = QStringLiteral("Nordbank online banking"),
                                               .Details = details.toByteArray(),
                                               .Tags = QStringLiteral("banking\nfamily"),
                                               .Urls = urls});
    item->SetURLs(true, urls);
    return item;
}

// The raw strings join into one JSON object. Two fields carry a designation, username and
// password; the other three have none. The history times are Unix seconds: 1704067200 is the start
// of 2024 in UTC.
constexpr char kLoginDetails[] =
    R"({"notesPlain":"Card reader needed for transfers above 500.",)"
    R"("fields":[{"name":"customer","value":"jane.lindqvist","type":"T","designation":"username"},)"
    R"({"name":"pin","value":"correct horse 42","type":"P","designation":"password"},)"
    R"({"name":"branch","value":"Stockholm north","type":"S"},)"
    R"({"name":"remember","value":"on","type":"C"},)"
    R"({"name":"submit","value":"Log in","type":"B"}],)"
    R"("passwordHistory":[{"value":"winter-2024","time":1704067200},{"value":"summer-2025","time":1751328000}]})";

// Unlike the details above, there is no submit button and no password history, but a section with
// two concealed fields. Section fields use the short keys n, t, k and v where the web-form fields
// use name, type and value.
constexpr char kEditorDetails[] =
    R"({"notesPlain":"Card reader needed for transfers above 500.",)"
    R"("fields":[{"name":"customer","value":"jane.lindqvist","type":"T","designation":"username"},)"
    R"({"name":"pin","value":"correct horse 42","type":"P","designation":"password"},)"
    R"({"name":"branch","value":"Stockholm north","type":"S"},)"
    R"({"name":"remember","value":"on","type":"C"}],)"
    R"("sections":[{"name":"otp","title":"Second factor","fields":[)"
    R"({"n":"TOTP_5F1A","t":"One-time Password","k":"concealed","v":"JBSWY3DPEHPK3PXP"},)"
    R"({"n":"backup","t":"Backup code","k":"concealed","v":"7781-2290"}]}]})";

// One address per line; the newline is the separator, so another entry is added by appending a
// newline and its text.
const QString kURLs = QStringLiteral("https://online.nordbank.example/login\nhttps://m.nordbank.example");

} // namespace

LM_SCREENSHOT("login-detail-two-urls-web-form-history")
{
    auto holder = std::make_unique<test::TShotVault>();
    // The vault is used through the holder here, so this has to come before the holder is moved
    // into the pane.
    auto item = AddLogin(*holder, kLoginDetails, kURLs);
    return test::DetailPane<TFrmLoginDetail>(std::move(holder), std::move(item));
}

LM_SCREENSHOT("login-detail-one-time-password")
{
    auto holder = std::make_unique<test::TShotVault>();
    auto item = AddLogin(*holder, kEditorDetails, kURLs);
    return test::DetailPane<TFrmLoginDetail>(std::move(holder), std::move(item));
}

LM_SCREENSHOT("login-editor")
{
    auto holder = std::make_unique<test::TShotVault>();
    // The third line has no scheme, so the editor also gets an entry that is not a web address.
    auto item = AddLogin(*holder, kEditorDetails, kURLs + QStringLiteral("\nNordbankDesktop"));
    item->SetTags(QStringLiteral("banking\nfamily"));
    auto form = std::make_unique<TFrmLoginEdit>(nullptr, holder.get());
    form->LoadItem(item.get());
    // The form was given bare pointers to the vault and the item, and both owners are locals that
    // would destroy them on return. The keeper takes them over; moving a unique_ptr leaves the
    // object where it is, so the form's pointers stay valid.
    new test::TShotKeep(form.get(), std::move(holder), std::move(item));
    return form;
}

LM_SCREENSHOT("login-field-dialog")
{
    auto form = std::make_unique<TFrmLoginField>();
    form->edtName->WriteText(QStringLiteral("pin"));
    form->edtValue->WriteText(QStringLiteral("correct horse 42"));
    // The row is looked up by the enum value stored with it, not by its caption or position. A
    // value that is not in the box gives -1, which would leave nothing selected.
    form->cboType->setCurrentIndex(form->cboType->findData(int(ftPassword)));
    form->cboDesignation->setCurrentIndex(form->cboDesignation->findData(int(dPassword)));
    return form;
}

LM_SCREENSHOT("login-new")
{
    auto holder = std::make_unique<test::TShotVault>();
    auto item = AddLogin(*holder, "{}", QString());
    auto form = std::make_unique<TFrmLoginNew>(nullptr, holder.get());
    form->LoadItem(item.get());
    // Written after LoadItem, so the picture shows these texts whatever loading the empty item
    // puts in the boxes.
    form->edtTitle->WriteText(QStringLiteral("Nordbank online banking"));
    form->edtUserName->WriteText(QStringLiteral("jane.lindqvist"));
    form->edtLocation->WriteText(QStringLiteral("https://online.nordbank.example/login"));
    new test::TShotKeep(form.get(), std::move(holder), std::move(item));
    return form;
}
