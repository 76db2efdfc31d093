// What a test's stand-in window is told in a message that carries a global atom: the atom's name,
// the atom freed as the main program frees the ones it is sent.
#pragma once

#include "platform/win/WinAtoms.h"
#include "platform/win/WinMessages.h"

#include <QString>

namespace lm::test {

// The name of the message's atom (its LParam), empty for none; the atom is freed.
inline QString TakeAtomName(const TMessage& message)
{
    const ATOM atom = ATOM(message.LParam);
    if (!atom)
        return {};
    const QString name = GlobalGetAtomName(atom);
    GlobalDeleteAtom(atom);
    return name;
}

// "0x<message> <atom name>", the atom freed.
inline QString TakeAtomMessage(const TMessage& message)
{
    return QStringLiteral("0x%1 %2").arg(message.Msg, 0, 16).arg(TakeAtomName(message)).trimmed();
}

} // namespace lm::test
