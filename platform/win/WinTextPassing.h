// Text handed to another program beside a posted or sent window message: the message carries
// the text's length and an atom. A short text is the atom's own name; a text of 256 bytes or
// more lies in a named section whose name the atom holds. The receiver deletes the atom.
#pragma once

#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QByteArrayView>

namespace lm {

// The longest text that travels as the atom's own name.
constexpr int kMaxAtomText = 255;

// The atom for `text` (UTF-8 or other byte text); 0 when no atom or section can be made,
// and for an empty text. A text holding a zero byte arrives cut at it. The section of a long
// text stays while this program runs, or until the receiver has taken the text.
ATOM StringToGlobalAtom(QByteArrayView text);
// The text back, at most `length` bytes, from the atom or its section; the atom is always
// deleted, also when reading fails. Empty for a section that is gone.
QByteArray GlobalAtomToString(ATOM atom, int length);

} // namespace lm
