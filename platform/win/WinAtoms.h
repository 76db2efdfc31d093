// Global atoms: a per-user table of short names, each with a 16-bit number from 0xC000 to
// 0xFFFF and a reference count, shared by every program of the user's session. Names are
// compared without regard to letter case and keep the spelling of their first adding.
#pragma once

#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lm {

constexpr ATOM MAXINTATOM = 0xC000;
// The longest name an atom can hold, in bytes (byte names) or UTF-16 code units.
constexpr int kMaxAtomNameLength = 255;

// Adds a name or counts one more reference to it; 0 (with the last error) for an empty or
// too long name or a table that is full or cannot be reached.
ATOM GlobalAddAtom(const QString& name);
ATOM GlobalAddAtomA(QByteArrayView name);
// The atom of a name, or 0.
ATOM GlobalFindAtom(const QString& name);
ATOM GlobalFindAtomA(QByteArrayView name);
// Drops one reference; the name goes with the last one. 0 on success, else the atom.
ATOM GlobalDeleteAtom(ATOM atom);
// The name, cut to bufferSize - 1 units as a buffer of that size would take it; empty for
// an atom that does not exist.
QString GlobalGetAtomName(ATOM atom, int bufferSize = kMaxAtomNameLength + 1);
QByteArray GlobalGetAtomNameA(ATOM atom, int bufferSize = kMaxAtomNameLength + 1);

} // namespace lm
