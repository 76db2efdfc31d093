// The main program's command line: the first argument and its kind, and the switches
// "-restart" and "-no-update". Link arguments carry item secrets, so they are taken into a
// secure string and blanked in the process's own argument memory as soon as the program starts.
#pragma once

#include "foundation/uSecureString.h"

#include <QStringList>
#include <QStringView>

namespace lm {

// What an argument asks for.
inline constexpr quint8 akNone = 0;
inline constexpr quint8 akVault = 1;  // a vault folder other than the current one
inline constexpr quint8 akLinks = 2;  // links or shared items to import
inline constexpr quint8 akItem = 3;   // an item identifier
inline constexpr quint8 akSearch = 4; // "lockmere://search/..."
inline constexpr quint8 akHelp = 5;   // "lockmere-help://..."

// The kind by the text alone, without the vault rule.
quint8 ClassifyArgumentText(QStringView text);
// The kind; an existing vault folder other than setting 0 is kind 1 whatever else it holds.
// Paths are compared as the file system compares them: exactly.
quint8 ClassifyArgument(QStringView text);
// The two paths name the same folder by their text (trailing separators aside).
bool IsSameVaultPath(QStringView a, QStringView b);

class TLmCommandLine
{
  public:
    TLmCommandLine() = default;
    // Takes the arguments after the program's name.
    explicit TLmCommandLine(const QStringList& arguments);

    // The first argument; empty when there is none.
    const ISecureStringW& FirstArgument() const { return m_first; }
    bool HasArgument() const { return !IsSecureStringEmpty(m_first); }
    bool Restart() const { return m_restart; }
    bool NoUpdate() const { return m_noUpdate; }
    // ClassifyArgument of the first argument; 0 when there is none.
    quint8 Kind() const;

  private:
    friend TLmCommandLine CaptureCommandLine(int argc, char** argv);
    // Takes one argument and wipes the caller's copy.
    void Take(int index, QString& argument);

    ISecureStringW m_first;
    bool m_restart = false;
    bool m_noUpdate = false;
};

// Reads the process's arguments before anything copies them: every argument that is a link by
// its text is copied into the command line and its bytes in `argv` are zeroed, so that other
// users do not see it in /proc/<pid>/cmdline. Call it first in main().
TLmCommandLine CaptureCommandLine(int argc, char** argv);

// The process's command line as captured; empty before CaptureCommandLine.
const TLmCommandLine& ProgramCommandLine();
void SetProgramCommandLine(TLmCommandLine commandLine);
// ClassifyArgument of the program's first argument.
quint8 GetCommandLineKind();

} // namespace lm
