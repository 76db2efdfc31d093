// The last-error codes a failed write leaves, and the system's words for them that a message
// shows the user.
#include "platform/win/WinErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lm {
namespace {

TEST(WinErrorText, AFailedWritesErrnoIsToldInTheSystemsWords)
{
    const struct
    {
        int error;
        DWORD code;
        const char* text;
    } cases[] = {
        {EACCES, ERROR_ACCESS_DENIED, "Permission denied"},
        {EPERM, ERROR_ACCESS_DENIED, "Permission denied"},
        {ENOSPC, ERROR_DISK_FULL, "No space left on device"},
        {EDQUOT, ERROR_DISK_FULL, "No space left on device"},
        {EROFS, ERROR_WRITE_PROTECT, "Read-only file system"},
        {EIO, ERROR_WRITE_FAULT, "Input/output error"},
        {ENOENT, ERROR_FILE_NOT_FOUND, "No such file or directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorFromErrno(c.error), c.code) << c.text;
        EXPECT_EQ(SysErrorMessage(c.code), QString::fromLatin1(c.text));
    }
    EXPECT_TRUE(SysErrorMessage(ERROR_SUCCESS).isEmpty());
    EXPECT_EQ(SysErrorMessage(4242), QStringLiteral("Error 4242"));
}

} // namespace
} // namespace lm
