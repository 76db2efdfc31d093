// The About, column and folder-deletion dialogs.
#include "shell/fAbout.h"
#include "shell/fColumns.h"
#include "shell/fDeleteDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace lm;

namespace {

// Runs `act` on the modal dialog once it is up.
void WhenModal(const std::function<void(QWidget*)>& act)
{
    // The caller is about to block in a modal dialog's own event loop, so the action is armed
    // beforehand as a timer that polls every 10 ms and fires inside that loop.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before `act` runs, since `act` may process events and a further tick would
            // run it a second time. The timer has no parent, so deleteLater is what frees it, and
            // it is put off because this is the timer's own slot.
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

} // namespace

TEST(About, TextsAndCentredPicture)
{
    TFrmAbout about;
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.lblAppTitle->text(), "Lockmere for Linux");
    EXPECT_TRUE(about.lblVersion->text().startsWith("Version "));
    about.resize(about.width(), about.height());
    about.show();
    EXPECT_EQ(about.imgAbout->x(), AboutImageLeft(about.width(), about.imgAbout->width()));
    EXPECT_TRUE(about.ReaderText().contains("Lockmere for Linux"));
    EXPECT_EQ(ModalResultOf(about.btnClose), mrCancel);
}

TEST(Columns, OneRolePerColumnAndOkNeedsTitleWithUserOrPassword)
{
    TFrmColumns dialog;
    dialog.SetColumnNames({"Name", "Login", "Secret", "Site"});
    // The seven role lists carry the tags 1 to 7, one above their index in Lists().
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(dialog.Lists()[std::size_t(i)]->property("tag").toInt(), i + 1);
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    dialog.cboTitle->setCurrentIndex(0);
    EXPECT_FALSE(dialog.btnOK->isEnabled()); // a title alone
    dialog.cboUserName->setCurrentIndex(0);  // the title's column: the title loses it
    EXPECT_EQ(dialog.cboTitle->currentIndex(), -1);
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    dialog.cboTitle->setCurrentIndex(0);
    EXPECT_EQ(dialog.cboUserName->currentIndex(), -1);
    // Title is on column 0 and password on column 2, so OK is allowed although no column has the
    // user name.
    dialog.cboPassword->setCurrentIndex(2);
    EXPECT_TRUE(dialog.btnOK->isEnabled());

    EXPECT_EQ(dialog.edtSeparator->text(), "\\");
    EXPECT_FALSE(dialog.edtSeparator->isEnabled());
    dialog.chkSeparator->click();
    EXPECT_TRUE(dialog.edtSeparator->isEnabled());
}

TEST(DeleteFolderDialog, AnswersAndAmpersandShownAsItIs)
{
    struct Case
    {
        const char* button;
        // The expected result of AskDeleteFolder. A null button means the window is closed without
        // a button, which has to answer 0 as Cancel does.
        int answer;
    } cases[] = {{"btnSendToTrash", 1}, {"btnMoveToUnassigned", 2}, {"btnCancel", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        const char* button = c.button;
        // Armed before AskDeleteFolder, which returns only after the dialog has been answered.
        WhenModal([button](QWidget* modal) {
            // text() gives back the string as it was set, so a title with its ampersand doubled
            // would fail here.
            EXPECT_EQ(modal->findChild<QLabel*>("lblCaption")->text(),
                      "Tom & Jerry will be permanently deleted.");
            if (button)
                modal->findChild<QPushButton*>(button)->click();
            else
                modal->close();
        });
        EXPECT_EQ(AskDeleteFolder("Tom & Jerry"), c.answer) << (button ? button : "close");
    }
    TFrmDeleteDlg dialog;
    dialog.SetFolderTitle("A & B");
    // Plain text keeps a folder title that looks like markup from being rendered as such.
    EXPECT_EQ(dialog.lblCaption->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
}
