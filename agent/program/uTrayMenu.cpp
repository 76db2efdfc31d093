/*
 * Holds the tray menu's decisions as functions that take their inputs as arguments, so that they
 * need no widgets. Most of them just compute a result from those inputs. SwitchToRecentVault is
 * the one that acts: it opens and locks the vault given and reaches everything else through the
 * callbacks in TRecentVaultSide. WaitUntil likewise leaves the sleeping to its caller.
 */
#include "agent/program/uTrayMenu.h"

#include "foundation/uTranslate.h"
#include "shell/uMainRules.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

namespace lm {

namespace {
constexpr quint8 kReasonUser = 5;
} // namespace

QString ReportPrompt()
{
    return Translate("Click here to report this problem to us.");
}

TTrayMenuState PopupMenuState(const TTrayMenuInput& input)
{
    TTrayMenuState state;
    // The item is hidden only when the agent is active and Main5Running is false. An inactive
    // agent offers the browser extensions, an active one Cohorts.
    state.EnableVisible = !input.AgentActive || input.Main5Running;
    state.HasVault = input.HasVault;
    // Without a vault the remaining fields keep their defaults, so a caller must look at HasVault
    // before using them.
    if (!input.HasVault)
        return state;
    if (state.EnableVisible) {
        state.EnableImage = input.AgentActive ? QStringLiteral("Cohorts16") : QStringLiteral("JSE16");
        state.EnableCaption = input.AgentActive ? Translate("Enable Lockmere for Cohorts")
                                                : Translate("Enable browser extensions");
    }
    state.LockCaption = input.Locked ? Translate("Unlock") : Translate("Lock");
    state.LockImage = input.Locked ? QStringLiteral("Locked") : QStringLiteral("Unlocked");
    state.RecentVaultsVisible = input.OtherRecentVaults;
    state.AutoSaveChecked = input.AutoSave;
    state.AutoSubmitChecked = input.AutoSubmit;
    return state;
}

TUnlockAction UnlockVaultAction(bool locked, bool mainProgramRunning)
{
    if (locked)
        return mainProgramRunning ? TUnlockAction::AskPassword : TUnlockAction::OpenMainProgram;
    return mainProgramRunning ? TUnlockAction::OpenMainProgram : TUnlockAction::Nothing;
}

int SwitchToRecentVault(TKeychain& vault, const QString& caption, const TRecentVaultSide& side)
{
    const QString path = RecentVaultPath(caption);
    // The vault already in use is neither reopened nor locked; the result just reports its present
    // state.
    if (path.compare(vault.Path(), Qt::CaseInsensitive) == 0)
        return vault.IsLocked() ? 1 : 0;
    // Without a checking callback the folder counts as missing, so no path is opened unchecked.
    const int status = side.checkVaultFolder ? side.checkVaultFolder(path) : vcsMissing;
    if (status != vcsUsable) {
        QString text;
        VaultStatusMessage(status, path, text);
        if (side.showError)
            side.showError(text);
        if (side.removeRecentVault)
            side.removeRecentVault(path);
        return 2;
    }
    if (side.writeLocation)
        side.writeLocation(path);
    try {
        vault.Open(path);
    } catch (const std::exception& error) {
        if (side.showError)
            side.showError(QString::fromUtf8(error.what()));
        return 2;
    }
    // Locking follows the opening so that result 1 always means a locked vault, and the main
    // program is told only after that.
    vault.Lock(kReasonUser);
    if (side.dropboxPointerWanted && side.dropboxPointerWanted() && side.writeDropboxPointer)
        side.writeDropboxPointer(path);
    if (side.tellMainProgram)
        side.tellMainProgram(path);
    return 1;
}

bool IsReportBalloon(const QString& text)
{
    const QString prompt = ReportPrompt();
    // Any text ends with an empty string, so an empty translation has to be ruled out first.
    return !prompt.isEmpty() && text.endsWith(prompt);
}

const TLmOverview* LastGeneratedOverview(const TLmOverviews& overviews)
{
    const TLmOverview* best = nullptr;
    // The pointer returned points into the caller's list and is valid only as long as that entry
    // stays in place.
    for (const TLmOverview& overview : overviews)
        if (!best || overview.Updated > best->Updated)
            best = &overview;
    return best;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll, const std::function<void(std::chrono::milliseconds)>& wait)
{
    // Counted in polls, so that a slow poll cannot stretch the limit beyond its number of checks.
    const auto polls = poll.count() > 0 ? timeout.count() / poll.count() : 0;
    for (auto i = decltype(polls){0}; !done(); ++i) {
        if (i >= polls)
            return false;
        wait(poll);
    }
    return true;
}

} // namespace lm
