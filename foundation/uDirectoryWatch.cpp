#include "foundation/uDirectoryWatch.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace lm {

namespace {

constexpr quint32 kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// A file replaced by a rename is new content, too.
constexpr quint32 kWriteEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO;
constexpr quint32 kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

constexpr bool Has(TNotifyFilter filter, TNotifyKind kind)
{
    return (filter >> kind & 1) != 0;
}

bool CountsNames(TNotifyFilter filter, bool folder)
{
    return Has(filter, folder ? nkDirName : nkFileName);
}

bool CountsWrites(TNotifyFilter filter, bool folder)
{
    return !folder && (Has(filter, nkSize) || Has(filter, nkLastWrite));
}

bool CountsAttributes(TNotifyFilter filter)
{
    return Has(filter, nkAttributes) || Has(filter, nkSecurity);
}

quint32 WatchMask(TNotifyFilter filter)
{
    quint32 mask = kFolderGone | IN_ONLYDIR | IN_EXCL_UNLINK;
    if (Has(filter, nkFileName) || Has(filter, nkDirName))
        mask |= kNameEvents;
    if (Has(filter, nkSize) || Has(filter, nkLastWrite))
        mask |= kWriteEvents;
    if (CountsAttributes(filter))
        mask |= IN_ATTRIB;
    return mask;
}

bool EventCounts(quint32 mask, TNotifyFilter filter)
{
    if ((mask & (IN_Q_OVERFLOW | kFolderGone)) != 0)
        return true;
    const bool folder = (mask & IN_ISDIR) != 0;
    return ((mask & kNameEvents) != 0 && CountsNames(filter, folder)) ||
           ((mask & kWriteEvents) != 0 && CountsWrites(filter, folder)) ||
           ((mask & IN_ATTRIB) != 0 && CountsAttributes(filter));
}

// Whether one entry differs between two states in a way the filter counts.
bool EntryDiffers(const TFileStamp* before, const TFileStamp* after, TNotifyFilter filter)
{
    if (!before && !after)
        return false;
    const TFileStamp& any = before ? *before : *after;
    const bool folder = any.IsFolder;
    if (!before || !after || before->IsFolder != after->IsFolder || before->Inode != after->Inode)
        return CountsNames(filter, folder) || CountsWrites(filter, folder);
    if (!folder && Has(filter, nkLastWrite) && before->ModifiedNs != after->ModifiedNs)
        return true;
    if (!folder && Has(filter, nkSize) && before->Size != after->Size)
        return true;
    return CountsAttributes(filter) && (before->Mode != after->Mode || before->Owner != after->Owner);
}

void LowerThisThread()
{
    // The lowest ordinary priority; the kernel's idle class could starve it for seconds.
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), 19);
}

} // namespace

// One period of watching: the kernel watch is set up when the object is made, so nothing
// that happens after that is missed; the thread reports bursts through `post`.
class TWatchThread
{
  public:
    TWatchThread(const QString& folder, TNotifyFilter filter, int quietMs, std::function<void()> post)
        : m_filter(filter), m_quietMs(quietMs), m_post(std::move(post))
    {
        m_inotify = TFileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        m_wake = TFileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!m_inotify.IsValid() || !m_wake.IsValid())
            return;
        if (::inotify_add_watch(m_inotify.Get(), QFile::encodeName(folder).constData(), WatchMask(filter)) <
            0)
            return;
        m_thread = std::thread([this] { Run(); });
    }

    ~TWatchThread()
    {
        if (!m_thread.joinable())
            return;
        m_stop.store(true);
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake.Get(), &one, sizeof one);
        m_thread.join();
    }

    TWatchThread(const TWatchThread&) = delete;
    TWatchThread& operator=(const TWatchThread&) = delete;

    bool IsRunning() const { return m_thread.joinable(); }

  private:
    void Run()
    {
        LowerThisThread();
        while (!m_stop.load()) {
            if (Wait(-1) && Drain() && Settle() && !m_stop.load())
                m_post();
        }
    }

    // Waits for an event or the wake; true when there are events to read.
    bool Wait(int timeoutMs)
    {
        pollfd fds[2] = {{m_inotify.Get(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR)
            m_stop.store(true);
        return ready > 0 && (fds[0].revents & POLLIN) != 0 && !m_stop.load();
    }

    // Waits until no counted event came for the quiet time; false when stopping.
    bool Settle()
    {
        while (!m_stop.load()) {
            if (!Wait(m_quietMs))
                return !m_stop.load();
            Drain();
        }
        return false;
    }

    // Reads every pending event; true when one counts.
    bool Drain()
    {
        bool counts = false;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_inotify.Get(), buffer, sizeof buffer);
            if (n <= 0)
                return counts;
            for (ssize_t at = 0; at < n;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                counts = counts || EventCounts(event.mask, m_filter);
                at += ssize_t(sizeof event + event.len);
            }
        }
    }

    TNotifyFilter m_filter;
    int m_quietMs;
    std::function<void()> m_post;
    TFileDescriptor m_inotify;
    TFileDescriptor m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TDirectoryWatch::TDirectoryWatch() : m_window(std::make_unique<QObject>())
{
    // Reports reach the main thread's loop, whichever thread made the watch.
    if (QCoreApplication* app = QCoreApplication::instance())
        m_window->moveToThread(app->thread());
}

TDirectoryWatch::~TDirectoryWatch()
{
    Stop();
    m_window.reset();
}

void TDirectoryWatch::SetFolder(const QString& folder)
{
    if (folder.isEmpty()) {
        SetActive(false);
        m_folder.clear();
        return;
    }
    const QString withSlash = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (withSlash == m_folder || !IsExistingFolder(withSlash))
        return;
    m_folder = withSlash;
    if (!m_active)
        return;
    if (IsPaused()) {
        m_beforePause = TakeSnapshot();
        m_ownChanges.clear();
    } else {
        Restart();
    }
}

void TDirectoryWatch::SetActive(bool active)
{
    if (active == m_active)
        return;
    if (!active) {
        m_active = false;
        Stop();
        m_beforePause.reset();
        m_ownChanges.clear();
        return;
    }
    if (!IsExistingFolder(m_folder))
        return;
    m_active = true;
    if (IsPaused())
        m_beforePause = TakeSnapshot();
    else
        Start();
}

void TDirectoryWatch::SetNotifyFilter(TNotifyFilter filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    if (m_thread)
        Restart();
}

void TDirectoryWatch::Pause()
{
    if (m_pauses++ > 0 || !m_active)
        return;
    // The state first: what changes between this look and the stop is found on resume.
    m_beforePause = TakeSnapshot();
    m_ownChanges.clear();
    Stop();
}

void TDirectoryWatch::Resume()
{
    if (m_pauses == 0 || --m_pauses > 0)
        return;
    std::optional<TSnapshot> before = std::move(m_beforePause);
    m_beforePause.reset();
    if (m_active) {
        // Watch first, then look: nothing falls between the two.
        Start();
        if (before && ChangedByOthers(*before, TakeSnapshot()))
            PostChange(m_generation);
    }
    m_ownChanges.clear();
}

void TDirectoryWatch::NoteOwnChange(const QString& path, const std::optional<TFileStamp>& stamp)
{
    if (!IsPaused() || !m_beforePause || m_folder.isEmpty() || !path.startsWith(m_folder))
        return;
    const QString name = path.mid(m_folder.size());
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')))
        m_ownChanges[QFile::encodeName(name)] = stamp;
}

void TDirectoryWatch::Start()
{
    if (!ShouldWatch())
        return;
    const quint64 generation = ++m_generation;
    auto thread = std::make_unique<TWatchThread>(m_folder, m_filter, m_quietMs,
                                                 [this, generation] { PostChange(generation); });
    if (thread->IsRunning())
        m_thread = std::move(thread);
}

void TDirectoryWatch::Stop()
{
    m_thread.reset();
}

void TDirectoryWatch::Restart()
{
    Stop();
    Start();
}

bool TDirectoryWatch::ShouldWatch() const
{
    return m_active && m_pauses == 0 && IsExistingFolder(m_folder);
}

void TDirectoryWatch::PostChange(quint64 generation)
{
    QMetaObject::invokeMethod(
        m_window.get(), [this, generation] { Deliver(generation); }, Qt::QueuedConnection);
}

void TDirectoryWatch::Deliver(quint64 generation)
{
    // A report of a watch that has since been stopped, restarted or paused is stale.
    if (generation != m_generation || !m_active || IsPaused() || !m_onChange)
        return;
    m_onChange(*this);
}

TDirectoryWatch::TSnapshot TDirectoryWatch::TakeSnapshot() const
{
    TSnapshot snapshot;
    DIR* dir = m_folder.isEmpty() ? nullptr : ::opendir(QFile::encodeName(m_folder).constData());
    if (!dir)
        return snapshot;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat st
        {
        };
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        TFileStamp& stamp = snapshot[QByteArray(name)];
        stamp.Exists = true;
        stamp.IsFolder = S_ISDIR(st.st_mode);
        stamp.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.Size = st.st_size;
        stamp.Inode = st.st_ino;
        stamp.Device = st.st_dev;
        stamp.Mode = st.st_mode;
        stamp.Owner = st.st_uid;
    }
    ::closedir(dir);
    return snapshot;
}

bool TDirectoryWatch::ChangedByOthers(const TSnapshot& before, const TSnapshot& after) const
{
    const auto explained = [this](const QByteArray& name, const TFileStamp* now) {
        const auto own = m_ownChanges.find(name);
        if (own == m_ownChanges.end())
            return false;
        return own->second ? now && now->SameContent(*own->second) : now == nullptr;
    };
    auto b = before.begin();
    auto a = after.begin();
    while (b != before.end() || a != after.end()) {
        const bool takeBefore = a == after.end() || (b != before.end() && b->first <= a->first);
        const bool takeAfter = b == before.end() || (a != after.end() && a->first <= b->first);
        const QByteArray& name = takeBefore ? b->first : a->first;
        const TFileStamp* was = takeBefore ? &b->second : nullptr;
        const TFileStamp* now = takeAfter ? &a->second : nullptr;
        if (!explained(name, now) && EntryDiffers(was, now, m_filter))
            return true;
        if (takeBefore)
            ++b;
        if (takeAfter)
            ++a;
    }
    return false;
}

TDirectoryWatch& DirectoryWatch()
{
    static TDirectoryWatch watch;
    return watch;
}

} // namespace lm
