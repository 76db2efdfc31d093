// The agent's small unlock window, opened near where the user works when a fill, a save or the
// tray needs the vault unlocked, and the request that chooses it or the secure-desktop login.
#pragma once

#include "foundation/uSecureString.h"
#include "ui/uForm.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace lm {

class TKeychain;
class TTntEdit;

namespace agent {

// The installed keyboard layouts as XKB groups: how many and the active one's name.
struct TKeyboardLayouts
{
    int count = 1;
    QString active;
};
// Read from the X display; one unnamed layout without one.
TKeyboardLayouts ReadKeyboardLayouts();
// "Unlock Lockmere Vault", with the active layout's name in brackets when there are several.
QString GetUnlockCaption(const TKeyboardLayouts& layouts);
QString GetUnlockCaption();
// The recent-vault menu's paths: the open vault first (moved or inserted), empty paths left out.
QStringList RecentVaultMenuPaths(const QStringList& recent, const QString& openPath);
// An item caption: ampersands doubled so that none becomes a hot key.
QString RecentVaultCaption(const QString& path);

// The boxes and the main-program link the window uses; tests put in their own.
struct TAgentLoginSide
{
    // Retry (true) or Cancel after a wrong password.
    std::function<bool(QWidget* parent, const QString& caption, const QString& text)> askRetry;
    std::function<void(QWidget* parent, const QString& caption, const QString& text)> showError;
    // Tells a running main program to open the path (WM_LM_OPENVAULT).
    std::function<void(const QString& path)> tellMainProgram;
    std::function<QStringList()> loadRecentVaults;
    std::function<void(const QString& path)> removeRecentVault;
    std::function<bool(const QString& path)> hasOtherRecentVaults;
    std::function<TKeyboardLayouts()> keyboardLayouts;
};
// The default side: message boxes, the settings' recent list, 0x8012 to TFrmLmMain.
TAgentLoginSide DefaultAgentLoginSide();

class TFrmLogin : public TLmForm
{
    Q_OBJECT

  public:
    // The window's top-left corner at the point (the cursor when it is 0,0), inside the work area.
    TFrmLogin(QPoint point, TKeychain& vault, TAgentLoginSide side = DefaultAgentLoginSide());
    ~TFrmLogin() override;

    TKeychain& Vault() const { return m_vault; }
    // The window's own boxes that are open; while above 0 it stays when deactivated.
    int DialogCount() const { return m_dialogCount; }
    void UpdateCaption();
    void ClearPassword();

    void btnUnlockClick();
    void btnMRUClick();
    void RecentVaultClick(const QString& itemCaption);
    QMenu* RecentMenu() const { return pmMRU; }

    // The top-left corner for a window of that size put at the point inside the bounds.
    static QPoint Placement(const QSize& size, QPoint point, const QRect& bounds);

  protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    TKeychain& m_vault;
    TAgentLoginSide m_side;
    int m_dialogCount = 0;
    QLabel* imgCropped = nullptr;
    QLabel* lblLocked = nullptr;
    QLabel* lblPassword = nullptr;
    TTntEdit* edtPassword = nullptr;
    QToolButton* btnMRU = nullptr;
    QPushButton* btnUnlock = nullptr;
    QPushButton* btnCancel = nullptr;
    QMenu* pmMRU = nullptr;
    QStatusBar* m_statusBar = nullptr;
};

// What the request reads and runs besides the window.
struct TAgentUnlockSide
{
    // Setting SecureDesktop, read fresh.
    std::function<bool()> secureDesktopWanted;
    // Below 0: the login program cannot be used; 0: cancelled; above 0: the password given.
    std::function<int(quintptr window, const QString& prompt, ISecureStringW& password)> secureDesktopLogin;
    // Shows the unlock window modally; true for OK. Null runs TFrmLogin.
    std::function<bool(TKeychain& vault, QPoint point)> runWindow;
    TAgentLoginSide login = DefaultAgentLoginSide();
};

// The vault's unlock request in the agent; true when the vault was unlocked.
bool AgentUnlockRequest(TKeychain& vault, quintptr window, QPoint point, const TAgentUnlockSide& side);

} // namespace agent
} // namespace lm
