// The question after a backup was picked: replace the current vault with it, or restore it to
// a new vault folder and open that.
#pragma once

#include "ui/uForm.h"

class QLabel;
class QPushButton;

namespace lm {

// AskRestoreMode's answers.
enum : int {
    rmCancel = 0,
    rmReplace = 1,
    rmRestoreToNew = 2,
};

class TFrmRestoreBackup : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmRestoreBackup(QWidget* owner = nullptr);

    // The new folder's path, shortened in the middle to the label's width.
    void SetNewFolderName(const QString& path);
    // rmCancel, rmReplace or rmRestoreToNew after the window closed.
    int Answer() const;

    QLabel* imgIcon;
    QLabel* lblTitle;
    QLabel* lblQuestion;
    QLabel* lblNewFolderName;
    QPushButton* btnReplace;
    QPushButton* btnRestoreNew;
    QPushButton* btnCancel;

  private:
    int m_answer = rmCancel;
};

// Shows the window modally over `owner` for the new folder's path.
int AskRestoreMode(QWidget* owner, const QString& newFolder);

} // namespace lm
