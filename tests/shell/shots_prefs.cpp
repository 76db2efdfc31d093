// The Preferences window on each of its nine pages, the browser profile picker, the
// move-to-Dropbox question with a long vault name and the domain-equivalence editor.
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "shell/fChromeUsers.h"
#include "shell/fDomains.h"
#include "shell/fMoveToDropbox.h"
#include "shell/fPreferences.h"
#include "tests/ui/ShotRegistry.h"
#include "vault/uKeychain.h"

#include <iterator>

namespace {

// Two browsers, so that the General page shows its radio buttons.
class TShotServices : public lm::TNullShellIntegration
{
  public:
    // Each entry is a display name and a program path joined by an equals sign.
    bool ListInstalledBrowsers(QStringList& list) override
    {
        list = {QStringLiteral("Mozilla Firefox=/usr/bin/firefox"),
                QStringLiteral("Google Chrome=/usr/bin/chrome")};
        return true;
    }
    QString GetDefaultBrowserPath() override { return QStringLiteral("/usr/bin/firefox"); }
    bool IsFirefoxInstalled(int) override { return true; }
    QString GetFirefoxVersion() override { return QStringLiteral("115.6.0"); }
    // Only generation 4 has the add-on, while the two neighbouring Firefox answers ignore their
    // number, so the page can show one generation with the add-on and others without it.
    bool IsFirefoxAddonInstalled(int generation) override { return generation == 4; }
    QString GetFirefoxAddonVersion(int) override { return QStringLiteral("4.7.1"); }
};

lm::TKeychain& ShotVault()
{
    // A static vault outlives the windows that are built on it, as these are returned to the
    // caller and shown after PreferencesPage has ended.
    static lm::TKeychain vault;
    return vault;
}

std::unique_ptr<QWidget> PreferencesPage(int page)
{
    // The services and settings are put in place when the first page is built, not when the shots
    // are registered, and the later pages reuse them.
    static bool installed = false;
    if (!installed) {
        lm::SetShellIntegration(std::make_unique<TShotServices>());
        lm::WriteSettingString(lm::siLocation, QStringLiteral("/home/user/Documents/Personal.lmvault"));
        lm::WriteSettingInteger(lm::siDoubleClick, 1);
        lm::WriteSettingInteger(lm::siBackupGrowth, 25);
        lm::WriteSettingInteger(lm::siProxy, 2);
        lm::WriteSettingString(lm::siProxyHost, QStringLiteral("proxy.example"));
        lm::SaveIgnoreList({QStringLiteral("google.com"), QStringLiteral("bank.example")});
        lm::WriteSettingBool(lm::siAutoSave, true);
        installed = true;
    }
    auto window = std::make_unique<lm::TFrmPreferences>(nullptr, ShotVault());
    // The settings must have been written by now, since this call brings them into the window.
    window->LoadSettings();
    window->SelectPage(page);
    return window;
}

} // namespace

// One shot per page, in the window's page order.
static const bool g_preferencesPages = [] {
    // The position in this list is the number given to SelectPage, so the order must follow the
    // window's pages. Index 2, for example, makes the shot preferences-2-backup.
    const char* const pages[] = {"general",  "security", "backup",  "browsers", "logins",
                                 "autosave", "updates",  "network", "warnings"};
    // This loop runs during static initialisation, before main, so it only stores functions; a
    // window is built when its shot is taken. Each function copies `page`, because the loop
    // variable is gone by then.
    for (int page = 0; page < int(std::size(pages)); ++page)
        lm::shots::Shots().push_back(
            {QStringLiteral("preferences-%1-%2").arg(page).arg(QLatin1String(pages[page])),
             [page] { return PreferencesPage(page); },
             {}});
    // The value only gives the static variable something to hold; the registration is the purpose.
    return true;
}();

LM_SCREENSHOT("chromeusers-profiles")
{
    auto picker = std::make_unique<lm::TFrmChromeUsers>(nullptr, false);
    picker->SetProfiles({{QStringLiteral("Default"), QStringLiteral("Anna"), 0},
                         {QStringLiteral("Profile 1"), QStringLiteral("Work"), 1},
                         {QStringLiteral("Profile 2"), QStringLiteral("Kids"), 0}},
                        false);
    return picker;
}

LM_SCREENSHOT("movetodropbox-long-name")
{
    auto dialog = std::make_unique<lm::TFrmMoveToDropbox>();
    // The new name is the old one with a 2 added before the extension, so 2026 turns into 20262,
    // and the folder differs too.
    dialog->SetNames(
        QStringLiteral("/home/user/Documents/Family and Household Accounts 2026.tervakeychain"),
        QStringLiteral("/home/user/Dropbox/Apps/Lockmere/Family and Household Accounts 20262.tervakeychain"));
    return dialog;
}

LM_SCREENSHOT("domains-editor")
{
    auto editor = std::make_unique<lm::TFrmDomains>();
    // Two groups are loaded, one of three domains and one with a single domain.
    editor->LoadDomains(*lm::ParseJSONObject(
        R"({"values":[["bank.example","bank-online.example","mybank.example"],["shop.example"]]})"));
    return editor;
}
