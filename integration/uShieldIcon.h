// The shell's small elevation shield. Nothing here asks to elevate, so there is none.
#pragma once

#include <QIcon>

namespace lm {

// Always a null icon.
QIcon GetShieldIcon();

} // namespace lm
