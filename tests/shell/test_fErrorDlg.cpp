/*
 * Checks the size rule of the error dialog and the fixed texts of the report window. The size is
 * tried first as plain arithmetic on rectangles, with no window built. One dialog is then given a
 * short and a long text in turn, so its height must follow the latest text. The report window is
 * built and read but not shown.
 */
#include "shell/fErrorDlg.h"
#include "shell/fExceptionDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace lm;

TEST(ErrorDialog, ShortTextTakesTheCaptionWidthAndIconMargin)
{
    // caption right edge 300, icon at 12: the text of 40 pixels at 60 does not count.
    EXPECT_EQ(ErrorDialogClientSize(QRect(60, 36, 40, 16), 300, 12, 25), QSize(312, 36 + 16 + 25 + 24));
    // A text wider than the caption sets the width with its left offset on both sides.
    EXPECT_EQ(ErrorDialogClientSize(QRect(60, 36, 400, 48), 300, 12, 25), QSize(520, 36 + 48 + 25 + 24));
}

TEST(ErrorDialog, LongTextWrapsAndTheButtonStaysBelowIt)
{
    TFrmErrorDlg dialog;
    // Sixty letters without a space offer no word break; their height is the base that the wrapped
    // text must exceed.
    dialog.SetErrorText(QString(60, QLatin1Char('x')));
    const int shortHeight = dialog.height();
    dialog.SetErrorText(QStringLiteral("word ").repeated(200));
    EXPECT_GT(dialog.height(), shortHeight);
    EXPECT_LE(dialog.lblError->width(), dialog.Scale(480) + 2);
    EXPECT_GE(dialog.btnOK->y(), dialog.lblError->geometry().bottom());
    EXPECT_LE(dialog.btnOK->geometry().right(), dialog.width());
    EXPECT_EQ(dialog.lblError->textFormat(), Qt::PlainText);
}

TEST(ReportWindow, ControlsCarryTheirNamesAndTexts)
{
    TFrmExceptionDlg dialog(QStringLiteral("log"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Error"));
    EXPECT_EQ(dialog.lblCaption->text(), QStringLiteral("Lockmere has encountered a problem."));
    EXPECT_EQ(dialog.btnSend->text(), QStringLiteral("Send Error Report"));
    EXPECT_TRUE(dialog.btnSend->isDefault());
    EXPECT_EQ(dialog.btnDontSend->text(), QStringLiteral("Don't Send"));
    EXPECT_EQ(dialog.CancelButton(), dialog.btnDontSend);
    EXPECT_EQ(dialog.chkAttachScreenshot->text(), QStringLiteral("Include screenshot with error report"));
    EXPECT_FALSE(dialog.chkAttachScreenshot->isChecked());
    EXPECT_EQ(ModalResultOf(dialog.btnSend), mrOk);
}
