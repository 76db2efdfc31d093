// What a screen reader says of the main window's item frame, the item editor and the security
// page of the Preferences, read over AT-SPI by another program while each window waits for the
// user: every button has a name, the idle-lock box names its whole sentence, and no name carries
// the blanks that make room for a section's fold button.
#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "shell/uMainPanes.h"
#include "tests/shell/MainTestVault.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/TestSupport.h"
#include "ui/fDetailBase.h"
#include "ui/uSpeedButton.h"
#include "vault/uCategories.h"
#include "vault/uItemFactory.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <unistd.h>

namespace lm {
namespace {

using test::TModalDriver;
using test::WaitFor;

// Creating the vault, adding the card and opening the main window all use this one password.
const QString kPassword = QStringLiteral("correct horse");

// The [role, name] pairs another program reads of this one; this program's loop answers it
// meanwhile.
QList<std::pair<QString, QString>> SpokenNodes()
{
    QProcess reader;
    QEventLoop loop;
    // Connected before the start, so that even a reader that ends at once stops the loop.
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    // The loop also ends at this limit; the reader's state afterwards tells which of the two
    // happened.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    reader.start(QStringLiteral(LM_PYTHON), {test::ScriptPath(QStringLiteral("atspi_names.py")),
                                             QString::number(::getpid()), QStringLiteral("30")});
    loop.exec();
    EXPECT_EQ(reader.state(), QProcess::NotRunning) << "the AT-SPI reader did not end within 60 s";
    if (reader.state() != QProcess::NotRunning) {
        // The reader is stopped and waited for, so that it isn't still running when its QProcess
        // is destroyed.
        reader.kill();
        reader.waitForFinished(5000);
    }
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    // Each node is an array with the role first and the name second. Output that is not a JSON
    // array gives an empty list, and the callers' checks for names then fail.
    QList<std::pair<QString, QString>> nodes;
    for (const auto& node : QJsonDocument::fromJson(reader.readAllStandardOutput()).array())
        nodes.push_back({node[0].toString(), node[1].toString()});
    return nodes;
}

// Keeps order and duplicates. The duplicates matter: the editor's check takes away one entry for
// each name of the main window, so a name used in both windows still remains once.
QStringList NamesOf(const QList<std::pair<QString, QString>>& nodes, const QStringList& roles)
{
    QStringList names;
    for (const auto& [role, name] : nodes)
        if (roles.contains(role))
            names << name;
    return names;
}

// A checkable button (Favorite) is read as a check box.
const QStringList kButtons = {QStringLiteral("push button"), QStringLiteral("toggle button"),
                              QStringLiteral("check box")};

// Shows the main window on a fresh vault with one added card selected, so the card's frame is
// there to be read. The bus and the accessibility switch come from the environment; without them
// SetUp skips, the test body doesn't run, and TearDown merely resets an empty pointer.
class AtSpiNames : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != u"1" ||
            qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no accessibility bus (run under dbus-run-session with "
                            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)";
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingInteger(siAutoLockTime, 7);
        const QString folder = m_dir.filePath(QStringLiteral("Spoken.lmvault"));
        ASSERT_TRUE(test::MakeTestVault(folder, kPassword, 1));
        {
            // This vault object is locked and gone by the end of the block, before the main window
            // opens the same folder.
            TKeychain vault;
            vault.SetLockSound(nullptr);
            vault.SetAgentLink(nullptr);
            vault.Open(folder);
            ASSERT_TRUE(vault.Unlock(NewSecureStringW(kPassword)));
            TLmItemFactory card(&vault, {}, u"", u"Spoken card", 2);
            ASSERT_TRUE(card.Item() && card.Commit());
            vault.Lock(lcVault);
        }
        m_main = test::ShowUnlockedMain(folder, kPassword);
        ASSERT_TRUE(m_main);
        m_main->Panes()->SelectCategory(m_main->Categories().GetAll());
        m_main->Panes()->RefreshCurrent();
        // The click is tried again until the row is there, for up to 30 seconds.
        ASSERT_TRUE(
            WaitFor([&] { return test::ClickRow(m_main->lvItems, QStringLiteral("Spoken card")); }, 30000))
            << "the card in All";
    }
    void TearDown() override { m_main.reset(); }

    QTemporaryDir m_dir;
    std::unique_ptr<TFrmLmMain> m_main;
};

TEST_F(AtSpiNames, FrameEditorAndPreferencesNameWhatTheyShow)
{
    // The item frame's header buttons, each by what it does.
    TFrmDetailBase* frame = m_main->findChild<TFrmDetailBase*>();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }, 30000)) << "the card's frame";
    const QStringList frameNames = NamesOf(SpokenNodes(), kButtons);
    // Two things are checked for each visible button: that it has an accessible name, and that
    // this name really comes out at the other program. Hidden buttons are left out, as a reader
    // has nothing to say of them.
    for (QToolButton* button :
         {frame->btnAttach, frame->btnFave, frame->btnShare, frame->btnEdit, frame->btnDelete})
        if (button->isVisible()) {
            EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
            EXPECT_TRUE(frameNames.contains(button->accessibleName()))
                << button->objectName().toStdString() << " in " << frameNames.join(u'|').toStdString();
        }

    // The editor's section buttons.
    QStringList editorNames, sections;
    // The driver has to exist before the action is triggered, since it works on the editor while
    // that waits for the user. Its step reads the names first and then cancels, so the card stays
    // unchanged.
    TModalDriver edit({{QStringLiteral("FrmWalletItemEdit"),
                        [&](QWidget& form) {
                            // The titles carry blanks for the fold button, so they are trimmed
                            // here; the button must be named by the bare title. Boxes without a
                            // title are not counted as sections.
                            for (QGroupBox* box : form.findChildren<QGroupBox*>())
                                if (!box->title().trimmed().isEmpty())
                                    sections << box->title().trimmed();
                            editorNames = NamesOf(SpokenNodes(), kButtons);
                            test::ClickButton(form, "btnCancel");
                        }}},
                      60000);
    m_main->Panes()->mnuEdit->trigger();
    ASSERT_TRUE(edit.Done()) << "the card's editor";
    ASSERT_FALSE(sections.isEmpty());
    // The main window stays readable behind the editor: what the editor adds is what is left.
    for (const QString& name : frameNames)
        editorNames.removeOne(name);
    for (const QString& section : sections)
        EXPECT_TRUE(editorNames.contains(section)) << section.toStdString() << "'s fold button";
    EXPECT_TRUE(editorNames.contains(QStringLiteral("Move Up")));
    EXPECT_TRUE(editorNames.contains(QStringLiteral("Move Down")));
    // What is left belongs to the editor. A name with blanks at either end differs from its
    // trimmed form and fails here.
    for (const QString& name : editorNames) {
        EXPECT_FALSE(name.isEmpty()) << "a button without a name";
        EXPECT_EQ(name, name.trimmed()) << "'" << name.toStdString() << "'";
    }

    // The idle-lock box says its whole sentence, its minutes in it.
    QStringList boxes;
    QString wanted;
    TModalDriver prefs({{QStringLiteral("FrmPreferences"),
                         [&](QWidget& form) {
                             // The security page is brought to the front first, so that its boxes
                             // are on show when the reader asks.
                             auto* pages = form.findChild<QStackedWidget*>(QStringLiteral("NB"));
                             auto* page = form.findChild<QWidget*>(QStringLiteral("tsSecurity"));
                             if (pages && page)
                                 pages->setCurrentWidget(page);
                             auto* minutes = form.findChild<QSpinBox*>(QStringLiteral("edtAutoLock"));
                             // The sentence is built from the number in the spin box: with 7
                             // there, the check box must be read as "Lock after 7 minutes of
                             // inactivity".
                             wanted =
                                 QStringLiteral("Lock after %1 minutes of inactivity").arg(minutes->value());
                             // Lets the events of the page change run before the names are read.
                             QTest::qWait(200);
                             boxes = NamesOf(SpokenNodes(), {QStringLiteral("check box")});
                             test::ClickButton(form, "btnCancel");
                         }}},
                       60000);
    m_main->Action(QStringLiteral("actPreferences"))->trigger();
    ASSERT_TRUE(prefs.Done()) << "the Preferences";
    // The check box must carry the full sentence as its name, since the minutes sit in a separate
    // field that a reader would not join to it.
    EXPECT_TRUE(boxes.contains(wanted)) << wanted.toStdString() << " in " << boxes.join(u'|').toStdString();
}

} // namespace
} // namespace lm
