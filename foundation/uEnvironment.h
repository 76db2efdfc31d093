// Questions about the environment the program runs in: Wine (never here), a virtual machine
// (from the firmware's DMI strings), Windows XP (never here).
#pragma once

#include <QString>

namespace lm {

inline constexpr char DefaultDmiFolder[] = "/sys/class/dmi/id";

bool IsWine();
// IsWine, and the Wine version ("Unknown" when there is none).
bool GetWineVersion(QString& version);

// True and the environment's name ("VMWare", "Virtual PC", "Virtual Box", "Parallels") when
// the DMI strings in `dmiFolder` name a virtual machine; false and "Native" otherwise.
bool DetectVirtualMachine(QString& name, const QString& dmiFolder = QString::fromLatin1(DefaultDmiFolder));

bool IsWindowsXP();

} // namespace lm
