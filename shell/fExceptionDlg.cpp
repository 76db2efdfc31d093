/*
 * Offers to send a crash report and carries out the user's choice. The window itself only collects
 * that choice: its buttons carry modal results, and ShowErrorReportDialog reads the result and the
 * checkbox, has the report files written and passes them to SendReport. That tries the mail
 * program first and falls back to a zip the user saves. The link in the window writes the report
 * text to a separate file, whatever button is pressed later. InstallReportWindow hands the window
 * and a save prompt to the exception hooks as callbacks.
 */
#include "shell/fExceptionDlg.h"

#include "foundation/uResourceImages.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinShell.h"
#include "shell/uExceptionLog.h"
#include "shell/uLmDR.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>

namespace lm {

namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 196;

// No layout manages these labels, so each takes its size from its text once, here. Whoever changes
// the font or the text format afterwards must call adjustSize again, as the constructor does for
// the caption and the link, or the text is cut off.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

// The report goes out through the mail program; without one it is saved as a zip.
void SendReport(const QStringList& files)
{
    const QString body = TLmDR::FilterReportSections(
        ExceptionInfo().LogText,
        {QStringLiteral("Application"), QStringLiteral("Exception"), QStringLiteral("Active Controls"),
         QStringLiteral("Computer"), QStringLiteral("Operating System"), QStringLiteral("Custom Information"),
         QStringLiteral("Call Stack Information")},
        false);
    if (TLmDR::SendMail(TLmDR::ReportSubject(), body, files))
        return;
    const QString zip = TLmDR::ReportFileName(QStringLiteral(".zip"));
    if (!TLmDR::ZipFiles(zip, files))
        return;
    // The prompt suggests the zip's own file name on the desktop. An empty answer copies nothing
    // and leaves the zip where it was built.
    const QString target =
        ModalSaveFileName(TLoopSite::ReportSave, nullptr, TLmDR::ReportSubject(),
                          QDir(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
                              .filePath(QFileInfo(zip).fileName()),
                          QStringLiteral("Lockmere Error Report (*.zip)"));
    if (!target.isEmpty()) {
        // QFile::copy refuses to overwrite, so a file already at the target has to go first.
        QFile::remove(target);
        QFile::copy(zip, target);
    }
}

} // namespace

TFrmExceptionDlg::TFrmExceptionDlg(const QString& reportText, QWidget* owner)
    : TVclForm(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      m_reportText(reportText)
{
    setObjectName(QStringLiteral("FrmExceptionDlg"));
    setWindowTitle(Translate("Error"));
    setFixedSize(kWidth, kHeight);

    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setGeometry(12, 12, 32, 32);
    imgIcon->setScaledContents(true);
    imgIcon->setPixmap(QPixmap::fromImage(LoadResourceImage(u"lockmere-32px")));
    imgErr = new QLabel(this);
    imgErr->setObjectName(QStringLiteral("imgErr"));
    // The badge starts at 30 and the 32-pixel icon ends at 44, so it overlaps the icon's lower
    // right corner. It is created later and therefore stacks on top.
    imgErr->setGeometry(30, 30, 16, 16);
    imgErr->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(16, 16));

    lblCaption = MakeLabel(this, "lblCaption", Translate("Lockmere has encountered a problem."), 60, 12);
    QFont bold = lblCaption->font();
    bold.setBold(true);
    lblCaption->setFont(bold);
    lblCaption->adjustSize();
    lblErr1 = MakeLabel(this, "lblErr1", Translate("Please tell us about this problem."), 60, 40);
    lblErr2 = MakeLabel(this, "lblErr2",
                        Translate("An error report has been generated that can be sent to us."), 60, 60);
    lblClickHere = MakeLabel(
        this, "lblClickHere",
        QStringLiteral("<a href=\"#\">%1</a>")
            .arg(Translate("To see what data this error report contains, click here.").toHtmlEscaped()),
        60, 84);
    lblClickHere->setTextFormat(Qt::RichText);
    lblClickHere->adjustSize();
    connect(lblClickHere, &QLabel::linkActivated, this, &TFrmExceptionDlg::lblClickHereClick);

    chkAttachScreenshot = new QCheckBox(Translate("Include screenshot with error report"), this);
    chkAttachScreenshot->setObjectName(QStringLiteral("chkAttachScreenshot"));
    chkAttachScreenshot->move(60, 112);
    chkAttachScreenshot->adjustSize();

    btnSend = new QPushButton(Translate("Send Error Report"), this);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setDefault(true);
    // Both buttons are placed from the right and bottom edges: this one at x 440 - 12 - 110 - 8 -
    // 110 = 200, the other at 440 - 12 - 110 = 318, both at y 196 - 12 - 25 = 159.
    btnSend->setGeometry(kWidth - 12 - 110 - 8 - 110, kHeight - 12 - 25, 110, 25);
    lm::SetModalResult(btnSend, mrOk);
    btnDontSend = new QPushButton(Translate("Don't Send"), this);
    btnDontSend->setObjectName(QStringLiteral("btnDontSend"));
    btnDontSend->setGeometry(kWidth - 12 - 110, kHeight - 12 - 25, 110, 25);
    lm::SetModalResult(btnDontSend, mrCancel);
    SetCancelButton(btnDontSend);
}

void TFrmExceptionDlg::lblClickHereClick()
{
    const QString file = TLmDR::ReportFileName(QStringLiteral(".txt"));
    // When the file cannot be written nothing opens, and m_shownFile keeps its earlier value.
    if (!TLmDR::WriteReportFile(file, m_reportText.toUtf8()))
        return;
    m_shownFile = file;
    ShellExecute(HWND{}, QStringLiteral("open"), file);
}

void ShowErrorReportDialog()
{
    TFrmExceptionDlg dialog(ExceptionInfo().LogText);
    // Without a screenshot the box is hidden and keeps its unchecked start state, so isChecked
    // below yields false.
    dialog.chkAttachScreenshot->setVisible(!ExceptionInfo().ScreenshotFile.isEmpty());
    QApplication::beep();
    if (dialog.ShowModal(TLoopSite::ReportDialog) != mrOk)
        return;
    SendReport(WriteCrashReportFiles(dialog.chkAttachScreenshot->isChecked()));
}

void InstallReportWindow()
{
    TReportPresenter presenter;
    presenter.ShowReportWindow = &ShowErrorReportDialog;
    presenter.AskSaveFile = [](const QString& zip) {
        return ModalSaveFileName(TLoopSite::ReportWindowSave, nullptr, TLmDR::ReportSubject(),
                                 QDir(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
                                     .filePath(QFileInfo(zip).fileName()),
                                 QStringLiteral("Lockmere Diagnostics Report (*.zip)"));
    };
    SetReportPresenter(std::move(presenter));
}

} // namespace lm
