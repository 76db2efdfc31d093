// Every item editor, made as the main window makes it for New and for Edit, fits the screen it
// opens on: OK, Cancel and the tags stay in the window, and the lowest field scrolls into view
// and takes typing. ctest runs this suite again on a 1024x768 screen.
#include "DiskVaults.h"

#include "ui/fEditBase.h"
#include "ui/fIdentityEdit.h"
#include "ui/fLoginEdit.h"
#include "ui/fLoginNew.h"
#include "ui/fNoteEdit.h"
#include "ui/fPasswordEdit.h"
#include "ui/fPasswordNew.h"
#include "ui/fWalletItemEdit.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uMemo.h"
#include "ui/uTagEditor.h"
#include "vault/uItemFactory.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace lm {
namespace {

using test::TItemVault;
using TMake = std::function<std::unique_ptr<TFrmEditBase>(TKeychain*)>;

// Gives each form class the same factory signature, so the two switches below can return any of
// them. The caller owns the form, which goes away at the end of its scope.
template <typename Form> TMake Make()
{
    return [](TKeychain* keychain) { return std::make_unique<Form>(nullptr, keychain); };
}

// The form for a new item of the kind, as New makes it.
TMake NewFormFor(int kind)
{
    // Logins and passwords have a separate form for new items; notes and identities use the same
    // one for New and Edit.
    switch (kind) {
    case 1:
        return Make<TFrmLoginNew>();
    case 3:
        return Make<TFrmNoteEdit>();
    case 4:
        return Make<TFrmIdentityEdit>();
    case 5:
        return Make<TFrmPasswordNew>();
    // All remaining kinds share the wallet form, which for a new item comes from CreateNew and not
    // from its constructor.
    default:
        return [](TKeychain* keychain) -> std::unique_ptr<TFrmEditBase> {
            return TFrmWalletItemEdit::CreateNew(nullptr, true, keychain);
        };
    }
}

// The form for an existing item of the kind, as Edit makes it.
TMake EditFormFor(int kind)
{
    switch (kind) {
    case 1:
        return Make<TFrmLoginEdit>();
    case 3:
        return Make<TFrmNoteEdit>();
    case 4:
        return Make<TFrmIdentityEdit>();
    case 5:
        return Make<TFrmPasswordEdit>();
    // An existing wallet item needs only the constructor, so the common template serves here too.
    default:
        return Make<TFrmWalletItemEdit>();
    }
}

// The part of the control the window shows: its rectangle clipped by every widget around it.
QRect ShownPart(const QWidget* control)
{
    const QWidget* window = control->window();
    // All rectangles are put in window coordinates before they are intersected; positions relative
    // to different parents could not be compared.
    QRect shown(control->mapTo(window, QPoint(0, 0)), control->size());
    // A scrolled control keeps its full geometry, so each parent has to cut it. A control 20 high
    // at y 90 in a viewport 100 high keeps 10 rows; one scrolled wholly outside ends as an empty
    // rectangle.
    for (const QWidget* w = control->parentWidget(); w && w != window; w = w->parentWidget())
        shown &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    return shown & window->rect();
}

// True when clipping takes nothing away. Visibility and size are tested first, since a hidden
// control still has a geometry and an empty one would have nothing to clip.
bool WhollyShown(const QWidget* control)
{
    return control->isVisible() && !control->size().isEmpty() &&
           ShownPart(control) == QRect(control->mapTo(control->window(), QPoint(0, 0)), control->size());
}

// Sections enough to outgrow any screen, for the editors whose items carry their own.
QByteArray ManySections()
{
    QByteArrayList sections;
    // 14 sections of 3 fields make 42 fields. Section names are numbered through, while field
    // names repeat from section to section.
    for (int s = 0; s < 14; ++s) {
        QByteArrayList fields;
        for (int f = 0; f < 3; ++f)
            fields << QByteArray(R"({"n":"f%1","t":"Field %1","k":"string","v":""})")
                          .replace("%1", QByteArray::number(f));
        const QByteArray name = "s" + QByteArray::number(s);
        // Each raw string ends at the first )" it meets, so the JSON quotes around name and title
        // sit inside the pieces and need no escapes.
        sections << R"({"name":")" + name + R"(","title":"Part )" + QByteArray::number(s) +
                        R"(","fields":[)" + fields.join(',') + "]}";
    }
    return R"({"sections":[)" + sections.join(',') + "]}";
}

// The editable control that lies lowest in the form, folded boxes included.
QWidget* LowestField(TFrmEditBase& form)
{
    QWidget* lowest = nullptr;
    int lowestY = -1;
    for (QWidget* control : form.findChildren<QWidget*>()) {
        if (!qobject_cast<TTntEdit*>(control) && !qobject_cast<TTntMemo*>(control))
            continue;
        // Being scrolled or clipped away does not make a widget invisible to Qt, so fields out of
        // view still count; hidden and disabled ones drop out.
        if (!control->isVisibleTo(&form) || !control->isEnabled())
            continue;
        // A read-only edit can take the focus but not the typing that the caller sends next.
        if (auto* edit = qobject_cast<QLineEdit*>(control); edit && edit->isReadOnly())
            continue;
        const int y = control->mapTo(&form, QPoint(0, 0)).y();
        // Top edges are compared. With >= the later of two fields on one row wins, and
        // form.findChildren decides which that is.
        if (y >= lowestY) {
            lowest = control;
            lowestY = y;
        }
    }
    return lowest;
}

// Any other control gives a null string, so a search for the typed text in it fails instead of
// passing by accident.
QString TextOf(QWidget* control)
{
    if (auto* edit = qobject_cast<TTntEdit*>(control))
        return edit->ReadText();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
        return memo->toPlainText();
    return {};
}

// Shows the form, walks it with Tab, then types into its lowest field, checking the fit before and
// after. A failed ASSERT leaves only this function, so the calling loop still goes on to its next
// form.
void ExpectFitsItsScreen(TFrmEditBase& form)
{
    form.show();
    QApplication::setActiveWindow(&form);
    // Showing and activating take effect through events; handling them first lets the layout,
    // frame and focus settle before anything is measured.
    QCoreApplication::processEvents();
    ASSERT_NE(form.screen(), nullptr);
    const QRect area = form.screen()->availableGeometry();
    // The frame includes the title bar and borders, and the available area leaves out what the
    // desktop reserves, so the whole window is tested and not just its content.
    const QRect frame = form.frameGeometry();
    EXPECT_TRUE(area.contains(frame))
        << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
        << " on " << area.width() << "x" << area.height();
    EXPECT_TRUE(WhollyShown(form.btnOK));
    EXPECT_TRUE(WhollyShown(form.btnCancel));
    // Looked up by object name, and left out of the check for a form that has no tag editor.
    if (auto* tags = form.findChild<TTagEditor*>(QStringLiteral("edtTags"))) {
        EXPECT_TRUE(WhollyShown(tags));
    }

    // Tab from the title to OK: each stop is in view while it has the focus.
    form.edtTitle->setFocus();
    // The limit of 200 ends a Tab order that goes in circles without meeting OK; the check after
    // the loop then reports it.
    for (int i = 0; i < 200 && QApplication::focusWidget() != form.btnOK; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        EXPECT_TRUE(WhollyShown(now)) << now->objectName().toStdString() << " ("
                                      << now->metaObject()->className() << ") is out of view";
    }
    EXPECT_EQ(QApplication::focusWidget(), form.btnOK);

    // The lowest field, even in a folded box, comes into view when focused and takes typing.
    QWidget* lowest = LowestField(form);
    ASSERT_NE(lowest, nullptr);
    // The focus is given directly and not by Tab, so coming into view must not depend on how the
    // box treats Tab.
    lowest->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), lowest);
    EXPECT_TRUE(WhollyShown(lowest)) << lowest->objectName().toStdString() << " stays out of view";
    // The year field gets digits in place of letters. inherits goes by the class name with its
    // namespace, so the test needs no declaration of that type.
    const QString typed =
        lowest->inherits("lm::TYearEdit") ? QStringLiteral("2031") : QStringLiteral("typed");
    QTest::keyClicks(lowest, typed);
    EXPECT_TRUE(TextOf(lowest).contains(typed)) << lowest->metaObject()->className();
    // Typing may make a field grow, so the window and the OK button are checked once more.
    EXPECT_TRUE(area.contains(form.frameGeometry()));
    EXPECT_TRUE(WhollyShown(form.btnOK));
}

TEST(EditorScreen, EveryNewItemFormFitsTheScreenAndScrollsToItsLowestField)
{
    // Declared before the vault, so it is destroyed after it and the vault's data folder outlasts
    // the vault.
    test::TPrivateDataHome data;
    TItemVault<test::LmVaultOnDisk> vault;
    for (int kind = 1; kind <= 26; ++kind) {
        // Kind 9 is left out, and kinds for which the factory has no item are passed over below.
        // The loop therefore covers the kinds from 1 to 26 that can be created here.
        if (kind == 9)
            continue;
        // Adds the kind to any failure message, including those from within ExpectFitsItsScreen.
        SCOPED_TRACE(kind);
        std::unique_ptr<TLmItemFactory> factory =
            kind == 1 ? std::make_unique<TLmLoginFactory>(&vault.Vault(), QByteArray(), u"", u"Title")
                      : std::make_unique<TLmItemFactory>(&vault.Vault(), QByteArray(), u"", u"Title", kind);
        if (!factory->Item())
            continue;
        // Declared after the factory, so the form goes first and the item it has loaded is still
        // there at that point.
        const std::unique_ptr<TFrmEditBase> form = NewFormFor(kind)(&vault.Vault());
        form->LoadItem(factory->Item());
        ExpectFitsItsScreen(*form);
    }
}

TEST(EditorScreen, EveryEditFormFitsTheScreenAndScrollsToItsLowestField)
{
    test::TPrivateDataHome data;
    TItemVault<test::LmVaultOnDisk> vault;
    const QByteArray many = ManySections();
    struct Case
    {
        const char* name;
        int kind;
        // A null value means the item has to be made through the new-item form; anything else,
        // even "{}", is stored directly as the item's details.
        QByteArray details;
    };
    const Case cases[] = {
        {"login with sections", 1, many},
        {"note with sections", 3, many},
        {"identity", 4, "{}"},
        {"password", 5, "{}"},
        {"card", 2, {}},
        {"software licence", 6, {}},
        {"server", 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray uuid;
        if (c.details.isNull()) {
            // A wallet item saved through the form for new items carries its kind's sections.
            TLmItemFactory factory(&vault.Vault(), {}, u"", u"Title", c.kind);
            ASSERT_NE(factory.Item(), nullptr);
            // Taken now, because the factory ends with this block and the item is later opened
            // again by its id.
            uuid = factory.Item()->GetUUID();
            const std::unique_ptr<TFrmEditBase> made = NewFormFor(c.kind)(&vault.Vault());
            made->LoadItem(factory.Item());
            // Only fields with values are stored.
            for (QWidget* control : made->ValueControls())
                if (auto* edit = qobject_cast<TTntEdit*>(control))
                    edit->WriteText(control->inherits("lm::TYearEdit") ? QStringLiteral("2030")
                                                                       : QStringLiteral("value"));
            // SaveItem carries the form's values into the item and Commit stores the item, so the
            // order matters: the other way round, the values would miss the commit.
            made->SaveItem();
            ASSERT_TRUE(factory.Commit());
        } else {
            uuid = vault.AddItem(c.kind, c.details);
        }
        // Opened afresh from the vault, so the edit form loads what was stored and not the object
        // that was just filled in.
        const std::unique_ptr<TLmItem> item = vault.Open(uuid);
        ASSERT_NE(item, nullptr);
        const std::unique_ptr<TFrmEditBase> form = EditFormFor(c.kind)(&vault.Vault());
        form->LoadItem(item.get());
        ExpectFitsItsScreen(*form);
    }
}

TEST(EditorScreen, ALicenceKeyThatGrowsScrollsInsteadOfPushingTheFormOffTheScreen)
{
    test::TPrivateDataHome data;
    TItemVault<test::LmVaultOnDisk> vault;
    // Kind 6 is the software licence, as in the table of the test above.
    TLmItemFactory factory(&vault.Vault(), QByteArray(), u"", u"Title", 6);
    ASSERT_NE(factory.Item(), nullptr);
    const std::unique_ptr<TFrmEditBase> form = NewFormFor(6)(&vault.Vault());
    form->LoadItem(factory.Item());
    form->show();
    QApplication::setActiveWindow(form.get());
    QCoreApplication::processEvents();
    TGrowMemo* key = nullptr;
    // Takes the first growing memo. The pointer is assigned on every pass, so without a match it
    // ends null and the assertion below stops the test.
    for (QWidget* control : form->ValueControls())
        if ((key = qobject_cast<TGrowMemo*>(control)))
            break;
    ASSERT_NE(key, nullptr);
    key->setFocus(Qt::OtherFocusReason);
    const int before = key->height();
    for (int line = 0; line < 40; ++line) {
        QTest::keyClicks(key, QStringLiteral("QX7R-2KLM"));
        QTest::keyClick(key, Qt::Key_Return);
    }
    QTest::keyClicks(key, QStringLiteral("END"));
    QCoreApplication::processEvents();

    // Forty added lines must give more than 20 lines of height. Asking for half leaves room for
    // spacing and for a memo that starts taller than one line.
    EXPECT_GT(key->height(), before + 20 * key->LineHeight()) << "the key grows with its lines";
    EXPECT_TRUE(form->screen()->availableGeometry().contains(form->frameGeometry()));
    EXPECT_TRUE(WhollyShown(form->btnOK));
    EXPECT_TRUE(WhollyShown(form->findChild<TTagEditor*>(QStringLiteral("edtTags"))));
    EXPECT_GT(form->SectionsOverflow(), 0) << "the sections scroll";
    // The boxes below moved down with the key's box, and the line typed last is in view.
    const QList<QGroupBox*> boxes = form->SectionBoxes();
    // Each box is compared with the one before it, hence the start at 1. bottom() is the last row
    // inside a box, so boxes that touch still pass and any overlap fails.
    for (qsizetype i = 1; i < boxes.size(); ++i)
        EXPECT_GT(boxes[i]->y(), boxes[i - 1]->geometry().bottom()) << i;
    // The cursor rectangle is relative to the memo's viewport and the visible area to the scroll
    // box's, so both are mapped to the form before the comparison.
    const QRect cursor(key->viewport()->mapTo(form.get(), key->cursorRect().topLeft()),
                       key->cursorRect().size());
    const QRect view(form->sbSections->viewport()->mapTo(form.get(), QPoint(0, 0)),
                     form->sbSections->viewport()->size());
    EXPECT_TRUE(view.contains(cursor)) << cursor.y() << " outside " << view.y() << "+" << view.height();
    EXPECT_TRUE(key->toPlainText().endsWith(u"END"));
}

} // namespace
} // namespace lm
