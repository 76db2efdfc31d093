// The shell: the user's special folders (the XDG base and user folders in place of the
// Windows ones) and ShellExecute, which starts a program with its arguments or hands a
// document or URL to xdg-open, always with an argument vector and never through a shell.
#pragma once

#include "platform/win/WinTypes.h"

#include <QString>
#include <QStringList>

namespace lm {

constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005; // documents
constexpr int CSIDL_STARTUP = 0x0007;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_PROFILE = 0x0028;
constexpr int CSIDL_FLAG_CREATE = 0x8000;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);

// The folder, without a trailing "/". Application data (roaming and local) is
// $XDG_DATA_HOME, documents and desktop the XDG user folders, start-up the autostart folder.
// With CSIDL_FLAG_CREATE a missing folder is made (mode 0700); else S_FALSE tells that it
// does not exist. E_INVALIDARG for a folder that has no counterpart here.
HRESULT SHGetFolderPath(int csidl, QString& path);
// The folder for temporary files, with a trailing "/".
QString GetTempPath();

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;

constexpr qintptr SE_ERR_FNF = 2;
constexpr qintptr SE_ERR_ACCESSDENIED = 5;
constexpr qintptr SE_ERR_NOASSOC = 31;

// Verbs "open" (also the empty verb) and "explore". A URL ("scheme:...") goes to xdg-open as
// it is and is never taken for a local file. With "open", a file that is an executable
// program (ELF or script) is started with `parameters` as its arguments in `directory`;
// anything else (a URL, a document, a folder) is opened with xdg-open, which takes no
// parameters. More than 32 on success.
// "runas" is refused: nothing is raised to another user through the shell here.
qintptr ShellExecute(HWND owner, const QString& verb, const QString& file, const QStringList& parameters = {},
                     const QString& directory = {}, int showCommand = SW_SHOWNORMAL);

} // namespace lm
