// The question when a vault of the same name waits in Dropbox: copy ours and rename the
// other, open the other, or do nothing.
#pragma once

#include "ui/uForm.h"

#include <QList>

class QLabel;
class QPushButton;

namespace lm {

// The client width that keeps every label's right edge plus its margin inside.
struct TLabelEdge
{
    int Right = 0;
    int Margin = 0;
};
int WidenedClientWidth(int width, const QList<TLabelEdge>& labels);

class TFrmMoveToDropbox : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmMoveToDropbox(QWidget* owner = nullptr);

    void SetNames(const QString& vaultPath, const QString& newNamePath);
    // 0 nothing, 1 copy and rename the existing vault, 2 open the existing vault.
    int Choice() const { return m_choice; }

    QLabel* imgIcon;
    QLabel* lblCaption;
    QPushButton* btnCopyRename;
    QLabel* lblCopyRename;
    QPushButton* btnDoNotCopy;
    QLabel* lblDoNotCopy;
    QPushButton* btnCancel;
    QLabel* lblCancel;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    int m_choice = 0;
};

int AskMoveToDropbox(const QString& vaultPath, const QString& newNamePath);

} // namespace lm
