#include "foundation/uDirectoryWatch.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QThread>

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
#include <mutex>
#include <thread>
#include <utility>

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
    // Name events always: a pause tells a temporary file that came and went from a file of
    // the folder by the first event of its name.
    quint32 mask = kFolderGone | IN_ONLYDIR | IN_EXCL_UNLINK | kNameEvents;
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

// The entry's stamp as it is now (links not followed); nothing when it is gone.
std::optional<TFileStamp> StampNow(const QByteArray& path)
{
    struct stat st
    {
    };
    if (::fstatat(AT_FDCWD, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    TFileStamp stamp;
    stamp.Exists = true;
    stamp.IsFolder = S_ISDIR(st.st_mode);
    stamp.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.Size = st.st_size;
    stamp.Inode = st.st_ino;
    stamp.Device = st.st_dev;
    stamp.Mode = st.st_mode;
    stamp.Owner = st.st_uid;
    return stamp;
}

void LowerThisThread()
{
    // The lowest ordinary priority; the kernel's idle class could starve it for seconds.
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), 19);
}

} // namespace

void TWatchPauseRecord::MergeEarlier(const TWatchPauseRecord& earlier)
{
    Unknown = Unknown || earlier.Unknown;
    for (const auto& [name, seen] : earlier.Names) {
        auto [it, inserted] = Names.try_emplace(name, seen);
        if (!inserted) {
            it->second.MadeInPause = seen.MadeInPause;
            it->second.Counts = it->second.Counts || seen.Counts;
        }
    }
}

// One period of watching: the kernel watch is set up when the object is made, so nothing
// that happens after that is missed; the thread reports bursts through `post`. While paused,
// events are put down by name instead; the owner's thread drains the queue itself at both ends
// of a pause, so every event falls on its side of the boundary.
class TWatchThread
{
  public:
    TWatchThread(const QString& folder, TNotifyFilter filter, int quietMs, bool paused,
                 std::function<void()> post)
        : m_filter(filter), m_quietMs(quietMs), m_post(std::move(post)), m_paused(paused)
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

    void BeginPause()
    {
        const std::lock_guard lock(m_lock);
        DrainLocked();
        m_paused = true;
        m_record = {};
    }

    // Ends the pause; what it saw. A burst from before the pause that is not reported yet
    // counts in it: the owner's drain at the pause's start may have taken the events the
    // thread was about to wake for.
    TWatchPauseRecord EndPause()
    {
        const std::lock_guard lock(m_lock);
        DrainLocked();
        m_paused = false;
        TWatchPauseRecord record = std::exchange(m_record, {});
        record.Unknown = record.Unknown || m_burst;
        m_burst = false;
        return record;
    }

    void TakeEarlier(const TWatchPauseRecord& earlier)
    {
        const std::lock_guard lock(m_lock);
        m_record.MergeEarlier(earlier);
    }

  private:
    void Run()
    {
        LowerThisThread();
        while (!m_stop.load()) {
            if (Wait(-1) && Drain() && Settle() && !m_stop.load())
                ReportBurst();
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

    // Waits until no event came for the quiet time; false when stopping.
    bool Settle()
    {
        while (!m_stop.load()) {
            if (!Wait(m_quietMs))
                return !m_stop.load();
            Drain();
        }
        return false;
    }

    // Reads every pending event; true when a burst is waiting to be reported.
    bool Drain()
    {
        const std::lock_guard lock(m_lock);
        DrainLocked();
        return m_burst;
    }

    void ReportBurst()
    {
        {
            const std::lock_guard lock(m_lock);
            if (!m_burst)
                return;
            m_burst = false;
            // Reported when the pause ends, with what the pause saw.
            if (m_paused) {
                m_record.Unknown = true;
                return;
            }
        }
        m_post();
    }

    void DrainLocked()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_inotify.Get(), buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + sizeof event;
                Take(event.mask, QByteArray(name, qsizetype(::strnlen(name, event.len))));
                at += ssize_t(sizeof event + event.len);
            }
        }
    }

    void Take(quint32 mask, QByteArray name)
    {
        const bool counts = EventCounts(mask, m_filter);
        if (!m_paused) {
            m_burst = m_burst || counts;
            return;
        }
        if ((mask & (IN_Q_OVERFLOW | kFolderGone)) != 0 || (name.isEmpty() && counts)) {
            m_record.Unknown = true;
            return;
        }
        if (name.isEmpty())
            return;
        auto [it, first] = m_record.Names.try_emplace(std::move(name));
        if (first)
            it->second.MadeInPause = (mask & IN_CREATE) != 0;
        it->second.Counts = it->second.Counts || counts;
    }

    TNotifyFilter m_filter;
    int m_quietMs;
    std::function<void()> m_post;
    TFileDescriptor m_inotify;
    TFileDescriptor m_wake;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock; // the queue's reading and the state below
    bool m_paused;
    bool m_burst = false;
    TWatchPauseRecord m_record;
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
    // What the pause saw of the old folder says nothing of the new one.
    m_ownChanges.clear();
    Restart(false);
}

void TDirectoryWatch::SetActive(bool active)
{
    if (active == m_active)
        return;
    if (!active) {
        m_active = false;
        Stop();
        m_ownChanges.clear();
        m_reportOnResume = false;
        return;
    }
    if (!IsExistingFolder(m_folder))
        return;
    m_active = true;
    Start();
}

void TDirectoryWatch::SetNotifyFilter(TNotifyFilter filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    if (m_thread)
        Restart(IsPaused());
}

void TDirectoryWatch::Pause()
{
    if (m_pauses++ > 0 || !m_active)
        return;
    m_ownChanges.clear();
    m_reportOnResume = false;
    if (m_thread)
        m_thread->BeginPause();
}

void TDirectoryWatch::Resume()
{
    if (m_pauses == 0 || --m_pauses > 0)
        return;
    if (m_active) {
        if (!m_thread) {
            Start();
        } else if (ChangedByOthers(m_thread->EndPause()) || m_reportOnResume) {
            PostChange(m_generation);
        }
    }
    m_ownChanges.clear();
    m_reportOnResume = false;
}

void TDirectoryWatch::NoteOwnChange(const QString& path, const std::optional<TFileStamp>& stamp)
{
    if (!IsPaused() || !m_thread || m_folder.isEmpty() || !path.startsWith(m_folder))
        return;
    const QString name = path.mid(m_folder.size());
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')))
        m_ownChanges[QFile::encodeName(name)] = stamp;
}

std::unique_ptr<TWatchThread> TDirectoryWatch::MakeThread()
{
    if (!ShouldWatch())
        return nullptr;
    const quint64 generation = m_generation + 1;
    auto thread = std::make_unique<TWatchThread>(m_folder, m_filter, m_quietMs, IsPaused(),
                                                 [this, generation] { PostChange(generation); });
    if (!thread->IsRunning())
        return nullptr;
    m_generation = generation;
    return thread;
}

void TDirectoryWatch::Start()
{
    if (!m_thread)
        m_thread = MakeThread();
}

void TDirectoryWatch::Stop()
{
    m_thread.reset();
}

void TDirectoryWatch::Restart(bool carryPause)
{
    // The new watch is set up before the old one ends, so that no event falls between them.
    std::unique_ptr<TWatchThread> next = MakeThread();
    if (carryPause && next && m_thread)
        next->TakeEarlier(m_thread->EndPause());
    m_thread = std::move(next);
}

bool TDirectoryWatch::ShouldWatch() const
{
    return m_active && IsExistingFolder(m_folder);
}

void TDirectoryWatch::PostChange(quint64 generation)
{
    QMetaObject::invokeMethod(
        m_window.get(), [this, generation] { Deliver(generation); }, Qt::QueuedConnection);
}

void TDirectoryWatch::Deliver(quint64 generation)
{
    // A report of a watch that has since been stopped or restarted is stale; one that arrives
    // during a pause waits for its end.
    if (generation != m_generation || !m_active || !m_thread || !m_onChange)
        return;
    if (IsPaused()) {
        m_reportOnResume = true;
        return;
    }
    m_onChange(*this);
}

bool TDirectoryWatch::ChangedByOthers(const TWatchPauseRecord& record) const
{
    if (record.Unknown)
        return true;
    const QByteArray folder = QFile::encodeName(m_folder);
    for (const auto& [name, seen] : record.Names) {
        if (!seen.Counts)
            continue;
        const std::optional<TFileStamp> now = StampNow(folder + name);
        const auto own = m_ownChanges.find(name);
        if (own != m_ownChanges.end()) {
            const bool explained = own->second ? now && now->SameContent(*own->second) : !now;
            if (!explained)
                return true;
            continue;
        }
        // Made and gone within the pause: a temporary file.
        if (!(seen.MadeInPause && !now))
            return true;
    }
    return false;
}

TDirectoryWatch& DirectoryWatch()
{
    static TDirectoryWatch watch;
    return watch;
}

} // namespace lm
