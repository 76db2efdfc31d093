// The welcome window of a first start: create a vault, open an existing vault folder, or
// restore one from a backup. It closes with OK only when setting 0 names a usable vault. A
// second start raises it through the endpoint of its class.
#pragma once

#include "platform/vcl/VclForm.h"
#include "platform/win/WinMessages.h"

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace lm {

class TKeychain;

class TFrmLmWelcome : public TVclForm
{
    Q_OBJECT
  public:
    explicit TFrmLmWelcome(QWidget* owner = nullptr);
    ~TFrmLmWelcome() override;

    void CreateNewClick();
    void OpenExistingClick();
    void RestoreBackupClick();
    void HelpClick();

    // What tests replace: the folder picker (empty when cancelled), the new-vault run, and the
    // error report.
    std::function<QString(QWidget* owner, const QString& title, const QString& start)> PickFolder;
    std::function<bool(QWidget* owner, const QString& title, TKeychain& vault)> CreateVault;
    std::function<void(QWidget* owner, const QString& text)> ReportError;

    QLabel* imgWelcome;
    QPushButton* btnCreateNew;
    QLabel* lblCreateNew;
    QPushButton* btnOpenExisting;
    QLabel* lblOpenExisting;
    QPushButton* btnRestoreBackup;
    QLabel* lblHelp;
    QLabel* imgHelp;
    QPushButton* btnExit;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<TMessageWindow> m_window;
};

// The picture of the window's top band.
QImage WelcomePicture(QSize size);

} // namespace lm
