// The report window after an unexpected exception: send the error report or not, with or
// without a screenshot, and a link that shows what the report contains.
#pragma once

#include "platform/vcl/VclForm.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace lm {

class TFrmExceptionDlg : public TVclForm
{
    Q_OBJECT
  public:
    explicit TFrmExceptionDlg(const QString& reportText, QWidget* owner = nullptr);

    QString ReportText() const { return m_reportText; }
    // The file the link wrote; empty before.
    QString ShownReportFile() const { return m_shownFile; }

    QLabel* lblCaption;
    QLabel* imgIcon;
    QLabel* imgErr;
    QLabel* lblErr1;
    QLabel* lblErr2;
    QLabel* lblClickHere;
    QCheckBox* chkAttachScreenshot;
    QPushButton* btnSend;
    QPushButton* btnDontSend;

  public slots:
    void lblClickHereClick();

  private:
    QString m_reportText;
    QString m_shownFile;
};

// The report window for the last exception; on "Send Error Report" the report files go to
// the mail program, or into a zip the user saves when there is none.
void ShowErrorReportDialog();
// Makes the report window the presenter of the exception hooks.
void InstallReportWindow();

} // namespace lm
