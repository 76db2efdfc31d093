// Control of the agent from the main program: restarting it, its autostart entry and the
// desktop entries that hand the program's links to it and to the main program; and the
// Dropbox pointer file, written when a vault of the Dropbox folder is opened.
#pragma once

#include <QString>

namespace lm {

inline constexpr char kAgentProgramName[] = "TervaLmAgent";
inline constexpr char kMainProgramName[] = "TervaLockmere";
inline constexpr char kAgentWindowClass[] = "TFrmLmAgent";
inline constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// How long a running agent is given to close before the new one starts.
inline constexpr int kAgentCloseWaitMs = 5000;
inline constexpr int kAgentClosePollMs = 100;

// The folder of the running program, with a trailing "/".
QString OwnProgramFolder();
// <program folder>TervaLmAgent.
QString AgentProgramPath(const QString& programFolder);

// Asks a running agent to close for a restart, waits until its process ended (at most 5 s,
// answering what is sent to this program meanwhile), then starts the agent of
// `programFolder` with "-no-update". True when the start was issued. Only that folder's
// agent is ever started.
bool RestartAgent(const QString& programFolder);
bool RestartAgent();

// The machine's Run key holds the agent's exact path under some name, and that name's
// autostart entry starts exactly that program.
bool IsAgentInRunKey(const QString& programFolder);
bool IsAgentInRunKey();
// Imports the Run value (which also writes the autostart entry) and writes the link handlers'
// desktop entries. True when the import ran.
bool AddAgentToRunKey(const QString& programFolder);
bool AddAgentToRunKey();

// What an installer leaves: the agent of `programFolder` in the Run key and its autostart entry
// (written where missing), and an agent running (started with "-no-update" when none is). True
// when both hold.
bool InstallAgent(const QString& programFolder);
bool InstallAgent();

// The desktop entries that make TervaLockmere the handler of "lockmere:" links and the agent
// that of "lockmere4-extension:" links, in $XDG_DATA_HOME/applications, each registered as
// the scheme's default. `onlyMissing` leaves existing entries alone. True when all were written.
bool WriteLinkHandlerEntries(const QString& programFolder, bool onlyMissing);

// Records the vault in the Dropbox folder's pointer file when it is a usable vault inside that
// folder and the Dropbox client is installed; a file that already names it is left alone.
void WriteDropboxVaultPointer(const QString& vaultPath);

} // namespace lm
