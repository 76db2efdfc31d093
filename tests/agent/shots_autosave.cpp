// The save-login windows: unlock to save, save with "Replace password only", and change
// password, for lmshots_agent.
#include "agent/app/fAutoSave1.h"
#include "agent/app/fAutoSave2.h"
#include "agent/app/fAutoSave3.h"
#include "agent/app/uAutoSaveFromForm.h"
#include "foundation/uJSONParser.h"
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "tests/ui/ShotRegistry.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using namespace lm;

// A keychain that has a path but was never opened. TKeychainFormat4 is built over a keychain, and
// at that moment the folder holds no finished vault that Open could read, so the path is set
// directly through the inherited m_path.
class TSaveShotHost : public TKeychain
{
  public:
    explicit TSaveShotHost(const QString& path) { m_path = path; }
};

// A vault with two logins of one site and a few folders, owned by the shot's window.
class TSaveShotData : public QObject
{
  public:
    TSaveShotData() { MakeVault(); }
    TKeychain& Vault() { return vault; }

  private:
    // Writes the vault to disk through a temporary host and format, then opens the finished folder
    // in the member vault. If the format cannot be unlocked, the function returns early and the
    // member vault stays unopened.
    void MakeVault()
    {
        const QString folder = dir.path() + QStringLiteral("/Shots.lmvault");
        // QFile::copy does not create folders, so "default" has to exist before the profile is
        // copied into it.
        QDir().mkpath(folder + QStringLiteral("/default"));
        QFile::copy(TKeychainFormat4::TemplateProfilePath(), folder + QStringLiteral("/default/profile.js"));
        const ISecureStringW password = NewSecureStringW(QStringView(u"shots"));
        {
            // The block ends the lives of the writing host and format before the member vault
            // opens the same folder.
            TSaveShotHost host(folder);
            TKeychainFormat4 format(&host);
            format.CreateVault(folder, password);
            if (!format.Unlock(password))
                return;
            const auto add = [&](const char* title, const char* urls, const char* pw) {
                const QByteArray uuid = NewUUID().toLatin1().toUpper();
                // The password is pasted into the JSON unescaped, so a quote or a backslash in it
                // would break the text. The passwords used below have neither.
                const QByteArray details =
                    QByteArray(R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
                               R"({"designation":"password","name":"p","value":")") +
                    pw + R"("}]})";
                // Writing takes two steps tied together by the uuid: CommitItem runs only for an
                // item that CreateItem accepted.
                if (format.CreateItem(TLmNewItem{.Kind = 1,
                                                 .Uuid = uuid,
                                                 .Created = 100,
                                                 .Updated = 200,
                                                 .Title = QString::fromUtf8(title),
                                                 .Urls = QString::fromUtf8(urls),
                                                 .Details = NewSecureStringA(QByteArrayView(details))}))
                    (void)format.CommitItem(uuid);
            };
            // Both logins share the host and the user "ann" and differ in title, path and
            // password. "Old-Pa55" therefore picks out exactly one of them, which
            // SelectLoginByPassword needs in the change-password shots.
            add("Example Shop", "https://shop.example.com/", "Old-Pa55");
            add("Example Shop (work)", "https://shop.example.com/work", "Other-1");
            for (const char* title : {"Personal", "Work", "Shopping"}) {
                const QByteArray uuid = NewUUID().toLatin1().toUpper();
                if (format.CreateFolder(uuid, {}, false, 200, 100, QString::fromUtf8(title)))
                    (void)format.CommitFolder(uuid);
            }
        }
        vault.Open(folder);
        (void)vault.Unlock(password);
    }

    // Members are destroyed in reverse order, so the keychain goes before the temporary folder it
    // was opened on is removed.
    QTemporaryDir dir;
    TKeychain vault;
};

// Ties the data's life to the window's: callers create data with a plain new and no parent, and
// every shot here must end with this call. Qt deletes children in the QObject destructor, after
// the form's own destructor has run, so the form may still use the vault while it is being
// destroyed.
template <typename Form> std::unique_ptr<QWidget> Owning(std::unique_ptr<Form> form, TSaveShotData* data)
{
    data->setParent(form.get());
    // The returned unique_ptr owns the window. With the attribute on, closing the window would
    // delete it and the pointer would delete it a second time.
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    return form;
}

// A submitted page with three fields: the user name, the old password as the vault holds it for
// "Example Shop", and a field "new" that has no designation. The name "new" and its value return
// in SetLastPassword below.
const char* kSecure = R"({"fields":[{"designation":"username","name":"u","value":"ann"},)"
                      R"({"designation":"password","name":"p","type":"P","value":"Old-Pa55"},)"
                      R"({"name":"new","type":"P","value":"N3w-Pa55"}]})";

} // namespace

LM_SCREENSHOT("agent_autosave1")
{
    auto* data = new TSaveShotData;
    // MakeVault leaves the vault unlocked, so it is locked again before the form is built and
    // first looks at it.
    data->Vault().Lock(0);
    auto form =
        std::make_unique<TFrmAutoSave1>(0, nullptr, "shop.example.com", "https://shop.example.com/login",
                                        &data->Vault(), TAutoSaveServices{});
    return Owning(std::move(form), data);
}

LM_SCREENSHOT("agent_autosave2")
{
    auto* data = new TSaveShotData;
    const auto secure = ParseJSONObject(kSecure);
    auto form =
        std::make_unique<TFrmAutoSave2>(0, secure.get(), "shop.example.com", "https://shop.example.com/login",
                                        &data->Vault(), TAutoSaveServices{});
    // "Old-Pa55" equals the stored password of "Example Shop", and the second call adds the new
    // one under its field name. Together they make the case in which only the password has to be
    // replaced.
    form->SetPassword(NewSecureStringW(u"Old-Pa55"));
    form->SetLastPassword({"new", NewSecureStringW(u"N3w-Pa55")});
    return Owning(std::move(form), data);
}

// The same page and vault as agent_autosave2, but without SetPassword and SetLastPassword, so the
// window shows what the constructor alone makes of them.
LM_SCREENSHOT("agent_autosave2_new")
{
    auto* data = new TSaveShotData;
    const auto secure = ParseJSONObject(kSecure);
    auto form =
        std::make_unique<TFrmAutoSave2>(0, secure.get(), "shop.example.com", "https://shop.example.com/login",
                                        &data->Vault(), TAutoSaveServices{});
    return Owning(std::move(form), data);
}

LM_SCREENSHOT("agent_autosave3")
{
    auto* data = new TSaveShotData;
    auto form = std::make_unique<TFrmAutoSave3>(0, "shop.example.com", "https://shop.example.com/login",
                                                &data->Vault(), TAutoSaveServices{});
    // Only "Example Shop" has this password, so the choice between the two logins of the site is
    // settled.
    form->SelectLoginByPassword(NewSecureStringW(u"Old-Pa55"));
    return Owning(std::move(form), data);
}

// Made from a form as the Internet Explorer helper posts it.
LM_SCREENSHOT("agent_autosave2_fromform")
{
    auto* data = new TSaveShotData;
    TIESaveOffer offer;
    offer.title = QStringLiteral("shop.example.com");
    offer.url = QStringLiteral("https://shop.example.com/login");
    offer.fields = {{QStringLiteral("u"), QStringLiteral("ann"), ftText},
                    {QStringLiteral("p"), QStringLiteral("N3w-Pa55"), ftPassword}};
    // The same value as field "p" above. It matches neither stored login, whose passwords are
    // "Old-Pa55" and "Other-1".
    offer.password = NewSecureStringW(u"N3w-Pa55");
    std::unique_ptr<TFrmAutoSave2> form(CreateSave2FromForm(offer, &data->Vault(), TAutoSaveServices{}));
    return Owning(std::move(form), data);
}

// A save the vault refused: the reason above the buttons, and the password's copy button.
LM_SCREENSHOT("agent_autosave2_failed")
{
    auto* data = new TSaveShotData;
    const auto secure = ParseJSONObject(kSecure);
    auto form =
        std::make_unique<TFrmAutoSave2>(0, secure.get(), "shop.example.com", "https://shop.example.com/login",
                                        &data->Vault(), TAutoSaveServices{});
    form->SetPassword(NewSecureStringW(u"Old-Pa55"));
    // The failure is shown directly, without attempting a save. The path in the text is fixed,
    // because the real temporary folder has a new name on each run and would change the picture.
    form->ShowSaveFailure(
        QStringLiteral(
            "/home/ann/Vaults/Shots.lmvault/default/band_A.js could not be written: Permission denied."),
        NewSecureStringW(u"Old-Pa55"));
    return Owning(std::move(form), data);
}

LM_SCREENSHOT("agent_autosave3_failed")
{
    auto* data = new TSaveShotData;
    auto form = std::make_unique<TFrmAutoSave3>(0, "shop.example.com", "https://shop.example.com/login",
                                                &data->Vault(), TAutoSaveServices{});
    form->SelectLoginByPassword(NewSecureStringW(u"Old-Pa55"));
    // Here the password handed over is the new one, while the login was selected by its old one.
    form->ShowSaveFailure(
        QStringLiteral("/home/ann/Vaults/Shots.lmvault/default/band_A.js could not be written: No space left "
                       "on device."),
        NewSecureStringW(u"N3w-Pa55"));
    return Owning(std::move(form), data);
}
