// The codes a write on a full or read-only file system leaves, and the system's wording of the
// last-error codes, for messages that tell the user why.
#pragma once

#include "platform/win/WinTypes.h"

#include <QString>

namespace lm {

constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_DISK_FULL = 112;

// The C library's text for the errno nearest to the code ("Permission denied", "No space left
// on device"); empty for ERROR_SUCCESS.
QString SysErrorMessage(DWORD error);

} // namespace lm
