// The agent's link to the main program beside it: notices around its vault writes, the hand-over
// of the extension role to another program generation, errors shown the agent's way, and the
// check that there is a vault to serve from.
#pragma once

#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace lm {

class TKeychain;

inline constexpr UINT LM_VAULT_WRITING = 0x8006;
inline constexpr UINT LM_VAULT_WRITTEN = 0x8007;
inline constexpr UINT LM_ERROR_BALLOON = 0x8019;
inline constexpr UINT LM_INFO_BALLOON = 0x801A;
inline constexpr UINT LM_MAIN5_SERVING = 0x8063;
inline constexpr UINT LM_MAIN5_SERVE = 0x8064;

// Every send to another program gives up after this, so that a hung program cannot freeze the
// agent.
inline constexpr UINT MainLinkSendTimeoutMs = 5000;

// The other program generation that can serve the browser extensions itself.
class TLMW5
{
  public:
    static HWND FindMain5Window();
    static bool IsMain5Running();
    // False also when the window does not answer in time.
    static bool IsMain5Serving();
    static void StartMain5Serving();
    static void StopMain5Serving();
};

// Each does nothing without a main program window.
void NotifyMainVaultWriting();
void NotifyMainVaultWritten();
// The main program deletes the atom of the identifier.
void NotifyMainItemWritten(const QByteArray& uuid);

// What the link needs of the windows and programs outside the agent's core.
struct TAgentLinkServices
{
    // The modal error dialog, owned by the window when one is given.
    std::function<void(quintptr owner, const QString& text)> ShowErrorDialog{};
    // A vault in the Dropbox folder, the user choosing among several; empty when none.
    std::function<QString()> FindDropboxVault{};
    // Whether the program's components are all there.
    std::function<bool()> ComponentsPresent{};
    std::function<void(const QString& text)> ShowComponentsMissing{};
};

// An information balloon at the agent's tray icon; nothing without the agent's window.
void PostInfoBalloon(const QString& text);

// A balloon at the tray icon when the agent shows one (setting TrayIcon), else the dialog.
void ShowAgentError(const TAgentLinkServices& services, quintptr owner, const QString& text);

// A vault, read-only allowed.
bool IsUsableVaultPath(const QString& path);
bool IsWritableVaultPath(const QString& path);
// Whether the agent can serve from the vault, moving to a Dropbox vault when its own is gone;
// without any, opens "lockmere://" so that the main program can set one up.
bool CheckAgentVault(const TAgentLinkServices& services, TKeychain& vault);

} // namespace lm
