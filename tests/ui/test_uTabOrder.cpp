// Tab through every item editor as the main window makes it: the stops follow the fields from
// top to bottom, each one a control the user can see, then OK and Cancel.
#include "DiskVaults.h"

#include "ui/fEditBase.h"
#include "ui/fIdentityEdit.h"
#include "ui/fLoginEdit.h"
#include "ui/fLoginNew.h"
#include "ui/fNoteEdit.h"
#include "ui/fPasswordEdit.h"
#include "ui/fPasswordNew.h"
#include "ui/fWalletItemEdit.h"
#include "ui/uEdit.h"
#include "vault/uItemFactory.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace lm {
namespace {

using test::TItemVault;

// Gives a maker for one form class, so that a table can hold classes as plain values. The maker
// returns a form without a parent, which the caller must delete.
template <typename Form> std::function<TFrmEditBase*(TKeychain*)> Make()
{
    return [](TKeychain* keychain) { return new Form(nullptr, keychain); };
}

// The focused controls from the title on, Tab after Tab, until the focus comes back.
QList<QWidget*> WalkTabs(TFrmEditBase& form)
{
    // The walk starts at whatever has the focus, so the caller first makes sure that this is the
    // title.
    QList<QWidget*> stops{QApplication::focusWidget()};
    // The limit ends the walk when Tab is caught in a loop that leaves out the first stop; the
    // check after the loop then fails.
    for (int i = 0; i < 100; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        // A lost focus must end the loop here, as the next key press would have no widget to go
        // to. The first stop is not added a second time.
        if (!now || now == stops.first())
            break;
        // A stop is a control the user sees while it has the focus.
        EXPECT_TRUE(now->isVisible() && !now->size().isEmpty() && !qobject_cast<QScrollArea*>(now))
            << now->objectName().toStdString();
        stops << now;
    }
    EXPECT_EQ(QApplication::focusWidget(), form.edtTitle) << "Tab comes round to the title";
    return stops;
}

QStringList Names(const QList<QWidget*>& stops)
{
    QStringList names;
    for (QWidget* stop : stops)
        names << stop->objectName();
    return names;
}

TEST(TabOrder, EveryEditorGoesDownItsFieldsThenToOkAndCancel)
{
    // Declared before the vault, so it is destroyed after it.
    test::TPrivateDataHome data;
    TItemVault<test::LmVaultOnDisk> vault;
    struct Case
    {
        const char* name;
        int kind;
        std::function<TFrmEditBase*(TKeychain*)> make;
        QStringList first;   // the stops that must open the walk
        QString backUp = {}; // a stop that comes after the fields although it stands higher
    };
    const Case cases[] = {
        {"new login",
         1,
         Make<TFrmLoginNew>(),
         {"edtTitle", "edtUserName", "edtPassword", "edtLocation", "edtNotes", "btnUsername", "btnPassword",
          "btnGenerate"},
         "btnUsername"},
        {"login", 1, Make<TFrmLoginEdit>(), {"edtTitle", "LB", "btnAddURL", "edtNote"}},
        {"note", 3, Make<TFrmNoteEdit>(), {"edtTitle", "edtNote", "edtTag"}},
        {"identity", 4, Make<TFrmIdentityEdit>(), {"edtTitle", "edtNote", "edtTag", "edtFirstName"}},
        {"new password", 5, Make<TFrmPasswordNew>(), {"edtTitle", "edtLocation", "edtPassword"}},
        {"password", 5, Make<TFrmPasswordEdit>(), {"edtTitle", "edtLocation", "edtPassword", "btnReveal"}},
        {"card", 2, Make<TFrmWalletItemEdit>(), {"edtTitle", "edtNote", "edtTag", "chkDisplay"}},
        {"software", 6, Make<TFrmWalletItemEdit>(), {"edtTitle", "btnSelectThumb", "edtNote", "edtTag"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kind 1 goes through the login factory, the other kinds through the general one, which
        // takes the kind as an argument.
        std::unique_ptr<TLmItemFactory> factory =
            c.kind == 1
                ? std::make_unique<TLmLoginFactory>(&vault.Vault(), QByteArray(), u"", u"Title")
                : std::make_unique<TLmItemFactory>(&vault.Vault(), QByteArray(), u"", u"Title", c.kind);
        // Takes ownership of the new form. Being declared after the factory, the form is destroyed
        // before the factory whose item it has loaded.
        std::unique_ptr<TFrmEditBase> form(c.make(&vault.Vault()));
        form->LoadItem(factory->Item());
        form->show();
        QApplication::setActiveWindow(form.get());
        // WalkTabs starts from the focused control, so with a wrong start its results would mean
        // nothing; a failure here ends the whole test.
        ASSERT_EQ(QApplication::focusWidget(), form->edtTitle);
        const QList<QWidget*> stops = WalkTabs(*form);
        const QStringList names = Names(stops);
        // The 2 makes room for OK and Cancel, so that the opening stops and the last two cannot
        // overlap in the checks below. The note editor, with 3 opening stops, needs at least 5.
        ASSERT_GE(names.size(), c.first.size() + 2) << names.join(u' ').toStdString();
        EXPECT_EQ(names.mid(0, c.first.size()), c.first) << names.join(u' ').toStdString();
        EXPECT_EQ(names.mid(names.size() - 2), (QStringList{"btnOK", "btnCancel"}))
            << names.join(u' ').toStdString();
        // The stops of one box go down its rows.
        for (qsizetype i = 0; i < stops.size(); ++i) {
            QWidget* stop = stops[i];
            // Positions are relative to the parent, so stops with different parents cannot be
            // compared. The last two stops were checked above, and backUp is the one allowed to
            // jump upwards.
            if (i == 0 || stops[i - 1]->parentWidget() != stop->parentWidget() || i >= stops.size() - 2 ||
                stop->objectName() == c.backUp)
                continue;
            const QWidget* before = stops[i - 1];
            // Tops within 10 pixels count as one row, where the next stop must lie further right.
            // After a stop at y 40, one at 51 passes at any x, one at 45 passes if it is further
            // right, and one at 29 fails.
            EXPECT_TRUE(stop->y() > before->y() + 10 ||
                        (std::abs(stop->y() - before->y()) <= 10 && stop->x() > before->x()))
                << before->objectName().toStdString() << " then " << stop->objectName().toStdString();
        }
    }
}

TEST(TabOrder, TitleTabUserNameTypesTheUserName)
{
    test::TPrivateDataHome data;
    TItemVault<test::LmVaultOnDisk> vault;
    TLmLoginFactory factory(&vault.Vault(), QByteArray(), u"", u"");
    TFrmLoginNew form(nullptr, &vault.Vault());
    form.LoadItem(factory.Item());
    form.show();
    QApplication::setActiveWindow(&form);
    // Keys go to whatever has the focus, not to a named field, so a wrong stop shows up as text in
    // the wrong place. The blanks typed below matter too: on a focused button a blank would be a
    // click.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Shop"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("alice smith"));
    EXPECT_EQ(form.edtTitle->ReadText(), u"Shop");
    auto* user = form.findChild<TTntEdit*>(QStringLiteral("edtUserName"));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->ReadText(), u"alice smith");
    EXPECT_TRUE(form.isVisible()) << "no key pressed OK";
    // On down the fields: what is typed after each Tab lands in the next field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed pass"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("https://shop.example"));
    EXPECT_EQ(form.findChild<TTntEdit*>(QStringLiteral("edtPassword"))->ReadText(), u"typed pass");
    EXPECT_EQ(form.findChild<TTntEdit*>(QStringLiteral("edtLocation"))->ReadText(), u"https://shop.example");
}

} // namespace
} // namespace lm
