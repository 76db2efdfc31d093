// The process's one folder watch: a low-priority thread waits on the kernel's change events
// for one folder and reports each burst of changes once, on the main thread. Writers of this
// program pause it around their own writes; the kernel watch runs on through a pause, and the
// resumed watch looks only at the names it reported meanwhile, so a pause costs the same in a
// folder of ten files or ten thousand.
#pragma once

#include "foundation/VqFile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QObject;

namespace lm {

// The kinds of change a watch can count, as bits of the filter set.
enum TNotifyKind : quint8 {
    nkFileName = 0,
    nkDirName = 1,
    nkAttributes = 2,
    nkSize = 3,
    nkLastWrite = 4,
    nkSecurity = 5,
};
using TNotifyFilter = quint8;
constexpr TNotifyFilter kDefaultNotifyFilter = 1 << nkFileName | 1 << nkDirName | 1 << nkLastWrite;

class TWatchThread;

// What the kernel reported during a pause: each name with whether its first event made it
// (so that it did not exist when the pause began) and whether any of its events counts under
// the filter; `Unknown` when an event cannot be put down to a name (a lost queue, the folder
// itself) or a burst from before the pause is still to be reported.
struct TWatchPauseRecord
{
    struct TName
    {
        bool MadeInPause = false;
        bool Counts = false;
    };
    std::map<QByteArray, TName> Names;
    bool Unknown = false;

    // Adds what an earlier record of the same pause saw.
    void MergeEarlier(const TWatchPauseRecord& earlier);
};

class TDirectoryWatch
{
  public:
    using TChangeEvent = std::function<void(TDirectoryWatch& sender)>;

    TDirectoryWatch();
    ~TDirectoryWatch();
    TDirectoryWatch(const TDirectoryWatch&) = delete;
    TDirectoryWatch& operator=(const TDirectoryWatch&) = delete;

    // Raised on the main thread for each burst of changes, and once after a pause in which
    // others changed the folder. The receiver rereads what it needs.
    void SetOnChange(TChangeEvent handler) { m_onChange = std::move(handler); }

    // The watched folder with a trailing "/", or empty.
    const QString& Folder() const { return m_folder; }
    // Empty: stops the watch and clears the folder. Otherwise a "/" is added when missing;
    // an existing folder other than the current one (letter case counts) is taken, and a
    // running watch moves to it. A missing folder changes nothing.
    void SetFolder(const QString& folder);

    // Whether the owner wants the watch on; it watches while on, not paused, and its folder
    // exists. Turning it on for a folder that no longer exists leaves it off.
    bool Active() const { return m_active; }
    void SetActive(bool active);

    TNotifyFilter NotifyFilter() const { return m_filter; }
    // A new set restarts a running watch.
    void SetNotifyFilter(TNotifyFilter filter);

    // Pauses nest; the watch stays quiet until the last Resume. Then, when a name changed
    // during the pause in a way the owner's own writes (NoteOwnChange) do not explain, or a
    // report fell due meanwhile, it raises OnChange once.
    void Pause();
    void Resume();
    bool IsPaused() const { return m_pauses > 0; }
    // A file this program wrote (stamp of the result) or deleted (no stamp) while paused.
    void NoteOwnChange(const QString& path, const std::optional<TFileStamp>& stamp);

    // How long a burst's quiet gap must last before it is reported; 10 ms by default.
    void SetQuietTime(int milliseconds) { m_quietMs = milliseconds; }
    // True while the thread runs (through pauses too).
    bool IsWatching() const { return bool(m_thread); }
    // Counts the thread's starts; a watch that is merely asked again to do what it does
    // keeps its count.
    quint64 Generation() const { return m_generation; }

  private:
    std::unique_ptr<TWatchThread> MakeThread();
    void Start();
    void Stop();
    // A new thread for the current folder and filter; with `carryPause`, what the old one saw
    // of the current pause goes over to it.
    void Restart(bool carryPause);
    bool ShouldWatch() const;
    void PostChange(quint64 generation);
    void Deliver(quint64 generation);
    bool ChangedByOthers(const TWatchPauseRecord& record) const;

    std::unique_ptr<QObject> m_window;
    std::unique_ptr<TWatchThread> m_thread;
    QString m_folder;
    bool m_active = false;
    TNotifyFilter m_filter = kDefaultNotifyFilter;
    TChangeEvent m_onChange;
    int m_quietMs = 10;
    quint64 m_generation = 0;
    int m_pauses = 0;
    bool m_reportOnResume = false;
    std::map<QByteArray, std::optional<TFileStamp>> m_ownChanges;
};

// The process-wide watch, made on first use. Used from the main thread.
TDirectoryWatch& DirectoryWatch();

// Pauses a watch for its own lifetime; nothing for a null watch.
class TWatchPause
{
  public:
    explicit TWatchPause(TDirectoryWatch* watch) : m_watch(watch)
    {
        if (m_watch)
            m_watch->Pause();
    }
    ~TWatchPause()
    {
        if (m_watch)
            m_watch->Resume();
    }
    TWatchPause(const TWatchPause&) = delete;
    TWatchPause& operator=(const TWatchPause&) = delete;
    bool Pausing() const { return m_watch != nullptr; }

  private:
    TDirectoryWatch* m_watch;
};

} // namespace lm
