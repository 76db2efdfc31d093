// The main window's and the unlock frame's rules that need no window: the caption, the toolbar
// geometry, the recent-vault menus, closing and resizing, the actions a lock turns off, the
// agent notice, the update percentage, the lock picture's animation and the frame's centring.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace lm {

// The application title, then " - " and the vault folder's name without extension unless that
// name is "Lockmere"; the title alone without a vault.
QString MainCaption(const QString& title, const QString& vaultPath);
// The main window's size before any was remembered: two thirds of the screen's free area,
// never below the window's minimum.
QSize FirstStartSize(const QSize& available, const QSize& minimum);

// The toolbar's controls laid out from x: each width is kept, and the search edit stretches
// from the search image to 2 px left of the clear button.
struct TToolbarGeometry
{
    int NewLeft = 0, PrefsLeft = 0, AutoTypeLeft = 0, SearchImageLeft = 0;
    int FindLeft = 0, FindWidth = 0;
    // The clear button and the search image show only while the edit has width.
    bool SearchVisible = false;
};
TToolbarGeometry LayoutToolbarGeometry(int x, int newWidth, int prefsWidth, int autoTypeWidth,
                                       int searchImageWidth, int closeLeft);

// The recent vaults as the menus list them: the open vault first (moved or inserted), empty
// entries left out.
QStringList RecentVaultMenu(const QStringList& recent, const QString& openVault);
// Ampersands doubled so that a menu shows them instead of taking them as the accelerator.
QString RecentVaultCaption(const QString& path);
QString RecentVaultPath(const QString& caption);
// The vault of Ctrl+digit (1 to 9), or none when the menu is shorter.
std::optional<QString> RecentVaultForDigit(const QStringList& recent, const QString& openVault, int digit);

// Whether closing the window ends it; otherwise it goes to the tray.
bool CloseEndsWindow(bool locked, bool trayIcon, bool lockOnClose);
// A shrinking height is refused while unlocked when the detail pane's top is already at or below
// the client height less the list splitter's minimum.
bool CanResizeMain(bool unlocked, int oldHeight, int newHeight, int detailTop, int clientHeight,
                   int splitterMinimum);

// The actions a lock disables and an unlock enables (actNewPassword follows setting 36 apart).
const QStringList& LockedActionNames();
// The agent is told of a lock change only with flag 4, the global unlock on and its window there.
bool ShouldTellAgent(quint8 flags, bool globalUnlock, bool agentWindowExists);

// "Downloading update... (%d%%)": received / total in percent, rounded; 0 when the total is not
// above 0, never below 0.
int UpdateProgressPercent(qint64 received, qint64 total);

// The lock picture's state machine: 0 closed lock, 1 open lock, 2 refused password. Each play
// gives the pictures to show in order (empty when the state is already reached).
class TLockAnimation
{
  public:
    enum TState { lsClosed = 0, lsOpen = 1, lsError = 2 };

    TState State() const { return m_state; }
    QStringList PlayLock(bool animate);
    QStringList PlayUnlock(bool animate);
    QStringList PlayError(bool animate);

  private:
    TState m_state = lsClosed;
};

// Where a left- and top-anchored child of the unlock frame goes: its design position plus half
// (toward zero) of what the frame has grown beyond its minimum size.
QPoint CentredPosition(QPoint design, QSize frame, QSize minimum);

// The vault name of the unlock frame: the folder's file name without extension, "Lockmere"
// for an empty path.
QString VaultNameOf(const QString& path);

} // namespace lm
