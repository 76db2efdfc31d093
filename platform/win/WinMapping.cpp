/*
 * Keeps named sections in POSIX shared memory and counts their holders with flock instead of a
 * stored number. An open TFileMapping holds a shared lock on its section; whoever gets the
 * exclusive lock without waiting knows that no other holder is left and may unlink the name.
 * Creating and closing run under TMappingGuard, while opening goes without it and relies on its
 * own lock attempt. A TMappedView is cut from a handle but holds no lock, so it does not keep the
 * name alive.
 */
#include "platform/win/WinMapping.h"

#include "platform/win/WinRuntimeDir.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lm {

namespace {

constexpr int kMaxMappingName = 200;

// The prefix of this user's sections in the shared-memory namespace.
QByteArray ShmPrefix()
{
    return "lm-" + QByteArray::number(::geteuid()) + '-';
}

// "/lm-<uid>-<name>", with "/" and "%" escaped, as the shared-memory name.
QByteArray ShmName(const QString& name)
{
    if (name.isEmpty() || name.size() > kMaxMappingName)
        return {};
    QByteArray escaped;
    for (const char c : name.toUtf8()) {
        // The escape character is escaped too, so that two names do not end up as one: "a/b"
        // becomes "a%2Fb", while "a%2Fb" becomes "a%252Fb".
        if (c == '/' || c == '%' || c == '\0')
            escaped += '%' + QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
        else
            escaped += c;
    }
    return '/' + ShmPrefix() + escaped;
}

// Creating, closing and sweeping run under one lock, so that a section is never removed
// between its creation and its creator's hold on it. The lock file lies in the user's private
// runtime folder: in the shared-memory namespace anyone could take the name first and hold it
// or make it unwritable. A link, or a file of another user, is refused.
class TMappingGuard
{
  public:
    TMappingGuard()
    {
        const QString folder = PrivateRuntimeFolder();
        if (folder.isEmpty())
            return;
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/mappings.lock"));
        TFileDescriptor fd(::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat st
        {
        };
        // The checks use the open descriptor and not the path, so the file checked is the very
        // file that gets locked.
        if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return;
        // This waits until the current holder lets go. m_fd is filled only then, so a valid guard
        // means a held lock.
        if (::flock(fd.Get(), LOCK_EX) == 0)
            m_fd = std::move(fd);
    }
    bool IsValid() const { return m_fd.IsValid(); }

  private:
    TFileDescriptor m_fd;
};

// A section is ours only when it belongs to this user and nobody else may open it.
bool IsPrivateSection(int fd, qint64* size)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return false;
    *size = st.st_size;
    return true;
}

// Removes sections whose holders have all died without closing them.
void SweepAbandonedSections()
{
    const QStringList entries = QDir(QStringLiteral("/dev/shm")).entryList(QDir::Files | QDir::System);
    const QString prefix = QString::fromLatin1(ShmPrefix());
    for (const QString& entry : entries) {
        if (!entry.startsWith(prefix))
            continue;
        const QByteArray shm = '/' + QFile::encodeName(entry);
        TFileDescriptor fd(::shm_open(shm.constData(), O_RDONLY | O_CLOEXEC, 0));
        // flock belongs to the open file, not to the process, so handles of this same program also
        // make this attempt fail and their sections stay.
        if (fd.IsValid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0)
            ::shm_unlink(shm.constData());
    }
}

} // namespace

TFileMapping::~TFileMapping()
{
    Close();
}

TFileMapping::TFileMapping(TFileMapping&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_shmName(std::move(other.m_shmName)), m_size(other.m_size),
      m_writable(other.m_writable), m_existed(other.m_existed)
{
}

TFileMapping& TFileMapping::operator=(TFileMapping&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = std::move(other.m_fd);
        m_shmName = std::move(other.m_shmName);
        m_size = other.m_size;
        m_writable = other.m_writable;
        m_existed = other.m_existed;
    }
    return *this;
}

void TFileMapping::Close()
{
    if (!m_fd.IsValid())
        return;
    {
        // Without the guard the name is left in place; a later CreateFileMapping sweeps it once no
        // holder remains.
        TMappingGuard guard;
        // The last holder of all programs takes the name away.
        if (guard.IsValid() && ::flock(m_fd.Get(), LOCK_EX | LOCK_NB) == 0)
            ::shm_unlink(m_shmName.constData());
        // The descriptor goes after the unlink: until then the exclusive lock turns away an
        // OpenFileMapping that still found the name.
        m_fd.Reset();
    }
    m_shmName.clear();
    m_size = 0;
}

TFileMapping CreateFileMapping(DWORD protect, qint64 size, const QString& name)
{
    TFileMapping mapping;
    const QByteArray shm = ShmName(name);
    if (shm.isEmpty() || size <= 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return mapping;
    }
    // Each guard opens the lock file anew, so a second one in this thread would wait for the first
    // forever. While this one lives, no valid TFileMapping may be closed here; the mapping above
    // stays empty on the failing paths.
    TMappingGuard guard;
    if (!guard.IsValid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return mapping;
    }
    // Sweeping first clears a dead section of the same name, whose old size and contents would
    // otherwise be taken over.
    SweepAbandonedSections();
    bool existed = false;
    TFileDescriptor fd(::shm_open(shm.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.IsValid()) {
        // The umask can take bits from the mode given to shm_open, so it is set again; ftruncate
        // then gives the size, filled with zeros.
        if (::fchmod(fd.Get(), 0600) != 0 || ::ftruncate(fd.Get(), size) != 0) {
            SetLastError(ErrorFromErrno(errno));
            ::shm_unlink(shm.constData());
            return mapping;
        }
    } else if (errno == EEXIST) {
        existed = true;
        fd.Reset(::shm_open(shm.constData(), O_RDWR | O_CLOEXEC, 0));
    }
    qint64 actual = 0;
    if (!fd.IsValid() || !IsPrivateSection(fd.Get(), &actual) || ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
        SetLastError(fd.IsValid() ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        return mapping;
    }
    mapping.m_fd = std::move(fd);
    mapping.m_shmName = shm;
    // The real size counts, not the one asked for: asking for 4096 bytes of an existing section of
    // 8192 gives a handle of 8192.
    mapping.m_size = actual;
    mapping.m_writable = true;
    mapping.m_existed = existed;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return mapping;
}

TFileMapping OpenFileMapping(DWORD access, const QString& name)
{
    TFileMapping mapping;
    const QByteArray shm = ShmName(name);
    if (shm.isEmpty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return mapping;
    }
    const bool writable = (access & FILE_MAP_WRITE) != 0;
    TFileDescriptor fd(::shm_open(shm.constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0));
    if (!fd.IsValid()) {
        SetLastError(ErrorFromErrno(errno));
        return mapping;
    }
    qint64 size = 0;
    if (!IsPrivateSection(fd.Get(), &size)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return mapping;
    }
    // A section whose last handle is being closed is as good as gone.
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return mapping;
    }
    mapping.m_fd = std::move(fd);
    mapping.m_shmName = shm;
    mapping.m_size = size;
    mapping.m_writable = writable;
    return mapping;
}

TMappedView::~TMappedView()
{
    if (m_data)
        ::munmap(m_data, size_t(m_size));
}

TMappedView::TMappedView(TMappedView&& other) noexcept : m_data(other.m_data), m_size(other.m_size)
{
    other.m_data = nullptr;
    other.m_size = 0;
}

TMappedView& TMappedView::operator=(TMappedView&& other) noexcept
{
    if (this != &other) {
        if (m_data)
            ::munmap(m_data, size_t(m_size));
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

TMappedView MapViewOfFile(const TFileMapping& mapping, DWORD access, qint64 offset, qint64 bytes)
{
    TMappedView view;
    const bool write = (access & FILE_MAP_WRITE) != 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    // mmap takes only offsets on a page boundary. An offset equal to the size is refused too,
    // since no byte would be left to map.
    if (!mapping.IsValid() || (write && !mapping.m_writable) || offset < 0 || offset % page != 0 ||
        offset >= mapping.m_size || bytes < 0 || offset + bytes > mapping.m_size) {
        SetLastError(write && mapping.IsValid() && !mapping.m_writable ? ERROR_ACCESS_DENIED
                                                                       : ERROR_INVALID_PARAMETER);
        return view;
    }
    // With 4096-byte pages, a section of 10000 bytes, offset 4096 and bytes 0 give a view of 5904
    // bytes.
    const qint64 length = bytes == 0 ? mapping.m_size - offset : bytes;
    // MAP_SHARED lets other programs see what is written here. The mapping outlasts the
    // descriptor, so a view stays usable after its handle is closed.
    void* data = ::mmap(nullptr, size_t(length), write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                        mapping.m_fd.Get(), offset);
    if (data == MAP_FAILED) {
        SetLastError(ErrorFromErrno(errno));
        return view;
    }
    view.m_data = data;
    view.m_size = length;
    return view;
}

} // namespace lm
