// The question before a folder that holds items is deleted: send its items to the Trash or
// move them to Unassigned.
#pragma once

#include "ui/uForm.h"

class QLabel;
class QPushButton;

namespace lm {

class TFrmDeleteDlg : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmDeleteDlg(QWidget* owner = nullptr);

    // The folder's title as it is; the caption shows every character literally.
    void SetFolderTitle(const QString& title);
    // 0 none, 1 send the items to the Trash, 2 move them to Unassigned.
    int Answer() const { return m_answer; }

    QLabel* imgIcon;
    QLabel* lblCaption;
    QLabel* lblQuestion;
    QPushButton* btnSendToTrash;
    QPushButton* btnMoveToUnassigned;
    QPushButton* btnCancel;

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    int m_answer = 0;
};

// Asks for a folder about to be deleted; 0 after Cancel or closing.
int AskDeleteFolder(const QString& title);

} // namespace lm
