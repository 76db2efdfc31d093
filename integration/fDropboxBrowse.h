// The dialog in which the user picks one of several vaults found in the Dropbox folder; a
// second start of the program raises it.
#pragma once

#include "ui/uForm.h"

#include <QList>
#include <QStringList>

#include <memory>

class QLabel;
class QListWidget;
class QPushButton;

namespace lm {

class TMessageWindow;

class TFrmDropboxBrowse : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmDropboxBrowse(QWidget* owner = nullptr);
    ~TFrmDropboxBrowse() override;

    // One line per vault, "path (count items)", shortened in the middle to the list's width;
    // the first line is selected.
    void SetVaults(const QStringList& vaults, const QList<int>& itemCounts);
    int SelectedIndex() const;

  protected:
    // Lines are shortened again whenever the list's width changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void LBClick();
    void FillList();

    QLabel* m_image = nullptr;
    QLabel* m_title = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QStringList m_vaults;
    QList<int> m_counts;
    std::unique_ptr<TMessageWindow> m_window;
};

} // namespace lm
