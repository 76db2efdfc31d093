#include "platform/components/Zip2.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lm {

namespace {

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

bool AddFile(zip_t* archive, const QString& path)
{
    const QByteArray name = QFileInfo(path).fileName().toUtf8();
    zip_source_t* source = zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
    if (!source)
        return false;
    if (zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        return false;
    }
    return true;
}

QString ArchiveError(zip_t* archive)
{
    return QString::fromLocal8Bit(zip_strerror(archive));
}

bool SameStamp(const struct stat& a, const struct stat& b)
{
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

constexpr int kReadAttempts = 4;

// One member file, read whole when libzip opens it, so that what goes into the archive is
// one version of the file even while another program rewrites it.
class TStableFileSource
{
  public:
    TStableFileSource(QString path, const std::function<bool()>* stop) : m_path(std::move(path)), m_stop(stop)
    {
        zip_error_init(&m_error);
    }
    ~TStableFileSource()
    {
        Wipe();
        zip_error_fini(&m_error);
    }

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<TStableFileSource*>(state)->Handle(data, length, command);
    }

  private:
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            return Load() ? 0 : -1;
        case ZIP_SOURCE_READ: {
            const zip_uint64_t left = zip_uint64_t(m_data.size()) - m_position;
            const zip_uint64_t count = std::min(left, length);
            std::memcpy(data, m_data.constData() + m_position, count);
            m_position += count;
            return zip_int64_t(count);
        }
        case ZIP_SOURCE_CLOSE:
            Wipe();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            struct stat info
            {
            };
            if (::stat(Native(m_path).constData(), &info) == 0) {
                st->mtime = info.st_mtim.tv_sec;
                st->valid |= ZIP_STAT_MTIME;
            }
            return sizeof(zip_stat_t);
        }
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

    bool Load()
    {
        if (m_stop && *m_stop && (*m_stop)()) {
            zip_error_set(&m_error, ZIP_ER_CANCELLED, 0);
            return false;
        }
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            TFd fd(::open(Native(m_path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            struct stat before
            {
            };
            if (fd.Get() < 0 || ::fstat(fd.Get(), &before) != 0) {
                zip_error_set(&m_error, ZIP_ER_OPEN, errno);
                return false;
            }
            Wipe();
            m_data.resize(qsizetype(before.st_size));
            qint64 done = 0;
            while (done < m_data.size()) {
                const ssize_t got = ::read(fd.Get(), m_data.data() + done, size_t(m_data.size() - done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0) {
                    zip_error_set(&m_error, ZIP_ER_READ, errno);
                    return false;
                }
                if (got == 0)
                    break;
                done += got;
            }
            char extra = 0;
            const bool atEnd = ::read(fd.Get(), &extra, 1) == 0;
            struct stat after
            {
            };
            if (done == m_data.size() && atEnd && ::stat(Native(m_path).constData(), &after) == 0 &&
                SameStamp(before, after)) {
                m_position = 0;
                return true;
            }
        }
        zip_error_set(&m_error, ZIP_ER_CHANGED, 0);
        return false;
    }

    void Wipe()
    {
        if (!m_data.isEmpty())
            std::memset(m_data.data(), 0, size_t(m_data.size()));
        m_data.clear();
        m_position = 0;
    }

    QString m_path;
    const std::function<bool()>* m_stop;
    QByteArray m_data;
    zip_uint64_t m_position = 0;
    zip_error_t m_error;
};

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
    const QStringList steps = path.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        current = current.endsWith(u'/') ? current + step : current + u'/' + step;
        const QByteArray native = Native(current);
        struct stat info
        {
        };
        if (::lstat(native.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return false;
            continue;
        }
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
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

struct TZip2::TState
{
    TZipHandle Archive;
    QString Path;
    std::function<bool()> StopRequested;
    bool Writing = false;
    // Folders made by the unpacking into `MadeBelow`.
    QString MadeBelow;
    QSet<QString> Made;
};

TZip2::TZip2() : m_state(std::make_unique<TState>()) {}

TZip2::~TZip2() = default;

void TZip2::SetStopRequest(std::function<bool()> stopRequested)
{
    m_state->StopRequested = std::move(stopRequested);
}

bool TZip2::Fail(const QString& text)
{
    m_lastError = text;
    return false;
}

void TZip2::CloseZip()
{
    m_state->Archive.reset();
    m_state->Path.clear();
    m_state->Made.clear();
    m_state->MadeBelow.clear();
    m_state->Writing = false;
}

bool TZip2::NewZip(const QString& zipFile)
{
    CloseZip();
    int error = 0;
    // Truncating leaves an existing file alone until the archive is written.
    TZipHandle archive(zip_open(Native(zipFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        zip_error_t text;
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

bool TZip2::AppendFolder(const QString& folder)
{
    if (!m_state->Writing)
        return Fail(QStringLiteral("No new archive was started."));
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root(Native(folder).toStdString());
    if (!fs::is_directory(fs::symlink_status(root, error)))
        return Fail(QStringLiteral("\"%1\" is not a folder.").arg(folder));
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
         !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        if (fs::is_regular_file(status))
            files.push_back(it->path());
    }
    if (error)
        return Fail(
            QStringLiteral("Cannot list \"%1\": %2").arg(folder, QString::fromStdString(error.message())));
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        if (m_state->StopRequested && m_state->StopRequested())
            return Fail(QStringLiteral("The backup was stopped."));
        const QString name =
            QFile::decodeName(QByteArray::fromStdString(file.lexically_relative(root).generic_string()));
        const QString path = QFile::decodeName(QByteArray::fromStdString(file.string()));
        auto state = std::make_unique<TStableFileSource>(path, &m_state->StopRequested);
        zip_source_t* source =
            zip_source_function(m_state->Archive.get(), &TStableFileSource::Callback, state.get());
        if (!source)
            return Fail(ArchiveError(m_state->Archive.get()));
        // The source frees its state when libzip frees the source.
        static_cast<void>(state.release());
        if (zip_file_add(m_state->Archive.get(), name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            return Fail(ArchiveError(m_state->Archive.get()));
        }
    }
    return true;
}

bool TZip2::WriteZipAndClose()
{
    if (!m_state->Writing)
        return Fail(QStringLiteral("No new archive was started."));
    zip_t* archive = m_state->Archive.get();
    // An archive without entries is not written by libzip at all; it is an error here.
    if (zip_get_num_entries(archive, 0) <= 0) {
        CloseZip();
        return Fail(QStringLiteral("There is nothing to archive."));
    }
    if (zip_close(archive) != 0) {
        m_lastError = ArchiveError(archive);
        CloseZip();
        return false;
    }
    static_cast<void>(m_state->Archive.release());
    const QString path = m_state->Path;
    CloseZip();
    // libzip renames its finished file into place but does not flush it.
    TFd fd(::open(Native(path).constData(), O_RDONLY | O_CLOEXEC));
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
    if (!m_state->Archive || m_state->Writing)
        return 0;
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
    entry.Size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
    entry.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? qint64(st.comp_size) : 0;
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
    if (!entry || entry->IsFolder || entry->IsSpecial || entry->Size > maxSize)
        return std::nullopt;
    TZipFileHandle file(zip_fopen_index(m_state->Archive.get(), zip_uint64_t(index), 0));
    if (!file)
        return std::nullopt;
    QByteArray data(qsizetype(entry->Size), Qt::Uninitialized);
    const zip_int64_t got = zip_fread(file.get(), data.data(), zip_uint64_t(data.size()));
    if (got != data.size())
        return std::nullopt;
    return data;
}

bool TZip2::ExtractEntry(int index, const QString& folder, TUnpackBudget& budget)
{
    const std::optional<TZipEntry> entry = GetEntry(index);
    if (!entry)
        return Fail(QStringLiteral("There is no entry %1.").arg(index));
    if (!budget.AddEntry(entry->CompressedSize))
        return Fail(QStringLiteral("The archive holds too many entries."));
    if (entry->IsSpecial)
        return Fail(QStringLiteral("The entry \"%1\" is a link or a device.").arg(entry->Name));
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
    if (!MakeFoldersBelow(folder, QFileInfo(path).path(), m_state->Made))
        return Fail(QStringLiteral("Cannot create the folder of \"%1\".").arg(path));
    TZipFileHandle source(zip_fopen_index(m_state->Archive.get(), zip_uint64_t(index), 0));
    if (!source)
        return Fail(ArchiveError(m_state->Archive.get()));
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
        if (written > entry->Size || !budget.AddBytes(got))
            return Fail(
                QStringLiteral("The entry \"%1\" unpacks to more than the archive allows.").arg(entry->Name));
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
    if (!target.Close())
        return Fail(QStringLiteral("Cannot write \"%1\".").arg(path));
    return true;
}

int TZip2::Unzip(const QString& folder, const TUnpackLimits& limits)
{
    TUnpackBudget budget(limits);
    const int count = NumEntries();
    if (!m_state->Archive || m_state->Writing) {
        Fail(QStringLiteral("No archive is open."));
        return -1;
    }
    for (int index = 0; index < count; ++index) {
        if (!ExtractEntry(index, folder, budget))
            return -1;
    }
    return count;
}

} // namespace lm
