/*
 * Writes and reads zip archives through libzip. For a new archive NewZip comes first, AppendFolder
 * merely lists files, and WriteZipAndClose does the work: TPacker's threads read and compress the
 * files while zip_close pulls the packed bytes in order through TPackedSource. For an existing one
 * OpenZip comes first; its entries are then looked up, read into memory, or unpacked below a
 * folder against a budget. Both ways share one TState, which CloseZip empties between archives and
 * whose Writing flag keeps the reading calls off an archive being made. WriteZipOfFiles stands
 * apart and uses none of that state.
 */
#include "platform/components/Zip2.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lm {

namespace {

// Drops the archive without writing it, so an early return leaves the target file as it was. After
// a successful zip_close the handle must be released, or the archive would be freed twice.
struct TZipDiscard
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using TZipHandle = std::unique_ptr<zip_t, TZipDiscard>;

struct TZipFileClose
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using TZipFileHandle = std::unique_ptr<zip_file_t, TZipFileClose>;

class TFd
{
  public:
    explicit TFd(int fd = -1) : m_fd(fd) {}
    ~TFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return m_fd; }
    // Closes now, so that a failed close is seen.
    bool Close()
    {
        // The member is cleared before the close, so that the destructor cannot close the same
        // number again, by then perhaps another file's. With nothing open the result is true.
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int m_fd;
};

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// Names the entry by the last part of the path alone, so the caller must see to it that no two
// files share a name.
bool AddFile(zip_t* archive, const QString& path)
{
    const QByteArray name = QFileInfo(path).fileName().toUtf8();
    zip_source_t* source = zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
    if (!source)
        return false;
    if (zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
        // libzip takes over the source when zip_file_add succeeds; after a failure it is still
        // ours to free.
        zip_source_free(source);
        return false;
    }
    return true;
}

QString ArchiveError(zip_t* archive)
{
    return QString::fromLocal8Bit(zip_strerror(archive));
}

// Inode and device give away a file replaced by a rename, size and time one that was rewritten in
// place.
bool SameStamp(const struct stat& a, const struct stat& b)
{
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Counts the first reading too; a file that changes during all four ends in ZIP_ER_CHANGED.
constexpr int kReadAttempts = 4;

// The folder of the member files read last, held open so that each file is named in it alone
// rather than along its whole path; one for each thread that reads.
class TFolderCache
{
  public:
    // The folder's descriptor and the file's name in it; -1 when the folder does not open.
    int Open(const QString& path, QByteArray& name)
    {
        const QByteArray native = Native(path);
        const qsizetype slash = native.lastIndexOf('/');
        // "/a/b/c.txt" gives the folder "/a/b", "/c.txt" gives "/", and a bare "c.txt" gives ".".
        const QByteArray folder = slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : native.left(slash);
        name = native.mid(slash + 1);
        // A folder that did not open is tried again even when its name matches. The descriptor
        // stays the cache's own and is good until a call for another folder replaces it.
        if (folder != m_name || m_folder->Get() < 0) {
            m_folder = std::make_unique<TFd>(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            m_name = folder;
        }
        return m_folder->Get();
    }

  private:
    QByteArray m_name;
    std::unique_ptr<TFd> m_folder = std::make_unique<TFd>();
};

// Reads one member file whole, so that what goes into the archive is one version of the file
// even while another program rewrites it; a zip error code, 0 when read.
int ReadStable(const QString& path, TFolderCache& folders, QByteArray& data, qint64& modified)
{
    QByteArray name;
    const int folder = folders.Open(path, name);
    if (folder < 0)
        return ZIP_ER_OPEN;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        // Opened anew for each attempt, so that a file replaced by a rename is read in its new
        // version. O_NOFOLLOW refuses a link that took the file's place since the listing.
        TFd fd(::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat before
        {
        };
        if (fd.Get() < 0 || ::fstat(fd.Get(), &before) != 0)
            return ZIP_ER_OPEN;
        // Wipes what an earlier attempt read before the resize can move the buffer or cut it
        // short.
        if (!data.isEmpty())
            std::memset(data.data(), 0, size_t(data.size()));
        // One byte more than the file holds is asked for: a regular file's short read is its
        // end, which then takes no read of its own.
        const qint64 size = qint64(before.st_size);
        data.resize(qsizetype(size) + 1);
        qint64 done = 0;
        bool atEnd = false;
        // For a file of 100 bytes 101 are asked for: 100 come back, the read is short, and the end
        // is known. If the file has grown, 101 come back, `done` passes `size` and the attempt
        // fails the check below.
        while (!atEnd && done <= size) {
            const qint64 asked = qint64(data.size()) - done;
            const ssize_t got = ::read(fd.Get(), data.data() + done, size_t(asked));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return ZIP_ER_READ;
            done += got;
            atEnd = got < asked;
        }
        struct stat after
        {
        };
        // Looked up by name and not through the descriptor, which would go on showing the old file
        // after a rename put a new one in its place.
        if (done == size && atEnd && ::fstatat(folder, name.constData(), &after, 0) == 0 &&
            SameStamp(before, after)) {
            data.resize(qsizetype(size));
            modified = before.st_mtim.tv_sec;
            return 0;
        }
    }
    return ZIP_ER_CHANGED;
}

// Raw deflate streams of one thread, made once and reset for each file: a stream's set-up takes
// a quarter of a megabyte, more than a small file's whole compression.
class TDeflaters
{
  public:
    TDeflaters() = default;
    // zlib's inner state points back at its z_stream, so a stream must stay where it was set up.
    TDeflaters(const TDeflaters&) = delete;
    TDeflaters& operator=(const TDeflaters&) = delete;
    ~TDeflaters()
    {
        for (TStream& stream : m_streams)
            if (stream.Ready)
                deflateEnd(&stream.Stream);
    }
    z_stream* Get(int level)
    {
        // Stored blocks have a slot of their own, so that a file falling back to them does not
        // tear down the compressing stream the next file needs.
        TStream& stream = m_streams[level == Z_NO_COMPRESSION ? 0 : 1];
        if (stream.Ready && stream.Level != level) {
            deflateEnd(&stream.Stream);
            stream.Ready = false;
        }
        if (!stream.Ready) {
            // Cleared allocator fields make zlib use its own allocation.
            stream.Stream = z_stream{};
            // Negative window bits mean raw deflate, without zlib's header and trailer: the form a
            // zip entry holds.
            if (deflateInit2(&stream.Stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return nullptr;
            stream.Ready = true;
            stream.Level = level;
        } else if (deflateReset(&stream.Stream) != Z_OK) {
            return nullptr;
        }
        return &stream.Stream;
    }

  private:
    struct TStream
    {
        z_stream Stream{};
        bool Ready = false;
        int Level = 0;
    };
    TStream m_streams[2];
};

// Raw deflate of the bytes; stored blocks when compressing does not make them smaller, as an
// encrypted file's bytes are not.
bool Deflate(const QByteArray& data, int level, QByteArray& out, TDeflaters& deflaters)
{
    z_stream* stream = deflaters.Get(level);
    if (!stream)
        return false;
    // The bound holds for the whole input in one call, so a single deflate with Z_FINISH must
    // reach Z_STREAM_END; any other result is a failure.
    out.resize(qsizetype(deflateBound(stream, uLong(data.size()))));
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream->avail_in = uInt(data.size());
    stream->next_out = reinterpret_cast<Bytef*>(out.data());
    stream->avail_out = uInt(out.size());
    const int result = deflate(stream, Z_FINISH);
    out.resize(qsizetype(stream->total_out));
    if (result != Z_STREAM_END)
        return false;
    // Goes at most one call deeper, as the second one runs at Z_NO_COMPRESSION and accepts what it
    // gets. An empty file takes this way too: its stream has some bytes, which is not fewer than
    // none.
    return out.size() < data.size() || level == Z_NO_COMPRESSION ||
           Deflate(data, Z_NO_COMPRESSION, out, deflaters);
}

// One member file as it goes into the archive: compressed, with its checksum.
struct TPacked
{
    // Set under the packer's mutex once the other fields are in place; Await sleeps until then.
    bool Ready = false;
    // The packed bytes were wiped and dropped, so they must be made again before anyone reads
    // them.
    bool Released = false;
    // A libzip error code, 0 when packed; TPackedSource hands it on as its own error.
    int Error = 0;
    QByteArray Data;
    qint64 Size = 0;
    quint32 Crc = 0;
    qint64 Modified = 0;
    // The caller's tally of the bytes packed.
    qint64 Tally = 0;
};

using TMemberTally = std::function<qint64(const QString& name, QByteArrayView bytes)>;

// Reads and compresses the member files on worker threads a little ahead of the archive's
// writer, which takes them in order: zip -r does the same work on one thread.
class TPacker
{
  public:
    TPacker(std::vector<std::pair<QString, QString>> members, const std::function<bool()>* stop,
            const TMemberTally* tally)
        : m_members(std::move(members)), m_packed(m_members.size()), m_stop(stop), m_tally(tally)
    {
    }
    ~TPacker() { Stop(); }
    TPacker(const TPacker&) = delete;
    TPacker& operator=(const TPacker&) = delete;

    void Start()
    {
        // The number of cores reads as 0 when unknown, which the clamp turns into one worker.
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
        for (unsigned i = 0; i < workers; ++i)
            m_workers.emplace_back([this] { Work(); });
    }
    void Stop()
    {
        {
            // Set under the mutex, so that a worker between testing its condition and falling
            // asleep cannot miss the wake-up.
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_wake.notify_all();
        // A worker in the middle of a file finishes it first. Clearing the list afterwards makes a
        // second Stop harmless.
        for (std::thread& worker : m_workers)
            worker.join();
        m_workers.clear();
    }
    // The member once packed; the entries after it are started meanwhile. Its bytes are packed
    // anew when `withData` asks for them after Release.
    TPacked& Await(size_t index, bool withData)
    {
        std::unique_lock lock(m_mutex);
        // The limit moves ahead of the writer and does not go back: Await(0) opens members 0 to 31
        // to the workers, Await(1) adds member 32.
        if (m_limit < std::min(m_members.size(), index + kAhead)) {
            m_limit = std::min(m_members.size(), index + kAhead);
            m_wake.notify_all();
        }
        // The index is below the limit by now, so a worker has this member or will come to it.
        m_done.wait(lock, [&] { return m_packed[index].Ready; });
        if (withData && m_packed[index].Released) {
            // Read again by libzip after it was done with it: packed anew.
            lock.unlock();
            // Packed on the calling thread with a reader of its own, and without the lock, so that
            // the workers can go on.
            TReader reader;
            TPacked packed = Pack(m_members[index], reader);
            lock.lock();
            // Replaces the whole record, which clears Released and keeps the member's tally from
            // being counted twice.
            m_packed[index] = std::move(packed);
            m_packed[index].Ready = true;
        }
        // The caller uses the reference without the lock: each index goes to one worker, which is
        // done with the record once Ready is set.
        return m_packed[index];
    }
    // The member's bytes are no longer needed.
    void Release(size_t index)
    {
        const std::lock_guard lock(m_mutex);
        QByteArray& data = m_packed[index].Data;
        if (!data.isEmpty())
            std::memset(data.data(), 0, size_t(data.size()));
        data = QByteArray();
        m_packed[index].Released = m_packed[index].Ready;
    }
    // The sum of the tallies of every member packed.
    qint64 Tally() const
    {
        // Complete only when every member was packed, so it is asked for after zip_close has gone
        // through them all.
        const std::lock_guard lock(m_mutex);
        qint64 total = 0;
        for (const TPacked& packed : m_packed)
            total += packed.Tally;
        return total;
    }

  private:
    static constexpr unsigned kMaxWorkers = 4;
    static constexpr size_t kAhead = 32;

    // What one reading thread keeps from file to file.
    struct TReader
    {
        TFolderCache Folders;
        TDeflaters Deflaters;
    };

    void Work()
    {
        TReader reader;
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock lock(m_mutex);
                // Woken for new work or for the end; the stop is looked at first, so that no
                // further member is begun.
                m_wake.wait(lock, [&] { return m_stopped || m_next < m_limit; });
                if (m_stopped)
                    return;
                // Taken under the lock, so that no two workers pack the same member; the packing
                // itself runs outside it.
                index = m_next++;
            }
            TPacked packed = Pack(m_members[index], reader);
            {
                const std::lock_guard lock(m_mutex);
                m_packed[index] = std::move(packed);
                m_packed[index].Ready = true;
            }
            m_done.notify_all();
        }
    }

    TPacked Pack(const std::pair<QString, QString>& member, TReader& reader) const
    {
        TPacked packed;
        // Asked once before each file. The cancelled code reaches libzip as a source error when it
        // comes to this member.
        if (*m_stop && (*m_stop)()) {
            packed.Error = ZIP_ER_CANCELLED;
            return packed;
        }
        QByteArray data;
        packed.Error = ReadStable(member.second, reader.Folders, data, packed.Modified);
        if (packed.Error == 0 && *m_tally) {
            // An exception leaving a worker thread would end the whole program, so one from the
            // tally becomes the member's error.
            try {
                packed.Tally = (*m_tally)(member.first, data);
            } catch (...) {
                packed.Error = ZIP_ER_INTERNAL;
            }
        }
        if (packed.Error == 0) {
            packed.Size = data.size();
            // Over the bytes before compression, as the zip format wants it, and over the very
            // bytes the tally saw.
            packed.Crc =
                quint32(crc32_z(0, reinterpret_cast<const Bytef*>(data.constData()), size_t(data.size())));
            if (!Deflate(data, kLevel, packed.Data, reader.Deflaters))
                packed.Error = ZIP_ER_ZLIB;
        }
        // Reached on the error paths too, so a file read halfway is wiped as well.
        if (!data.isEmpty())
            std::memset(data.data(), 0, size_t(data.size()));
        return packed;
    }

    // The fastest level: a vault's files are mostly encrypted text in base64, which owes nearly
    // all it gives to the entropy coding, so higher levels add time for a few percent.
    static constexpr int kLevel = 1;

    std::vector<std::pair<QString, QString>> m_members;
    // Sized from m_members and therefore declared after it. It is not resized later, which keeps
    // the references Await returns valid.
    std::vector<TPacked> m_packed;
    const std::function<bool()>* m_stop;
    const TMemberTally* m_tally;
    mutable std::mutex m_mutex;
    // The workers sleep on m_wake until the limit rises or the packer stops; the writer sleeps on
    // m_done until its member is ready.
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // Members below m_next are taken, those from there up to m_limit may be taken next.
    size_t m_next = 0;
    size_t m_limit = 0;
    bool m_stopped = false;
    std::vector<std::thread> m_workers;
};

// One member file handed to libzip already compressed, so that libzip copies its bytes.
class TPackedSource
{
  public:
    // The packer must outlive this object, which must be made with new, since ZIP_SOURCE_FREE
    // deletes it.
    TPackedSource(TPacker& packer, size_t index) : m_packer(packer), m_index(index)
    {
        zip_error_init(&m_error);
    }
    ~TPackedSource() { zip_error_fini(&m_error); }

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<TPackedSource*>(state)->Handle(data, length, command);
    }

  private:
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            // libzip may open a source more than once; each pass starts at the first byte, and
            // Packed(true) brings the bytes back if they were released.
            m_position = 0;
            return Packed(true) ? 0 : -1;
        case ZIP_SOURCE_READ: {
            const TPacked* packed = Packed(true);
            if (!packed)
                return -1;
            // With everything handed over `left` is 0, and the 0 returned tells libzip that the
            // data ends here.
            const zip_uint64_t left = zip_uint64_t(packed->Data.size()) - m_position;
            const zip_uint64_t count = std::min(left, length);
            std::memcpy(data, packed->Data.constData() + m_position, count);
            m_position += count;
            return zip_int64_t(count);
        }
        case ZIP_SOURCE_CLOSE:
            // Packed bytes are held no longer than libzip reads them, which keeps memory low in a
            // large archive.
            m_packer.Release(m_index);
            return 0;
        case ZIP_SOURCE_STAT: {
            // Asked again once the member is written: its facts stay when its bytes are gone.
            const TPacked* packed = Packed(false);
            if (!packed)
                return -1;
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = zip_uint64_t(packed->Size);
            st->comp_size = zip_uint64_t(packed->Data.size());
            // Holds for stored blocks as well: they are part of the deflate format, not the zip
            // method without compression.
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = packed->Crc;
            st->mtime = time_t(packed->Modified);
            st->valid |=
                ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        // libzip asks for this after a -1, so each failing command must have set m_error first.
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_FREE:
            delete this;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    // Blocks until the member is packed. On failure it keeps the member's code in m_error and
    // returns nullptr.
    const TPacked* Packed(bool withData)
    {
        const TPacked& packed = m_packer.Await(m_index, withData);
        if (packed.Error == 0)
            return &packed;
        zip_error_set(&m_error, packed.Error, 0);
        return nullptr;
    }

    TPacker& m_packer;
    size_t m_index;
    zip_uint64_t m_position = 0;
    zip_error_t m_error;
};

// libzip polls this while it writes, and a result other than 0 ends the writing. `state` is the
// address of the stored function, so one set after NewZip counts too, and an empty one cancels
// nothing.
int CancelCallback(zip_t*, void* state)
{
    const auto* stop = static_cast<const std::function<bool()>*>(state);
    return *stop && (*stop)() ? 1 : 0;
}

// Makes each missing folder of `path` below `root`, refusing a step that is no folder;
// `made` remembers the folders known to be there.
bool MakeFoldersBelow(const QString& root, const QString& path, QSet<QString>& made)
{
    if (!path.startsWith(root))
        return false;
    if (made.contains(path))
        return true;
    QString current = root;
    // Only the steps after the root are made, so the root must exist. For the root "/out" and the
    // path "/out/a/b" they are "/out/a" and "/out/a/b".
    const QStringList steps = path.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        current = current.endsWith(u'/') ? current + step : current + u'/' + step;
        const QByteArray native = Native(current);
        struct stat info
        {
        };
        // lstat sees a link as a link, so one that leads to a folder elsewhere is refused here and
        // not followed.
        if (::lstat(native.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return false;
            continue;
        }
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // Remembered only after every step was made or found; later files of the same folder then cost
    // no system call.
    made.insert(path);
    return true;
}

bool IsSpecialMode(zip_uint8_t system, zip_uint32_t attributes)
{
    if (system != ZIP_OPSYS_UNIX)
        return false;
    // Some writers set the permission bits alone.
    const mode_t type = mode_t(attributes >> 16) & S_IFMT;
    return type != 0 && type != S_IFREG && type != S_IFDIR;
}

} // namespace

// Makes a flat archive, without folders. An empty list, a name that occurs twice or a path that is
// no regular file is refused before the archive is opened.
bool WriteZipOfFiles(const QString& zipFile, const QStringList& files)
{
    if (files.isEmpty())
        return false;
    QSet<QString> names;
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        if (name.isEmpty() || names.contains(name) || !QFileInfo(file).isFile())
            return false;
        names.insert(name);
    }
    int error = 0;
    TZipHandle archive(zip_open(QFile::encodeName(zipFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive)
        return false;
    for (const QString& file : files) {
        if (!AddFile(archive.get(), file))
            return false;
    }
    // zip_close frees the archive only when it succeeds.
    if (zip_close(archive.get()) != 0)
        return false;
    static_cast<void>(archive.release());
    return true;
}

// CloseZip resets all of this but the two callbacks, which stay for the next archive.
struct TZip2::TState
{
    // Outlives the archive, whose sources it serves.
    std::unique_ptr<TPacker> Packer;
    TZipHandle Archive;
    // The member files of the new archive: name and path.
    std::vector<std::pair<QString, QString>> Members;
    QString Path;
    // Called from the packing threads as well as the writing one, so it must bear calls from
    // several threads at once. The same goes for MemberTally.
    std::function<bool()> StopRequested;
    TMemberTally MemberTally;
    bool Writing = false;
    // Folders made by the unpacking into `MadeBelow`.
    QString MadeBelow;
    QSet<QString> Made;
};

TZip2::TZip2() : m_state(std::make_unique<TState>()) {}

// Defined here because deleting m_state needs the whole of TState.
TZip2::~TZip2() = default;

// The packer and libzip hold the address of the stored function and not a copy, so it must not be
// replaced while WriteZipAndClose runs.
void TZip2::SetStopRequest(std::function<bool()> stopRequested)
{
    m_state->StopRequested = std::move(stopRequested);
}

void TZip2::SetMemberTally(std::function<qint64(const QString& name, QByteArrayView bytes)> tally)
{
    m_state->MemberTally = std::move(tally);
}

// Returns false, so that a caller can set the text and report failure in one statement.
bool TZip2::Fail(const QString& text)
{
    m_lastError = text;
    return false;
}

void TZip2::CloseZip()
{
    // Discarding the archive frees its sources, which refer to the packer; the packer goes after
    // them and joins its threads.
    m_state->Archive.reset();
    m_state->Packer.reset();
    m_state->Members.clear();
    m_state->Path.clear();
    m_state->Made.clear();
    m_state->MadeBelow.clear();
    m_state->Writing = false;
}

bool TZip2::NewZip(const QString& zipFile)
{
    CloseZip();
    m_tally = 0;
    int error = 0;
    // Truncating leaves an existing file alone until the archive is written.
    TZipHandle archive(zip_open(Native(zipFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        zip_error_t text;
        // Without an archive there is no handle to ask for a message, so the text is made from the
        // bare error code.
        zip_error_init_with_code(&text, error);
        m_lastError = QStringLiteral("Cannot create \"%1\": %2")
                          .arg(zipFile, QString::fromLocal8Bit(zip_error_strerror(&text)));
        zip_error_fini(&text);
        return false;
    }
    zip_register_cancel_callback_with_state(archive.get(), &CancelCallback, nullptr, &m_state->StopRequested);
    m_state->Archive = std::move(archive);
    m_state->Path = zipFile;
    m_state->Writing = true;
    return true;
}

namespace {

// The regular files below the folder open as `folder`, by their paths relative to it ("/"
// between folders, after `prefix`); links are neither followed nor listed. False with errno set
// when a folder cannot be listed.
bool ListFilesBelow(int folder, const QByteArray& prefix, std::vector<QByteArray>& files)
{
    // The descriptor belongs to this function from here on: the DIR closes it, or the failure path
    // does.
    DIR* dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> held(dir, ::closedir);
    // Subfolders are entered after this folder is read to its end, so that their errors do not mix
    // with those of readdir. Each level stays open meanwhile, one descriptor for each step of
    // depth.
    std::vector<QByteArray> folders;
    // readdir returns null both at the end and on an error, and only errno tells them apart; it is
    // cleared again before each further call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        // Some file systems leave the type out of the listing, so it has to be asked for.
        if (type == DT_UNKNOWN) {
            struct stat st
            {
            };
            if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            // Whatever is neither file nor folder becomes DT_LNK here, a type that the tests below
            // pass over.
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG)
            files.push_back(prefix + name);
        else if (type == DT_DIR)
            folders.push_back(name);
        errno = 0;
    }
    if (errno != 0)
        return false;
    for (const QByteArray& name : folders) {
        // A folder swapped for a link since it was listed fails to open here, so the listing does
        // not wander out of the tree.
        const int below =
            ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0 || !ListFilesBelow(below, prefix + name + '/', files))
            return false;
    }
    return true;
}

// The order of paths compared folder by folder: "/" before every other byte.
bool PathLess(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        // Puts "a/b" before "a-b", although "-" is the smaller byte, so that the files of one
        // folder stay together.
        if (a[i] == '/' || b[i] == '/')
            return a[i] == '/';
        // Compared unsigned, since a plain char may be negative and would put the bytes of
        // non-ASCII letters before all others.
        return uchar(a[i]) < uchar(b[i]);
    }
    return a.size() < b.size();
}

} // namespace

// Notes names and paths only; the files are read in WriteZipAndClose, so a file that disappears
// before then fails the writing. It may be called for several folders before that.
bool TZip2::AppendFolder(const QString& folder)
{
    if (!m_state->Writing)
        return Fail(QStringLiteral("No new archive was started."));
    QByteArray root = Native(folder);
    // With a slash at its end lstat would follow a link to its target; without it the link itself
    // is seen and refused. The root "/" stays as it is.
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    struct stat st
    {
    };
    if (root.isEmpty() || ::lstat(root.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(QStringLiteral("\"%1\" is not a folder.").arg(folder));
    std::vector<QByteArray> files;
    const int opened = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0 || !ListFilesBelow(opened, {}, files))
        return Fail(QStringLiteral("Cannot list \"%1\": %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    // The listing comes in whatever order the file system keeps; sorting makes the order of
    // entries depend on the names alone.
    std::sort(files.begin(), files.end(), PathLess);
    const QByteArray base = root == "/" ? root : root + '/';
    m_state->Members.reserve(m_state->Members.size() + files.size());
    // For the folder "/data" the file "a/b.txt" becomes the entry "a/b.txt", read from
    // "/data/a/b.txt".
    for (const QByteArray& file : files)
        m_state->Members.emplace_back(QFile::decodeName(file), QFile::decodeName(base + file));
    return true;
}

bool TZip2::AddMembers()
{
    // The packer gets a copy of the members but only the addresses of the callbacks.
    m_state->Packer =
        std::make_unique<TPacker>(m_state->Members, &m_state->StopRequested, &m_state->MemberTally);
    m_state->Packer->Start();
    for (size_t index = 0; index < m_state->Members.size(); ++index) {
        if (m_state->StopRequested && m_state->StopRequested())
            return Fail(QStringLiteral("The backup was stopped."));
        // Held here until libzip has made its source, so that a failure on the way frees it.
        auto state = std::make_unique<TPackedSource>(*m_state->Packer, index);
        zip_source_t* source =
            zip_source_function(m_state->Archive.get(), &TPackedSource::Callback, state.get());
        if (!source)
            return Fail(ArchiveError(m_state->Archive.get()));
        // The source frees its state when libzip frees the source.
        static_cast<void>(state.release());
        // Fails when the archive already has an entry of this name, as it would when two appended
        // folders hold the same relative path.
        if (zip_file_add(m_state->Archive.get(), m_state->Members[index].first.toUtf8().constData(), source,
                         ZIP_FL_ENC_UTF_8) < 0) {
            // Runs the callback with ZIP_SOURCE_FREE, which deletes the state released above.
            zip_source_free(source);
            return Fail(ArchiveError(m_state->Archive.get()));
        }
    }
    m_state->Members.clear();
    return true;
}

bool TZip2::WriteZipAndClose()
{
    if (!m_state->Writing)
        return Fail(QStringLiteral("No new archive was started."));
    zip_t* archive = m_state->Archive.get();
    if (!AddMembers()) {
        CloseZip();
        return false;
    }
    // An archive without entries is not written by libzip at all; it is an error here.
    if (zip_get_num_entries(archive, 0) <= 0) {
        CloseZip();
        return Fail(QStringLiteral("There is nothing to archive."));
    }
    // The archive is written here: libzip opens, reads and closes each source in turn and waits
    // where the workers are not yet done.
    if (zip_close(archive) != 0) {
        // Read before CloseZip, which discards the archive that holds the text.
        m_lastError = ArchiveError(archive);
        CloseZip();
        return false;
    }
    static_cast<void>(m_state->Archive.release());
    // Taken while the packer still exists; CloseZip destroys it together with its records.
    m_tally = m_state->Packer->Tally();
    // Copied, since CloseZip clears the path and the flush below still needs it.
    const QString path = m_state->Path;
    CloseZip();
    // libzip renames its finished file into place but does not flush it.
    TFd fd(::open(Native(path).constData(), O_RDONLY | O_CLOEXEC));
    // fsync flushes the file's data whichever descriptor wrote it, so one opened for reading will
    // do. When it fails the archive is removed, so that it is not taken for a finished one.
    if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) {
        ::unlink(Native(path).constData());
        return Fail(QStringLiteral("Cannot flush \"%1\".").arg(path));
    }
    return true;
}

bool TZip2::OpenZip(const QString& zipFile)
{
    CloseZip();
    int error = 0;
    TZipHandle archive(zip_open(Native(zipFile).constData(), ZIP_RDONLY, &error));
    if (!archive) {
        zip_error_t text;
        zip_error_init_with_code(&text, error);
        m_lastError = QStringLiteral("Cannot open \"%1\": %2")
                          .arg(zipFile, QString::fromLocal8Bit(zip_error_strerror(&text)));
        zip_error_fini(&text);
        return false;
    }
    m_state->Archive = std::move(archive);
    m_state->Path = zipFile;
    return true;
}

int TZip2::NumEntries() const
{
    // GetEntry checks its index against this count, so without an archive open for reading it
    // refuses every index before libzip is called.
    if (!m_state->Archive || m_state->Writing)
        return 0;
    // libzip counts in 64 bits; the clamp keeps a larger number from turning negative as an int.
    return int(std::min<zip_int64_t>(zip_get_num_entries(m_state->Archive.get(), 0), INT_MAX));
}

std::optional<TZipEntry> TZip2::GetEntry(int index) const
{
    if (index < 0 || index >= NumEntries())
        return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_state->Archive.get(), zip_uint64_t(index), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME))
        return std::nullopt;
    TZipEntry entry;
    entry.Name = QString::fromUtf8(st.name);
    // A size the archive does not state counts as 0, and ExtractEntry then refuses the entry as
    // soon as it yields a byte.
    entry.Size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
    entry.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? qint64(st.comp_size) : 0;
    // Some writers separate folders with a backslash, so a name ending in one counts as a folder
    // too.
    entry.IsFolder = entry.Name.endsWith(u'/') || entry.Name.endsWith(u'\\');
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_state->Archive.get(), zip_uint64_t(index), 0, &system,
                                         &attributes) == 0)
        entry.IsSpecial = IsSpecialMode(system, attributes);
    return entry;
}

std::optional<QByteArray> TZip2::ReadEntry(int index, qint64 maxSize) const
{
    const std::optional<TZipEntry> entry = GetEntry(index);
    // The stated size is checked before the buffer is allocated, so a huge claim costs no memory.
    if (!entry || entry->IsFolder || entry->IsSpecial || entry->Size > maxSize)
        return std::nullopt;
    TZipFileHandle file(zip_fopen_index(m_state->Archive.get(), zip_uint64_t(index), 0));
    if (!file)
        return std::nullopt;
    QByteArray data(qsizetype(entry->Size), Qt::Uninitialized);
    const zip_int64_t got = zip_fread(file.get(), data.data(), zip_uint64_t(data.size()));
    // Covers the error result of -1 as well as an entry that ends before its stated size.
    if (got != data.size())
        return std::nullopt;
    return data;
}

bool TZip2::ExtractEntry(int index, const QString& folder, TUnpackBudget& budget)
{
    const std::optional<TZipEntry> entry = GetEntry(index);
    if (!entry)
        return Fail(QStringLiteral("There is no entry %1.").arg(index));
    // Every entry counts against the budget, folders too, before anything is made on disk for it.
    if (!budget.AddEntry(entry->CompressedSize))
        return Fail(QStringLiteral("The archive holds too many entries."));
    if (entry->IsSpecial)
        return Fail(QStringLiteral("The entry \"%1\" is a link or a device.").arg(entry->Name));
    // The folders remembered hold for one target alone; kept for another, they would let its
    // missing folders go unmade.
    if (m_state->MadeBelow != folder) {
        m_state->Made.clear();
        m_state->MadeBelow = folder;
    }
    QString path;
    if (!SafeJoin(folder, entry->Name, path))
        return Fail(QStringLiteral("The entry \"%1\" would land outside the folder.").arg(entry->Name));
    if (entry->IsFolder)
        return MakeFoldersBelow(folder, path, m_state->Made) ||
               Fail(QStringLiteral("Cannot create \"%1\".").arg(path));
    // An archive need not list its folders, nor list them before their files, so each file makes
    // its own.
    if (!MakeFoldersBelow(folder, QFileInfo(path).path(), m_state->Made))
        return Fail(QStringLiteral("Cannot create the folder of \"%1\".").arg(path));
    TZipFileHandle source(zip_fopen_index(m_state->Archive.get(), zip_uint64_t(index), 0));
    if (!source)
        return Fail(ArchiveError(m_state->Archive.get()));
    // An existing file is overwritten, but a link in its place is refused and not written through.
    // A new file is readable by its owner alone.
    TFd target(::open(Native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (target.Get() < 0)
        return Fail(QStringLiteral("Cannot write \"%1\": %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    std::vector<char> buffer(1 << 16);
    qint64 written = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(source.get(), buffer.data(), buffer.size());
        if (got < 0)
            return Fail(QStringLiteral("Cannot unpack \"%1\": %2")
                            .arg(entry->Name, QString::fromLocal8Bit(zip_file_strerror(source.get()))));
        if (got == 0)
            break;
        written += got;
        // The stated size is only a claim, so the bytes that really come out are counted before
        // they are written: an entry stated as 100 bytes that yields 4096 fails with none of them
        // on disk.
        if (written > entry->Size || !budget.AddBytes(got))
            return Fail(
                QStringLiteral("The entry \"%1\" unpacks to more than the archive allows.").arg(entry->Name));
        // write may take fewer bytes than asked, so the rest is offered again. A result of 0
        // counts as a failure, or the loop might not end.
        for (qint64 done = 0; done < got;) {
            const ssize_t put = ::write(target.Get(), buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return Fail(QStringLiteral("Cannot write \"%1\": %2")
                                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            done += put;
        }
    }
    // Some file systems report a failed write only at the close, which the destructor would pass
    // over.
    if (!target.Close())
        return Fail(QStringLiteral("Cannot write \"%1\".").arg(path));
    return true;
}

int TZip2::Unzip(const QString& folder, const TUnpackLimits& limits)
{
    // One budget for the whole run, so that the limits hold for all entries together and not for
    // each one.
    TUnpackBudget budget(limits);
    const int count = NumEntries();
    // NumEntries gives 0 here too; the check tells a missing archive, -1, from an empty one, 0.
    if (!m_state->Archive || m_state->Writing) {
        Fail(QStringLiteral("No archive is open."));
        return -1;
    }
    for (int index = 0; index < count; ++index) {
        // The first failure ends the run with its text in m_lastError; what was unpacked before it
        // stays in the folder.
        if (!ExtractEntry(index, folder, budget))
            return -1;
    }
    return count;
}

} // namespace lm
