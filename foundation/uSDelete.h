// Secure deletion of one file: its bytes are overwritten with zeros and flushed to the device
// before the name is removed, so that decrypted data does not linger in freed blocks.
// Overwriting in place cannot reach older copies on copy-on-write file systems or flash
// storage; temporary files therefore live on tmpfs where the system has one.
#pragma once

#include <QString>

namespace lm {

// False when the path is not an existing regular file (a link is not followed), or when it
// could not be overwritten and removed. A file of the user that is read-only is made writable
// first. Waits until the overwrite is on the device.
bool SecureDeleteFile(const QString& path);

} // namespace lm
