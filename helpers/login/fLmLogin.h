// The login window: it covers the chosen screen, stays above everything, holds the keyboard and
// the pointer, and asks for the master password in a dialog panel at its centre. Every 250 ms
// it looks at what is stacked over it; a window of any program but this one or an allowed one
// ends it without an answer.
#pragma once

#include "foundation/uSecureString.h"
#include "ui/uForm.h"

#include <QByteArray>
#include <QStringList>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace lm {

class TDesktopWindows;
class TTntEdit;

// Where a panel of `size` goes to sit centred in `area`, halves rounded toward zero.
QPoint CenterInRect(const QRect& area, const QSize& size);

class TFrmLmLogin : public TLmForm
{
    Q_OBJECT
  public:
    // `answerKey` seals the answer; `label` replaces the heading when not empty; `monitor` is
    // a screen number from 1 (0 the primary screen).
    TFrmLmLogin(ISecureStringW answerKey, const QString& label, int monitor, QWidget* owner = nullptr);
    ~TFrmLmLogin() override;

    // The display to watch (none: no watch) and this program's own file.
    void SetDesktop(TDesktopWindows* windows, const QString& ownPath);
    // The grabs are taken as the window maps; without them within a second of its showing the
    // window ends as a cancel. Once both hold, with the password field focused, the window is
    // marked as taking the keys (TDesktopWindows::MarkTakingKeys).
    void SetRequireGrabs(bool on) { m_requireGrabs = on; }
    // Who is allowed; the stored allow list unless replaced.
    void SetAllowCheck(std::function<bool(const QString&)> check) { m_isAllowed = std::move(check); }

    int ExitCode() const { return m_exitCode; }
    // The sealed answer, or the foreign programs' paths, one per line.
    const QByteArray& Output() const { return m_output; }

    // One look at the programs stacked above; true when it ended the window.
    bool CheckDesktop(const QStringList& programs);
    void UpdateCaption(const QString& layoutName);

    QFrame* pnlDialog;
    QLabel* imgCropped;
    QLabel* lblLocked;
    QLabel* lblPassword;
    TTntEdit* edtPassword;
    QPushButton* btnUnlock;
    QPushButton* btnCancel;
    QTimer* EnumDesktopWindows;

    void setVisible(bool visible) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void btnUnlockClick();
    void btnCancelClick();
    void EnumDesktopWindowsTimer();
    void TryGrabs();
    void Finish(int code);

    ISecureStringW m_answerKey;
    int m_monitor = 0;
    TDesktopWindows* m_windows = nullptr;
    QString m_ownPath;
    QString m_layoutName;
    std::function<bool(const QString&)> m_isAllowed;
    bool m_requireGrabs = false;
    bool m_grabbed = false;
    int m_grabTries = 0;
    int m_exposeWaits = 0;
    int m_exitCode = 0;
    bool m_finished = false;
    QByteArray m_output;
};

} // namespace lm
