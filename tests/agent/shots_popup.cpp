// The search popup with a login's detail submenu open, and the search window with a result
// selected, for lmshots_agent.
#include "agent/app/fSearch.h"
#include "agent/app/uPopup4.h"
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "tests/ui/ShotRegistry.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat4.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>

namespace {

using namespace lm;

// Lets TKeychainFormat4 write into a folder before there is a vault to open: only the inherited
// path is set, and Open is not called.
class TShotHost : public TKeychain
{
  public:
    explicit TShotHost(const QString& path) { m_path = path; }
};

// A small vault for a shot (logins for one site, a card, an identity) and a popup over it, owned
// by the shot's window so that both go before the application does.
class TShotData : public QObject
{
  public:
    // The window may be null, as in agent_search, where the form needs the popup and vault first;
    // setParent must then follow.
    explicit TShotData(QObject* window) : QObject(window) { MakeVault(); }
    TKeychain& Vault() { return vault; }
    TLmPopup4& Popup() { return popup; }

  private:
    void MakeVault();

    QTemporaryDir dir;
    TKeychain vault;
    // Declared last and so destroyed first, while the vault its callback points to still exists.
    // The callback ignores its argument and answers with the one vault.
    TLmPopup4 popup{false, [this](bool) { return &vault; }};
};

void TShotData::MakeVault()
{
    const QString folder = dir.path() + QStringLiteral("/Shots.lmvault");
    QDir().mkpath(folder + QStringLiteral("/default"));
    QFile::copy(TKeychainFormat4::TemplateProfilePath(), folder + QStringLiteral("/default/profile.js"));
    const ISecureStringW password = NewSecureStringW(QStringView(u"shots"));
    TShotHost host(folder);
    TKeychainFormat4 format(&host);
    format.CreateVault(folder, password);
    // On failure the vault stays empty and unopened, and the shots carry on with it.
    if (!format.Unlock(password))
        return;
    const auto add = [&](int kind, const char* title, const char* urls, const QByteArray& details,
                         qint64 fave) {
        const QByteArray uuid = NewUUID().toLatin1().toUpper();
        if (format.CreateItem(TLmNewItem{.Kind = kind,
                                         .Uuid = uuid,
                                         .Created = 100,
                                         .Updated = 200,
                                         .FaveIndex = fave,
                                         .Title = QString::fromUtf8(title),
                                         .Urls = QString::fromUtf8(urls),
                                         .Details = NewSecureStringA(details)}))
            (void)format.CommitItem(uuid);
    };
    // User and password are pasted into the JSON as they are, so they must not contain quotes or
    // backslashes.
    const auto login = [](const char* user, const char* pw) {
        return QByteArray(R"({"fields":[{"designation":"username","name":"u","value":")") + user +
               R"("},{"designation":"password","name":"p","value":")" + pw +
               R"("}],"notesPlain":"Work account"})";
    };
    // Two addresses in one string, separated by a line break. The first shares its host with the
    // page that agent_popup_details asks about.
    add(1, "Example Mail", "https://mail.example.com/login\nhttps://m.example.com/",
        login("ann.lee", "Tr0ub4dor&3"), 0);
    add(1, "Example Shop", "https://shop.example.com/", login("ann@example.com", "correct horse"), 1000);
    add(1, "Example Forum", "http://forum.example.com/", login("annlee", "hunter2"), 0);
    // Two titles begin with "Banana", so the search for "banana" in agent_search has more than one
    // login to list.
    add(1, "Banana Bank", "https://banana-bank.com/", login("ann", "s3cret"), 0);
    add(1, "Banana Republic", "https://bananarepublic.com/", login("ann.l", "pw"), 0);
    add(2, "Visa", "",
        R"({"sections":[{"name":"","fields":[{"n":"ccnum","k":"string","v":"4111 1111 1111 1111"},)"
        R"({"n":"cardholder","k":"string","v":"Ann Lee"}]}]})",
        0);
    add(4, "Ann at home", "", "{}", 0);
    // The member vault is opened only after all items are committed, so it reads a complete
    // folder.
    vault.Open(folder);
    (void)vault.Unlock(password);
}

} // namespace

LM_SCREENSHOT("agent_popup_details")
{
    // Both settings are written before the popup's model is built, and they are not put back
    // afterwards.
    WriteSettingBool(siConcealPasswords, true);
    WriteSettingInteger(siProtocolMatching, 1);
    auto label = std::make_unique<QLabel>();
    auto* data = new TShotData(label.get());
    TLmPopup4& popup = data->Popup();
    // The page uses http while the stored login uses https on the same host, mail.example.com. The
    // model is built before the menu is rebuilt from it.
    popup.Model().Build(&data->Vault(),
                        TPopupPage{QStringLiteral("http://mail.example.com/"), 0, true, 3, false},
                        kUnlimitedMatches);
    TLmPopupMenu& menu = popup.EnsureMenu();
    menu.Rebuild();
    // popup() returns at once, unlike exec(). Handling the pending events lets the menu be shown
    // and laid out before its size and action positions are read.
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    QAction* login = nullptr;
    for (QAction* action : menu.actions())
        if (action->text() == QStringLiteral("Example Mail"))
            login = action;
    // If the login or its submenu is not found, these stay a null image and the point 0,0, and the
    // sheet then shows the main menu alone.
    QImage details;
    QPoint at;
    if (login && menu.OpenDetails(&menu, login)) {
        QApplication::processEvents();
        // The actions are searched again after OpenDetails, this time for one that carries a
        // submenu.
        for (QAction* action : menu.actions())
            if (action->menu() && action->text() == QStringLiteral("Example Mail")) {
                // The submenu overlaps the menu by 4 pixels: beside a menu 300 wide it starts at x
                // = 296, level with its action.
                action->menu()->popup(QPoint(menu.width() - 4, menu.actionGeometry(action).top()));
                QApplication::processEvents();
                details = action->menu()->grab().toImage();
                at = QPoint(menu.width() - 4, menu.actionGeometry(action).top());
            }
    }
    const QImage main = menu.grab().toImage();
    // The sheet covers both pictures. With a menu of 300x200 and a submenu of 250x180 at 296,40 it
    // becomes 546x220.
    QImage sheet(QSize(std::max(main.width(), at.x() + details.width()),
                       std::max(main.height(), at.y() + details.height())),
                 QImage::Format_ARGB32);
    sheet.fill(QColor(236, 240, 244));
    {
        // The block ends the painter before the sheet is turned into a pixmap, so painting is
        // finished by then.
        QPainter painter(&sheet);
        painter.drawImage(0, 0, main);
        painter.drawImage(at, details);
    }
    menu.close();
    label->setPixmap(QPixmap::fromImage(sheet));
    label->setFixedSize(sheet.size());
    label->setContentsMargins(0, 0, 0, 0);
    return label;
}

LM_SCREENSHOT("agent_search", QSize(402, 288))
{
    // Created without a parent because the form's constructor already takes the popup and the
    // vault. Once adopted, the data is deleted after the form's own destructor has run.
    auto* data = new TShotData(nullptr);
    auto form = std::make_unique<TFrmSearch>(data->Popup(), &data->Vault());
    data->setParent(form.get());
    form->SetSearchText(QStringLiteral("banana"));
    // The timer handlers are called by hand, search before details, so the result is there without
    // waiting for the timers.
    form->tmrSearchTimer();
    form->tmrDetailsTimer();
    return form;
}
