// Items made every way a user meets them (the editor, File > Import of an interchange file and
// of a CSV file, another program's vault object or its item file) edited twice in the real main window, over
// a real vault of each format: each time the editor offers every field of the item's kind, and the vault's
// files, read by an independent reader, hold every one with the values typed.
#include "foundation/uConstants.h"
#include "foundation/uRandom.h"
#include "shell/uMainPanes.h"
#include "tests/integration/AutoLockWindow.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/shell/VaultFileReader.h"
#include "tests/support/TestSupport.h"
#include "ui/uControlBuilder.h"
#include "vault/uCategories.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uKeychainFormat.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace lm {
namespace {

using test::TModalDriver;

// OtherWriter: another program's vault object; ForeignFile: an item file another program wrote
// alone (the independent tervakeychain writer), without the index row this program would add.
enum class TMade { Editor, Interchange, Csv, OtherWriter, ForeignFile };

// The title is the key by which an item is found again, in the window's list and in the files, so
// each case needs its own. It is also pasted unescaped into JSON and CSV text and typed as key
// strokes, so keep it to plain characters without double quotes or backslashes.
struct TCase
{
    TMade Made;
    // Used in several forms: compared with the data of the New menu's entries, turned into a type
    // name for the written files, and given to the item factory and the template lookup.
    int Kind;
    const char* Title;
};

// clang-format off
const TCase kCases[] = {
    {TMade::Editor,      2,  "Card from the editor"},
    {TMade::Editor,      23, "Passport from the editor"},
    {TMade::Interchange, 2,  "Card from an import"},
    {TMade::Interchange, 23, "Passport from an import"},
    {TMade::Interchange, 6,  "Licence from an import"},
    {TMade::Csv,         1,  "Login from a CSV file"},
    {TMade::OtherWriter, 2,  "Card from another program"},
    {TMade::OtherWriter, 7,  "Account from another program"},
    {TMade::ForeignFile, 2,  "Card from another writer's file"},
    {TMade::ForeignFile, 23, "Passport from another writer's file"},
};
// clang-format on

// The captions of the editor's fields, without their colons, in the editor's order.
QStringList FieldCaptions(QWidget& form)
{
    QStringList captions;
    for (TLmCtrlLabel* label : form.findChildren<TLmCtrlLabel*>()) {
        // A tooltip, when there is one, takes precedence over the label's text. Trailing colons
        // go, because the result is compared with the template's titles, which are listed without
        // this trimming: "Number:" becomes "Number".
        QString caption = label->toolTip().isEmpty() ? label->text() : label->toolTip();
        while (caption.endsWith(u':'))
            caption.chop(1);
        captions << caption;
    }
    return captions;
}

// The plain one-line boxes of the editor's fields by their captions, in the editor's order.
QList<std::pair<QString, QLineEdit*>> PlainFieldEdits(QWidget& form)
{
    QList<std::pair<QString, QLineEdit*>> edits;
    for (TLmCtrlLabel* label : form.findChildren<TLmCtrlLabel*>()) {
        // The label's buddy is the control it belongs to. A label without one, or with a control
        // that is not a line edit, gives null and is passed over.
        auto* edit = qobject_cast<QLineEdit*>(label->buddy());
        // Leaves just boxes a test can type into and read back as text: hidden, read-only and
        // masked ones are skipped, and so are those carrying the lmFieldRole property. The list
        // can therefore be shorter than FieldCaptions().
        if (!edit || !edit->isVisible() || edit->isReadOnly() || edit->echoMode() != QLineEdit::Normal ||
            edit->property("lmFieldRole").isValid())
            continue;
        // Trimmed in the same way as in FieldCaptions(), so that a typed value is filed under the
        // title the stored field bears.
        QString caption = label->toolTip().isEmpty() ? label->text() : label->toolTip();
        while (caption.endsWith(u':'))
            caption.chop(1);
        edits.push_back({caption, edit});
    }
    return edits;
}

// Holds one vault per format, into which all cases are put together. The helpers use ASSERT, which
// leaves only the helper itself, so the test wraps its calls to those that create items in
// ASSERT_NO_FATAL_FAILURE.
class ItemFieldsRoad : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        m_window = std::make_unique<test::TAutoLockWindow>(false, false, false, QLatin1String(GetParam()));
        ASSERT_TRUE(m_window->Made);
        ASSERT_TRUE(m_window->Unlock());
        // Kept because the independent reader, the second vault object and the Python script all
        // work on the folder directly, past the window.
        m_folder = Main().Vault().Path();
    }
    // Closes the window while m_files still exists. By the order of the members alone, the
    // temporary folder would be destroyed first.
    void TearDown() override { m_window.reset(); }

    TFrmLmMain& Main() { return *m_window->Main; }

    void MakeInEditor(const TCase& c)
    {
        QAction* entry = nullptr;
        for (const char* name : {"mnuNewWallet", "mnuNewAccount"}) {
            auto* sub = Main().pmNew->findChild<QMenu*>(QLatin1String(name));
            ASSERT_NE(sub, nullptr) << name;
            // The menu is not opened on screen here, so the signal is sent by hand to run whatever
            // prepares its entries before they are read.
            emit sub->aboutToShow();
            for (QAction* a : sub->actions())
                if (a->data().isValid() && a->data().toInt() == c.Kind)
                    entry = a;
        }
        // Reached after both submenus have been searched, so it fails only when neither offers the
        // kind.
        ASSERT_NE(entry, nullptr) << c.Kind;
        TModalDriver driver({{QStringLiteral("FrmWalletItemEdit"), [&](QWidget& form) {
                                  auto* title = form.findChild<QLineEdit*>(QStringLiteral("edtTitle"));
                                  // With the present text selected, typing replaces it instead of
                                  // adding to it.
                                  title->selectAll();
                                  QTest::keyClicks(title, QLatin1String(c.Title));
                                  test::ClickButton(form, "btnOK");
                              }}});
        entry->trigger();
        ASSERT_TRUE(driver.Done()) << c.Title;
    }

    void Import(const QString& file, bool csv)
    {
        // Capturing by reference is enough, because the dialogs are answered during trigger()
        // below, while `file` is still in scope.
        std::vector<TModalDriver::TStep> steps = {{QStringLiteral("QFileDialog"), [&](QWidget& w) {
                                                       auto* name = w.findChild<QLineEdit*>(
                                                           QStringLiteral("fileNameEdit"));
                                                       ASSERT_NE(name, nullptr);
                                                       name->setText(file);
                                                       QTest::keyClick(name, Qt::Key_Return);
                                                   }}};
        // Only the CSV file needs its columns mapped; an interchange file goes straight from the
        // file dialog to the question on records.
        if (csv)
            steps.push_back(
                {QStringLiteral("FrmColumns"), [](QWidget& w) {
                     const char* lists[] = {"cboTitle", "cboUserName", "cboPassword", "cboLocation",
                                            "cboDescription"};
                     // Column 0 goes to the title, 1 to the user name and so on, the order in
                     // which ImportCsv() writes them.
                     for (int column = 0; column < 5; ++column)
                         w.findChild<QComboBox*>(QString::fromLatin1(lists[column]))->setCurrentIndex(column);
                     w.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
                 }});
        // Yes to All lets one step serve a file of several items, such as the three that
        // ImportInterchange() writes. GetParam() is static, so the lambda needs no `this`.
        steps.push_back({QStringLiteral("MsgImportQuestion"), [csv](QWidget& w) {
                             test::SaveShot(w, QStringLiteral("import-question-%1-%2")
                                                   .arg(csv ? "csv" : "lmif", QLatin1String(GetParam() + 1)));
                             static_cast<QMessageBox&>(w).button(QMessageBox::YesToAll)->click();
                         }});
        // Only closes the closing message. What was imported is judged later from the vault's
        // files.
        steps.push_back({QStringLiteral("QMessageBox"),
                         [](QWidget& w) { static_cast<QMessageBox&>(w).button(QMessageBox::Ok)->click(); }});
        TModalDriver driver(std::move(steps), 60000);
        Main().Action(QStringLiteral("actImport"))->trigger();
        ASSERT_TRUE(driver.Done()) << file.toStdString();
    }

    void ImportInterchange(const std::vector<const TCase*>& cases)
    {
        const QString file = m_files.filePath(QStringLiteral("items.lmif"));
        QByteArray text;
        // Each item is one line of JSON followed by a separator line. secureContents is empty on
        // purpose: the file supplies no fields, so every field found later was supplied by the
        // program.
        for (const TCase* c : cases)
            text += QByteArray(R"({"uuid":")") + NewUUID().toLatin1() + R"(","typeName":")" +
                    CategoryToTypeName(c->Kind).toLatin1() + R"(","title":")" + c->Title +
                    R"(","createdAt":1262304000,"updatedAt":1262304000,"secureContents":{}})" +
                    "\n***5642bee8-a5ff-11dc-8314-0800200c9a66***\n";
        test::WriteAll(file, text);
        Import(file, false);
    }

    void ImportCsv(const TCase& c)
    {
        const QString file = m_files.filePath(QStringLiteral("logins.csv"));
        // The five values match the five column boxes in order. The user name, the password and
        // the note "from the file" are checked again after the edits at the end of the test.
        test::WriteAll(
            file, QByteArray("Name,Login,Secret,Web site,Comments\r\n\"") + c.Title +
                      "\",\"sam@example.com\",\"s3cret\",\"https://csv.example/\",\"from the file\"\r\n");
        Import(file, true);
    }

    // As another program adds it: its own vault object, an item with nothing in it.
    void WriteFromOtherProgram(const TCase& c)
    {
        // A second vault object on the same folder, opened while the window still has it unlocked.
        // The window's own object takes no part in this write, which is why the test locks and
        // unlocks it before looking for the item.
        TKeychain other;
        other.SetLockSound(nullptr);
        other.SetAgentLink(nullptr);
        other.Open(m_folder);
        ASSERT_TRUE(other.Unlock(NewSecureStringW(test::TAutoLockWindow::Password)));
        // Only the title and kind are given, so fields missing from the stored item have to appear
        // when it is edited.
        TLmItemFactory item(&other, {}, u"", QString::fromLatin1(c.Title), c.Kind);
        ASSERT_NE(item.Item(), nullptr);
        ASSERT_TRUE(item.Commit());
        other.Lock(lcVault);
    }

    void WriteForeignFile(const TCase& c)
    {
        QByteArray err;
        // The password is passed as the hex digits of its UTF-8 bytes, which keeps the argument
        // plain ASCII whatever it contains. The "{}" is the item's content: no fields at all.
        const int code = test::RunPython(
            {test::ScriptPath(QStringLiteral("tervakeychain.py")), QStringLiteral("write-item"), m_folder,
             QString::fromLatin1(test::TAutoLockWindow::Password.toUtf8().toHex()), NewUUID(),
             QString::fromLatin1(c.Title), QStringLiteral("{}"), CategoryToTypeName(c.Kind)},
            {}, nullptr, &err);
        // The script's error output is shown on failure, as the exit code alone would not tell the
        // reason.
        ASSERT_EQ(code, 0) << err.toStdString();
    }
    bool Writes(const TCase& c) const
    {
        // The script writes only the tervakeychain format, so its two cases are left out for
        // .lmvault. The test asks this both when making and when checking items: 8 of the 10 cases
        // run for .lmvault, and all 10 for .tervakeychain.
        return c.Made != TMade::ForeignFile || !m_folder.endsWith(QLatin1String(".lmvault"));
    }

    // Selected in All as the user clicks it, then Edit.
    void Edit(const QString& title, const std::function<void(QWidget&)>& act, const char* form)
    {
        // The list is rebuilt and refreshed first, so that the row clicked below reflects the
        // items as they are now, including those just made or edited.
        Main().Panes()->RebuildCategoryList(false);
        Main().Panes()->SelectCategory(Main().Categories().GetAll());
        Main().Panes()->RefreshCurrent();
        ASSERT_TRUE(test::ClickRow(Main().lvItems, title)) << title.toStdString();
        // `form` names the editor expected for the item, which differs between logins and template
        // items. If another dialog opens, this step stays unanswered and Done() reports it.
        TModalDriver driver({{QLatin1String(form), act}});
        Main().Panes()->mnuEdit->trigger();
        ASSERT_TRUE(driver.Done()) << title.toStdString() << " in " << form;
    }

    QJsonObject StoredItem(const QString& title)
    {
        // Decrypts and reads the files anew on each call, so the result shows what was saved and
        // not what the program holds in memory.
        const QJsonObject items =
            test::ReadVaultItemsIndependently(m_folder, test::TAutoLockWindow::Password);
        for (const auto& item : items)
            if (test::IndependentTitle(item.toObject()) == title)
                return item.toObject();
        // ADD_FAILURE records the failure without returning, as this function must return a value.
        // The empty object then yields no fields, so the caller's comparisons fail as well.
        ADD_FAILURE() << title.toStdString() << " is not in the files";
        return {};
    }

    std::unique_ptr<test::TAutoLockWindow> m_window;
    QString m_folder;
    QTemporaryDir m_files;
};

// A template item, twice: each time one more field typed into, every field offered and stored.
void EditTemplateItemTwice(
    const QString& format, const TCase& c,
    const std::function<void(const QString&, const std::function<void(QWidget&)>&)>& edit,
    const std::function<QJsonObject(const QString&)>& stored, const QStringList& kindFields)
{
    SCOPED_TRACE(c.Title);
    // Lives across both rounds, so the second round also proves that the value typed in the first
    // one survived.
    QMap<QString, QString> typed;
    for (int round = 0; round < 2; ++round) {
        QStringList offered;
        edit(QLatin1String(c.Title), [&](QWidget& form) {
            // Taken while the dialog is open, as its labels are not available after OK; the
            // comparison itself waits until the edit is over.
            offered = FieldCaptions(form);
            const auto edits = PlainFieldEdits(form);
            // The round picks the box: round 0 types "typed 0" into the first plain one, round 1
            // "typed 1" into the second. A kind with fewer boxes gets no new text in that round,
            // but is still saved and checked.
            if (round < edits.size()) {
                const auto& [caption, box] = edits.at(round);
                box->setFocus();
                QTest::keyClicks(box, QStringLiteral("typed %1").arg(round));
                // Read back from the box instead of repeating the literal, so text already there,
                // or input the box altered, is part of what the files must hold.
                typed[caption] = box->text();
            }
            test::SaveShot(form, QStringLiteral("edit-%1-%2-round%3")
                                     .arg(QString::fromLatin1(c.Title).replace(u' ', u'-'), format)
                                     .arg(round));
            test::ClickButton(form, "btnOK");
        });
        // Compares the lists in order, so a field that is missing, doubled or out of place fails
        // here.
        EXPECT_EQ(offered, kindFields) << "round " << round;
        // What the files hold: every field offered, once, with what was typed.
        QStringList fields;
        QMap<QString, QString> values;
        for (const auto& section :
             stored(QLatin1String(c.Title))[QStringLiteral("details")][QStringLiteral("sections")].toArray())
            for (const auto& field : section[QStringLiteral("fields")].toArray()) {
                const QString title = field[QStringLiteral("t")].toString();
                fields << title;
                // Only non-empty strings count as values. Empty fields and values of other types
                // still have their titles counted above.
                if (field[QStringLiteral("v")].isString() && !field[QStringLiteral("v")].toString().isEmpty())
                    values[title] = field[QStringLiteral("v")].toString();
            }
        // The order within the files is not part of this check, so sorted copies are compared.
        // They remain lists and not sets, so a field stored twice still shows.
        QStringList sortedFields = fields, sortedKind = kindFields;
        sortedFields.sort();
        sortedKind.sort();
        EXPECT_EQ(sortedFields, sortedKind) << "round " << round;
        // Equality of the whole maps: a lost value fails, and so does a text in a field nobody
        // typed into.
        EXPECT_EQ(values, typed) << "round " << round;
    }
}

TEST_P(ItemFieldsRoad, EveryWayAnItemIsMadeKeepsEveryFieldOfItsKind)
{
    // The interchange cases are only gathered in the loop and then imported together from one
    // file, while the other items are made one by one.
    std::vector<const TCase*> interchange;
    for (const TCase& c : kCases) {
        switch (c.Made) {
        case TMade::Editor:
            ASSERT_NO_FATAL_FAILURE(MakeInEditor(c));
            break;
        case TMade::Interchange:
            interchange.push_back(&c);
            break;
        case TMade::Csv:
            ASSERT_NO_FATAL_FAILURE(ImportCsv(c));
            break;
        case TMade::OtherWriter:
            ASSERT_NO_FATAL_FAILURE(WriteFromOtherProgram(c));
            break;
        case TMade::ForeignFile:
            // Skips the foreign files for a format the script does not write; the checking loop
            // below skips the same cases.
            if (Writes(c)) {
                ASSERT_NO_FATAL_FAILURE(WriteForeignFile(c));
            }
            break;
        }
    }
    ASSERT_NO_FATAL_FAILURE(ImportInterchange(interchange));
    // What another program wrote reaches the list with the next unlock.
    Main().Vault().Lock(lcVault);
    // The result is asserted because everything after this point reads from the unlocked vault.
    ASSERT_TRUE(Main().Vault().Unlock(NewSecureStringW(test::TAutoLockWindow::Password)));

    // Fixes the editor's name, so that EditTemplateItemTwice() can work without knowing the
    // fixture or the form.
    const auto edit = [this](const QString& title, const std::function<void(QWidget&)>& act) {
        Edit(title, act, "FrmWalletItemEdit");
    };
    const auto stored = [this](const QString& title) { return StoredItem(title); };
    for (const TCase& c : kCases) {
        // The login opens in another editor and stores its fields in another shape, so it has its
        // own loop at the end.
        if (c.Kind == TLmLogin::ClassKind || !Writes(c))
            continue;
        // The kind's own fields, as its built-in template lists them.
        QStringList kindFields;
        // The expected fields are taken from the format in use, so the test follows when a
        // template changes.
        const std::unique_ptr<TLmCustomTemplate> builtIn = Main().Vault().GetFormat()->CreateTemplate(c.Kind);
        ASSERT_TRUE(builtIn) << c.Kind;
        // A section can be without a field list, hence the null check. Titles are gathered section
        // by section, the order the editor has to match.
        for (int s = 0; s < builtIn->Sections()->Count(); ++s)
            if (TLmCustomFields* fields = builtIn->Sections()->GetSection(s)->Fields())
                for (int f = 0; f < fields->Count(); ++f)
                    kindFields << fields->GetField(f)->Title();
        // With no fields expected, an editor that offered none would pass the comparisons and
        // prove nothing.
        ASSERT_FALSE(kindFields.isEmpty()) << c.Kind;
        EditTemplateItemTwice(QLatin1String(GetParam() + 1), c, edit, stored, kindFields);
    }

    // The CSV file's login, edited twice, keeps what the file gave and what was typed.
    for (int round = 0; round < 2; ++round) {
        Edit(
            QLatin1String("Login from a CSV file"),
            [&](QWidget& form) {
                auto* note = form.findChild<QPlainTextEdit*>(QStringLiteral("edtNote"));
                ASSERT_NE(note, nullptr);
                note->setFocus();
                // Typing starts at the end of the note, so each round appends. At the start, " +0"
                // would land in front of the text from the file.
                note->moveCursor(QTextCursor::End);
                QTest::keyClicks(note, QStringLiteral(" +%1").arg(round));
                test::ClickButton(form, "btnOK");
            },
            "FrmLoginEdit");
        // Read from the files after each round, so a value lost in the first edit is reported with
        // that round's number.
        const QJsonObject details =
            StoredItem(QStringLiteral("Login from a CSV file"))[QStringLiteral("details")].toObject();
        QMap<QString, QString> fields;
        // A login keeps its user name and password in a flat list marked by designation, unlike
        // the sections of titled fields in the template items.
        for (const auto& field : details[QStringLiteral("fields")].toArray())
            fields[field[QStringLiteral("designation")].toString()] =
                field[QStringLiteral("value")].toString();
        EXPECT_EQ(fields.value(QStringLiteral("username")), "sam@example.com") << round;
        EXPECT_EQ(fields.value(QStringLiteral("password")), "s3cret") << round;
        // Round 0 must give "from the file +0" and round 1 "from the file +0 +1", which shows that
        // the second edit started from the saved result of the first.
        EXPECT_EQ(details[QStringLiteral("notesPlain")].toString(),
                  round == 0 ? QStringLiteral("from the file +0") : QStringLiteral("from the file +0 +1"));
    }
}

// Runs the whole test once per format. The +1 skips the dot, which GoogleTest does not allow in a
// test's name.
INSTANTIATE_TEST_SUITE_P(Formats, ItemFieldsRoad, ::testing::Values(".lmvault", ".tervakeychain"),
                         [](const auto& info) { return std::string(info.param + 1); });

} // namespace
} // namespace lm
