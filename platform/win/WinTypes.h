// The Windows-shaped scalar types, handles, message numbers and error codes that the
// stand-ins of this folder speak, with the per-thread last-error value.
#pragma once

#include <QtGlobal>

#include <cstdint>

namespace lm {

using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using LRESULT = std::int64_t;
using ATOM = std::uint16_t;
using HRESULT = std::int32_t;

constexpr DWORD INFINITE = 0xFFFFFFFF;

// A window: a 32-bit number that names one message endpoint of this user's session, so it
// fits the 32-bit slots of the records that carry window handles between programs.
class HWND
{
  public:
    constexpr HWND() = default;
    constexpr explicit HWND(std::uint32_t value) : m_value(value) {}
    constexpr std::uint32_t Value() const { return m_value; }
    constexpr explicit operator bool() const { return m_value != 0; }
    constexpr bool operator==(const HWND&) const = default;

  private:
    std::uint32_t m_value = 0;
};

// Window messages the system's programs exchange.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_POWERBROADCAST = 0x0218;
constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Error codes left by the stand-ins for GetLastError.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_PIPE_BUSY = 231;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_PIPE_CONNECTED = 535;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_FILE_CORRUPT = 1392;

DWORD GetLastError();
void SetLastError(DWORD error);
// Maps an errno value to the nearest of the codes above (ERROR_ACCESS_DENIED, ...).
DWORD ErrorFromErrno(int error);

DWORD GetCurrentProcessId();

// A file descriptor that is closed when its owner goes.
class TFileDescriptor
{
  public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int fd) : m_fd(fd) {}
    ~TFileDescriptor() { Reset(); }
    TFileDescriptor(TFileDescriptor&& other) noexcept : m_fd(other.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& other) noexcept;
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    int Release();
    void Reset(int fd = -1);

  private:
    int m_fd = -1;
};

} // namespace lm
