// Named file mappings backed by memory (POSIX shared memory, mode 0600, of this user only):
// a named section of a given size that another program opens by its name and maps. As on
// Windows, the section lives while any program holds a handle on it, and goes with the last.
#pragma once

#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QString>

namespace lm {

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

class TMappedView;

// A handle on one named section. Closing the last handle of all programs removes it.
class TFileMapping
{
  public:
    TFileMapping() = default;
    ~TFileMapping();
    TFileMapping(TFileMapping&& other) noexcept;
    TFileMapping& operator=(TFileMapping&& other) noexcept;
    TFileMapping(const TFileMapping&) = delete;
    TFileMapping& operator=(const TFileMapping&) = delete;

    bool IsValid() const { return m_fd.IsValid(); }
    explicit operator bool() const { return IsValid(); }
    qint64 Size() const { return m_size; }
    bool IsWritable() const { return m_writable; }
    // The section existed before CreateFileMapping opened it.
    bool AlreadyExisted() const { return m_existed; }
    void Close();

  private:
    friend TFileMapping CreateFileMapping(DWORD, qint64, const QString&);
    friend TFileMapping OpenFileMapping(DWORD, const QString&);
    friend TMappedView MapViewOfFile(const TFileMapping&, DWORD, qint64, qint64);

    TFileDescriptor m_fd;
    QByteArray m_shmName;
    qint64 m_size = 0;
    bool m_writable = false;
    bool m_existed = false;
};

// A mapped view of a section, unmapped when it goes.
class TMappedView
{
  public:
    TMappedView() = default;
    ~TMappedView();
    TMappedView(TMappedView&& other) noexcept;
    TMappedView& operator=(TMappedView&& other) noexcept;
    TMappedView(const TMappedView&) = delete;
    TMappedView& operator=(const TMappedView&) = delete;

    bool IsValid() const { return m_data != nullptr; }
    explicit operator bool() const { return IsValid(); }
    char* Data() const { return static_cast<char*>(m_data); }
    qint64 Size() const { return m_size; }

  private:
    friend TMappedView MapViewOfFile(const TFileMapping&, DWORD, qint64, qint64);
    void* m_data = nullptr;
    qint64 m_size = 0;
};

// Creates a section of `size` bytes (zero-filled), or opens the section of that name when
// one exists (then AlreadyExisted() is true and the last error is ERROR_ALREADY_EXISTS).
// An invalid handle for size 0, a name that is empty or too long, or no access.
TFileMapping CreateFileMapping(DWORD protect, qint64 size, const QString& name);
// Opens an existing section; FILE_MAP_READ gives a read-only handle.
TFileMapping OpenFileMapping(DWORD access, const QString& name);
// Maps `bytes` bytes from `offset` (0: to the end); FILE_MAP_WRITE needs a writable handle.
TMappedView MapViewOfFile(const TFileMapping& mapping, DWORD access, qint64 offset = 0, qint64 bytes = 0);

} // namespace lm
