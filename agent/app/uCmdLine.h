// The agent's command-line switches: "-name=value" options read from the program's arguments,
// and the plain switches that are searched for anywhere in the whole command line.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace lm {

class TLmCmdLine
{
  public:
    // The running program's command line (QCoreApplication's arguments).
    static TLmCmdLine Program();
    // `argv` as the program received it: the program's path first, then its arguments.
    explicit TLmCmdLine(QStringList argv);

    // Index of the first argument (0 = the one after the program path) that holds `name`
    // anywhere, case-sensitively; -1 when none does.
    int FindSwitch(QStringView name) const;
    // The argument at `index` without everything up to and including its first "="; the
    // whole argument when it has no "="; `fallback` when there is no such argument.
    QString SwitchValue(int index, const QString& fallback = {}) const;
    QString StringOption(QStringView name, const QString& fallback) const;
    // The option as a decimal number; `fallback` when it is missing or not a whole number.
    int IntOption(QStringView name, int fallback) const;
    // True when the lowest byte of the option's number is not 0.
    bool BoolOption(QStringView name, bool fallback) const;
    // Whether `text` appears anywhere in the arguments joined by blanks, program path included.
    bool CommandLineHas(QStringView text) const;

    // The agent's switches.
    bool Debug() const { return CommandLineHas(u"-debug"); }
    bool NoUpdate() const { return CommandLineHas(u"-no-update"); }
    // 1 ERROR, 2 WARN, 3 INFO (default), 4 NOETIC, 5 SAVE.
    int LogLevel() const { return IntOption(u"-log-level", 3); }
    // Whether the extensions' origins are checked. "-verify-origin=0" turns that check off:
    // whoever can edit the agent's start-up entry can weaken it, so it is logged at start.
    bool VerifyOrigin() const { return BoolOption(u"-verify-origin", true); }

  private:
    QStringList m_argv;
};

} // namespace lm
