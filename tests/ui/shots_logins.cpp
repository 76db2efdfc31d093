// The login forms over a vault kept in memory: the detail frame with two URLs, web-form
// details and history, the editor, the field dialog and the new-login form.
#include "tests/ui/ShotRegistry.h"
#include "tests/vault/InMemoryFormat.h"
#include "tests/vault/TestKeychain.h"
#include "ui/fLoginDetail.h"
#include "ui/fLoginEdit.h"
#include "ui/fLoginField.h"
#include "ui/fLoginNew.h"
#include "ui/uEdit.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

#include <QComboBox>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

using namespace lm;

QString LoginShotFolder()
{
    static QTemporaryDir dir;
    return dir.path();
}

class TLoginShotKeychain : public test::TTestKeychain
{
  public:
    TLoginShotKeychain() : test::TTestKeychain(LoginShotFolder())
    {
        SetFormat(std::make_unique<test::TInMemoryFormat>(true));
        const ISecureStringW password = NewSecureStringW(QStringView(u"shots only"));
        GetFormat()->CreateVault(Path(), password);
        if (!GetFormat()->Unlock(password))
            throw std::runtime_error("the shots' vault does not unlock");
    }
    std::unique_ptr<TLmItem> AddLogin(QByteArrayView details, const QString& urls)
    {
        const QByteArray uuid = QByteArrayLiteral("7C1E4B2A9D0F4A3E8B6C5D4E3F2A1B0C");
        const qint64 created = 1767225600;
        const QString title = QStringLiteral("Nordbank online banking");
        const bool stored = GetFormat()->CreateItem(TLmNewItem{.Kind = 1,
                                                               .Uuid = uuid,
                                                               .Created = created,
                                                               .Updated = created,
                                                               .Title = title,
                                                               .Urls = urls,
                                                               .Details = NewSecureStringA(details)});
        if (!stored || !GetFormat()->CommitItem(uuid))
            throw std::runtime_error("the shots' login is not stored");
        TLmOverview overview;
        overview.Kind = 1;
        overview.Uuid = uuid;
        overview.Title = title;
        overview.Tags = QStringLiteral("banking\nfamily");
        overview.Updated = created;
        std::unique_ptr<TLmItem> item = CreateItemFromOverview(this, overview, false);
        item->SetURLs(true, urls);
        return item;
    }
};

constexpr char kLoginDetails[] =
    R"({"notesPlain":"Card reader needed for transfers above 500.",)"
    R"("fields":[{"name":"customer","value":"jane.lindqvist","type":"T","designation":"username"},)"
    R"({"name":"pin","value":"correct horse 42","type":"P","designation":"password"},)"
    R"({"name":"branch","value":"Stockholm north","type":"S"},)"
    R"({"name":"remember","value":"on","type":"C"},)"
    R"({"name":"submit","value":"Log in","type":"B"}],)"
    R"("passwordHistory":[{"value":"winter-2024","time":1704067200},{"value":"summer-2025","time":1751328000}]})";

constexpr char kEditorDetails[] =
    R"({"notesPlain":"Card reader needed for transfers above 500.",)"
    R"("fields":[{"name":"customer","value":"jane.lindqvist","type":"T","designation":"username"},)"
    R"({"name":"pin","value":"correct horse 42","type":"P","designation":"password"},)"
    R"({"name":"branch","value":"Stockholm north","type":"S"},)"
    R"({"name":"remember","value":"on","type":"C"}],)"
    R"("sections":[{"name":"otp","title":"Second factor","fields":[)"
    R"({"n":"TOTP_5F1A","t":"One-time Password","k":"concealed","v":"JBSWY3DPEHPK3PXP"},)"
    R"({"n":"backup","t":"Backup code","k":"concealed","v":"7781-2290"}]}]})";

const QString kURLs = QStringLiteral("https://online.nordbank.example/login\nhttps://m.nordbank.example");

class TKeepLogin : public QObject
{
  public:
    TKeepLogin(QObject* window, std::unique_ptr<TLoginShotKeychain> vault, std::unique_ptr<TLmItem> item)
        : QObject(window), Vault(std::move(vault)), Item(std::move(item))
    {
    }
    std::unique_ptr<TLoginShotKeychain> Vault;
    std::unique_ptr<TLmItem> Item;
};

} // namespace

LM_SCREENSHOT("login-detail-two-urls-web-form-history")
{
    auto holder = std::make_unique<TLoginShotKeychain>();
    auto item = holder->AddLogin(kLoginDetails, kURLs);
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("DetailPane"));
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    auto* frame = new TFrmLoginDetail(window.get());
    frame->resize(600, frame->height());
    frame->ShowItem(item.get());
    frame->show();
    window->resize(600, frame->height());
    new TKeepLogin(window.get(), std::move(holder), std::move(item));
    return window;
}

LM_SCREENSHOT("login-editor")
{
    auto holder = std::make_unique<TLoginShotKeychain>();
    auto item = holder->AddLogin(kEditorDetails, kURLs + QStringLiteral("\nNordbankDesktop"));
    item->SetTags(QStringLiteral("banking\nfamily"));
    auto form = std::make_unique<TFrmLoginEdit>(nullptr, holder.get());
    form->LoadItem(item.get());
    new TKeepLogin(form.get(), std::move(holder), std::move(item));
    return form;
}

LM_SCREENSHOT("login-field-dialog")
{
    auto form = std::make_unique<TFrmLoginField>();
    form->edtName->WriteText(QStringLiteral("pin"));
    form->edtValue->WriteText(QStringLiteral("correct horse 42"));
    form->cboType->setCurrentIndex(form->cboType->findData(int(ftPassword)));
    form->cboDesignation->setCurrentIndex(form->cboDesignation->findData(int(dPassword)));
    return form;
}

LM_SCREENSHOT("login-new")
{
    auto holder = std::make_unique<TLoginShotKeychain>();
    auto item = holder->AddLogin("{}", QString());
    auto form = std::make_unique<TFrmLoginNew>(nullptr, holder.get());
    form->LoadItem(item.get());
    form->edtTitle->WriteText(QStringLiteral("Nordbank online banking"));
    form->edtUserName->WriteText(QStringLiteral("jane.lindqvist"));
    form->edtLocation->WriteText(QStringLiteral("https://online.nordbank.example/login"));
    new TKeepLogin(form.get(), std::move(holder), std::move(item));
    return form;
}
