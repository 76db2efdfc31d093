// The user's private folder for this session's endpoints, atoms, mutexes and pipes: one
// folder of mode 0700 under $XDG_RUNTIME_DIR, which no other user may enter.
#pragma once

#include <QString>

namespace lm {

// The private folder, or a sub-folder of it, created when missing. Empty (with the last
// error set) when it cannot be made private: it belongs to another user, is a link, or
// cannot be created. A folder of ours with group or other rights is closed to 0700.
QString PrivateRuntimeFolder(const QString& subFolder = {});

// Makes sure one folder exists, is a real folder of this user and has mode 0700.
bool EnsurePrivateFolder(const QString& path);

// A name as one file name: letters, digits, "-" and "_" stay, every other byte is %XX.
QString EscapedFileName(const QString& name);

} // namespace lm
