// The tray menu's decisions apart from the widgets: what the menu shows for the serving state
// and the vault, what an unlock from the tray does, the recent-vault switch, which balloon
// click reports a problem, the last generated password, and the bounded wait of the hand-over.
#pragma once

#include "vault/uKeychainFormat.h"

#include <QString>

#include <chrono>
#include <functional>

namespace lm {

class TKeychain;

// The text the fill-result balloon ends with when the problem can be reported.
QString ReportPrompt();

struct TTrayMenuState
{
    bool EnableVisible = false;
    QString EnableCaption;
    QString EnableImage;
    // Empty when there is no vault: the rest of the menu stays as it was.
    bool HasVault = false;
    QString LockCaption;
    QString LockImage;
    bool RecentVaultsVisible = false;
    bool AutoSaveChecked = false;
    bool AutoSubmitChecked = false;
};

struct TTrayMenuInput
{
    bool AgentActive = false;
    bool Main5Running = false;
    bool HasVault = false;
    bool Locked = true;
    bool OtherRecentVaults = false;
    bool AutoSave = false;
    bool AutoSubmit = false;
};

TTrayMenuState PopupMenuState(const TTrayMenuInput& input);

enum class TUnlockAction { Nothing, AskPassword, OpenMainProgram };
// Locked with the main program running asks here; locked without it starts the main program,
// which unlocks us; unlocked brings a running main program forward.
TUnlockAction UnlockVaultAction(bool locked, bool mainProgramRunning);

// What switching to a recent vault needs outside the vault object.
struct TRecentVaultSide
{
    std::function<int(const QString& path)> checkVaultFolder;
    std::function<void(const QString& text)> showError;
    std::function<void(const QString& path)> removeRecentVault;
    std::function<void(const QString& path)> writeLocation;
    std::function<bool()> dropboxPointerWanted;
    std::function<void(const QString& path)> writeDropboxPointer;
    // The main program is told of the new vault, when it runs.
    std::function<void(const QString& path)> tellMainProgram;
};

// The caption names the path with its ampersands doubled (RecentVaultCaption).
// 0 nothing to do, 1 the vault to unlock is open (locked), 2 the path failed and was dropped.
int SwitchToRecentVault(TKeychain& vault, const QString& caption, const TRecentVaultSide& side);

// A click reports only a balloon that ended with the report prompt.
bool IsReportBalloon(const QString& text);

// The password item changed last (the first of equals); nullptr for none.
const TLmOverview* LastGeneratedOverview(const TLmOverviews& overviews);

// Polls until `done` holds or the time is up; true when it held. `wait` sleeps between polls.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll, const std::function<void(std::chrono::milliseconds)>& wait);

} // namespace lm
