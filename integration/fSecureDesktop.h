// The prompt about a program that showed a window over the secure-desktop login: Allow or
// Deny (the default), and whether to remember an Allow.
#pragma once

#include "ui/uForm.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace lm {

class TFrmSecureDesktop : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmSecureDesktop(QWidget* owner = nullptr);

    // The path, shortened in its middle to the label's width.
    void SetProgramPath(const QString& path);
    QString ProgramPath() const { return m_path; }

    QLabel* imgIcon;
    QLabel* lblMessage;
    QLabel* lblFileName;
    QCheckBox* chkAgain;
    QPushButton* btnAllow;
    QPushButton* btnDeny;

  private:
    QString m_path;
};

} // namespace lm
