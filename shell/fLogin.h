// The unlock frame of the main window: the lock picture, the heading naming the locked vault,
// the master-password box with its unlock button, the secure-desktop button and the keyboard
// layout. It keeps its controls centred as the window grows, animates the lock and unlocks.
#pragma once

#include "foundation/uSecureString.h"
#include "shell/uMainRules.h"

#include <QImage>
#include <QPoint>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <map>
#include <vector>

class QLabel;

namespace lm {

class ILmSecureDesktop;
class TKeychain;
class TTntEdit;

// What the frame asks of the window that holds it.
class ILmLoginHost
{
  public:
    virtual ~ILmLoginHost() = default;
    virtual TKeychain& Vault() = 0;
    // The error dialog over the frame.
    virtual void ShowLoginError(const QString& text) = 0;
    // A refused password: the user's slip, told in a plain message, not as a fault.
    virtual void ShowWrongPassword(const QString& text) = 0;
    virtual void ShowPanels(bool hide) = 0;
};

class TFrmLogin : public QWidget
{
    Q_OBJECT
  public:
    explicit TFrmLogin(ILmLoginHost& host, QWidget* parent = nullptr);
    ~TFrmLogin() override;

    void SetVaultPath(const QString& path);
    const QString& VaultName() const { return m_vaultName; }
    // The unlock: the vault check, the progress window, the unlock and what follows.
    void UnlockVault(const ISecureStringW& password, bool animate);
    // Asks on the secure desktop until the vault opens or the user gives up.
    void UnlockOnSecureDesktop();
    // btnUnlock's click: reads the box into a secure string, which is wiped however the
    // unlock ends.
    void UnlockWithTypedPassword();
    void ClearPassword();
    void FocusPassword();
    void PlayLockAnimation(bool animate);
    void PlayUnlockAnimation(bool animate);
    void PlayErrorAnimation(bool animate);
    // The frame became visible (the window's show, or its own): with `secureDesktop` the
    // secure-desktop unlock starts at once.
    void VisibleChanged(bool secureDesktop);
    void UpdateKeyboardLabel();
    // The service the secure-desktop unlock asks; nullptr uses the installed one. The button
    // shows only when a service other than the null one is there.
    void SetSecureDesktop(ILmSecureDesktop* service);

    TLockAnimation::TState AnimationState() const { return m_animation.State(); }
    // The picture shown now, and those still to come.
    const QString& PictureName() const { return m_pictureName; }
    bool Animating() const { return !m_pending.isEmpty(); }
    // Plays what is queued at once, as a test or a closing window needs.
    void FinishAnimation();

    TTntEdit* edtPassword;
    QPushButton* btnUnlock;
    QPushButton* btnSecureDesktop;
    QLabel* lblKL;
    QLabel* lblLocked;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void FrameResize();
    void Play(const QStringList& steps);
    void NextStep();
    void SetPicture(const QString& name);
    ILmSecureDesktop& SecureDesktop() const;
    bool HasSecureDesktop() const;

    ILmLoginHost& m_host;
    ILmSecureDesktop* m_secureDesktop = nullptr;
    QString m_vaultName = QStringLiteral("Lockmere");
    TLockAnimation m_animation;
    QString m_pictureName;
    QImage m_picture;
    QImage m_background;
    std::map<QString, QImage> m_frames;
    QStringList m_pending;
    QTimer m_stepTimer;
    QSize m_designSize;
    std::vector<std::pair<QWidget*, QPoint>> m_designPositions;
    int m_secureRightMargin = 0;
};

// The name of the active keyboard layout when the X server has more than one, else empty.
QString ActiveKeyboardLayoutName();

} // namespace lm
