// The programs' lock sounds over Qt Multimedia, installed into the vault object through its
// setter; the vault itself starts silent.
#pragma once

#include "vault/uKeychainHost.h"

#include <memory>

namespace lm {

// Plays the built-in wave resources with QSoundEffect; silent without an audio device.
std::shared_ptr<ILockSound> NewLockSound();

} // namespace lm
