// The pairing-code window and the notices, driven by their controls' names.
#include "agent/app/fAuthRegister.h"
#include "agent/app/fAuthRequired.h"
#include "agent/app/fInvalidSignature.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Checks three small dialogs through their object names: texts, default button, placement and the
// result each button gives. Renaming a control therefore breaks these tests even when the window
// looks the same. Where a result matters, the click is queued before exec(), because exec() blocks
// until the dialog is finished.
TEST(FrmAuthRegister, ShowsTheCodeAndAuthorizeAnswersOk)
{
    TFrmAuthRegister window("Chrome", "482915");
    EXPECT_EQ(window.size(), QSize(260, 213));
    EXPECT_EQ(window.windowTitle(), "Lockmere");
    QString shown;
    // The boxes are numbered from 1 and read in that order, so a code shown in the wrong order
    // fails as well as a wrong digit.
    for (int i = 1; i <= 6; ++i) {
        const auto* box = window.findChild<TCodeBox*>(QStringLiteral("lblCode%1").arg(i));
        ASSERT_NE(box, nullptr) << i;
        shown += box->Character();
    }
    EXPECT_EQ(shown, "482915");
    const auto* message = window.findChild<QLabel*>("lblMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(
        message->text().startsWith("Lockmere requires authorization to work with Chrome\n\nClick Authorize"));
    auto* authorize = window.findChild<QPushButton*>("btnAuthorize");
    ASSERT_NE(authorize, nullptr);
    EXPECT_TRUE(authorize->isDefault());
    // The zero timer fires once exec() runs its event loop. With the button as context object, the
    // call is dropped if the button is destroyed first.
    QTimer::singleShot(0, authorize, [authorize] { QTest::mouseClick(authorize, Qt::LeftButton); });
    EXPECT_EQ(window.exec(), QDialog::Accepted);

    // A fresh window for the other button, so the result of the first exec() cannot carry over.
    TFrmAuthRegister again("Chrome", "482915");
    auto* cancel = again.findChild<QPushButton*>("btnCancel");
    QTimer::singleShot(0, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
    EXPECT_EQ(again.exec(), QDialog::Rejected);
}

TEST(FrmAuthRegister, IsCentredOverTheBrowserWindow)
{
    TFrmAuthRegister window("Chrome", "123456");
    const QRect browser(100, 100, 800, 600);
    window.CenterOn(browser);
    // QRect::center() works in whole pixels: the browser's 800 by 600 at (100, 100) gives (499,
    // 399), not 499.5 and 399.5. The limit of 2 leaves one pixel of rounding for each axis.
    EXPECT_LE((window.geometry().center() - browser.center()).manhattanLength(), 2);
}

TEST(FrmAuthNotices, CarryTheirTextsAndButtons)
{
    TFrmAuthRequired required("Firefox");
    EXPECT_EQ(required.windowTitle(), "Your Lockmere Browser Extension is Out Of Date");
    EXPECT_TRUE(
        required.findChild<QLabel*>("lblMessage")
            ->text()
            .startsWith("Lockmere needs a newer extension to be used with Firefox.\n\nPlease update"));
    // The help text is searched with contains, not compared, so markup around the words in the
    // label does not matter.
    EXPECT_TRUE(
        required.findChild<QLabel*>("lnkHelp")->text().contains("How to keep the extension up to date"));
    EXPECT_EQ(required.findChild<QPushButton*>("btnUpdate")->text(), "Update Now");
    EXPECT_EQ(required.findChild<QPushButton*>("btnCancel")->text(), "Not Now");

    TFrmInvalidSignature invalid("Chrome");
    EXPECT_EQ(invalid.windowTitle(), "Lockmere");
    EXPECT_TRUE(invalid.findChild<QLabel*>("lblMessage")
                    ->text()
                    .startsWith("Chrome is connected but its code signature could not be verified."));
    auto* ok = invalid.findChild<QPushButton*>("btnTroubleshoot");
    EXPECT_EQ(ok->text(), "View Troubleshooting Guide");
    QTimer::singleShot(0, ok, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
    // The troubleshooting button also closes the notice, with Accepted; without that, exec() would
    // not return and the test would hang.
    EXPECT_EQ(invalid.exec(), QDialog::Accepted);
}

} // namespace
} // namespace lm
