#include "vault/uBandFile4.h"

#include "foundation/uDirectoryWatch.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "platform/win/WinErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace lm {

namespace {

constexpr int kLockWaitMs = 5000;
constexpr int kLockPollMs = 5;
constexpr char kLockFileName[] = ".lmvault.lock";
// Marks the hidden files a batch writes beside its targets: ".NAME" + marker + pid + "-" + random.
constexpr char kBatchMarker[] = ".lmb";

// The lock file lies in the vault file's own folder, so that every process of the user that
// writes the vault meets the same lock, whatever runtime folder it was given. Its name does not
// end in a vault file's extension, so no listing takes it for one.
QString LockFilePath(const QString& path)
{
    return QFileInfo(path).absolutePath() + u'/' + QLatin1String(kLockFileName);
}

} // namespace

TVaultFileLock::TVaultFileLock(const QString& path)
{
    const QString lockPath = LockFilePath(path);
    const int fd = ::open(QFile::encodeName(lockPath).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        // Not held by anyone: the folder refuses the lock file (read-only, full).
        SetLastError(ErrorFromErrno(errno));
        return;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    for (int waited = 0;; waited += kLockPollMs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockWaitMs)
            break;
        QThread::msleep(kLockPollMs);
    }
    // Held by another writer: no error of the system's.
    SetLastError(errno == EWOULDBLOCK || errno == EINTR ? ERROR_SUCCESS : ErrorFromErrno(errno));
    ::close(fd);
}

TVaultFileLock::~TVaultFileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

QByteArray TScriptFile::Text() const
{
    QByteArray text = Leading;
    text.append(JSONToText(Object.get()));
    text.append(Trailing);
    return text;
}

QByteArrayView SplitScriptText(QByteArrayView text, QByteArrayView& leading, QByteArrayView& trailing)
{
    const qsizetype open = text.indexOf('{');
    const qsizetype close = text.lastIndexOf('}');
    if (open < 0 || close < open) {
        leading = text;
        trailing = {};
        return {};
    }
    leading = text.first(open);
    trailing = text.sliced(close + 1);
    return text.sliced(open, close - open + 1);
}

QByteArrayView TrimToBraces(QByteArrayView text)
{
    QByteArrayView leading;
    QByteArrayView trailing;
    return SplitScriptText(text, leading, trailing);
}

TScriptFile ParseScriptFile(QByteArrayView text)
{
    TScriptFile file;
    QByteArrayView leading;
    QByteArrayView trailing;
    const QByteArrayView json = SplitScriptText(text, leading, trailing);
    file.Leading = leading.toByteArray();
    file.Trailing = trailing.toByteArray();
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    auto object = json.isEmpty() ? nullptr : ParseJSONObject(json, &status);
    if (object && status == TJSONParseStatus::Parsed)
        file.Object = std::move(object);
    return file;
}

qsizetype MemberIndexIgnoringCase(const TJSONObject* object, QByteArrayView name)
{
    if (!object)
        return -1;
    if (const TJSONPair* exact = object->FindPair(name)) {
        for (qsizetype i = 0; i < object->Count(); ++i)
            if (object->PairAt(i) == exact)
                return i;
    }
    for (qsizetype i = 0; i < object->Count(); ++i)
        if (JSONValueToUTF8(object->PairAt(i)->NameNode()).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void SetMemberIgnoringCase(TJSONObject* object, QByteArrayView name, std::unique_ptr<TJSONValue> value)
{
    const qsizetype index = MemberIndexIgnoringCase(object, name);
    if (index < 0)
        object->AddPair(TJSONPair::CreateNamed(name, false, std::move(value)));
    else
        object->PairAt(index)->AddChild(std::move(value));
}

bool RemoveMemberIgnoringCase(TJSONObject* object, QByteArrayView name)
{
    const qsizetype index = MemberIndexIgnoringCase(object, name);
    if (index < 0)
        return false;
    RemoveJSONMember(object, JSONValueToUTF8(object->PairAt(index)->NameNode()));
    return true;
}

// Room to grow by many records, so that a patch seldom takes new memory.
qsizetype SpliceRoom(qsizetype size)
{
    return size / 16 + 4096;
}

void SpliceText(QByteArray& text, qsizetype at, qsizetype removed, QByteArrayView inserted)
{
    const qsizetype tail = text.size() - at - removed;
    const qsizetype size = text.size() - removed + inserted.size();
    if (size > text.capacity())
        text.reserve(size + SpliceRoom(size));
    if (size > text.size())
        text.resize(size);
    char* data = text.data();
    std::memmove(data + at + inserted.size(), data + at + removed, size_t(tail));
    if (!inserted.isEmpty())
        std::memcpy(data + at, inserted.data(), size_t(inserted.size()));
    text.resize(size);
}

// ---- held band texts ----

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype SkipBlanks(QByteArrayView text, qsizetype at)
{
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    return at;
}

// Past the closing quote of the string that opens at `at`; -1 when it does not close.
// Past the bytes that are neither a quote nor a backslash, sixteen at a time: a band is mostly
// long strings.
qsizetype PlainRunEnd(QByteArrayView text, qsizetype at)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (text.size() - at >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (mask)
            return at + __builtin_ctz(unsigned(mask));
        at += 16;
    }
#endif
    while (at < text.size() && text[at] != '"' && text[at] != '\\')
        ++at;
    return at;
}

qsizetype StringEnd(QByteArrayView text, qsizetype at)
{
    for (at = PlainRunEnd(text, at + 1); at < text.size(); at = PlainRunEnd(text, at + 2)) {
        if (text[at] == '"')
            return at + 1;
    }
    return -1;
}

bool IsScalar(QByteArrayView token)
{
    if (token == "true" || token == "false" || token == "null")
        return true;
    return !token.isEmpty() && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    });
}

} // namespace

qsizetype ScannedValueEnd(QByteArrayView text, qsizetype at)
{
    if (at >= text.size())
        return -1;
    const char first = text[at];
    if (first == '"')
        return StringEnd(text, at);
    if (first != '{' && first != '[') {
        qsizetype end = at;
        while (end < text.size() && !IsBlank(text[end]) && text[end] != ',' && text[end] != '}' &&
               text[end] != ']')
            ++end;
        return IsScalar(text.sliced(at, end - at)) ? end : -1;
    }
    // Brackets are counted, not matched: the record's own parse checks them.
    int depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            at = StringEnd(text, at);
            if (at < 0)
                return -1;
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return at + 1;
        ++at;
    }
    return -1;
}

bool ForEachScannedMember(QByteArrayView object,
                          const std::function<bool(QByteArrayView name, QByteArrayView value)>& member)
{
    if (object.size() < 2 || object.front() != '{' || object.back() != '}')
        return false;
    const qsizetype close = object.size() - 1;
    qsizetype at = SkipBlanks(object, 1);
    while (at < close) {
        const qsizetype nameEnd = object[at] == '"' ? StringEnd(object, at) : -1;
        if (nameEnd < 0 || nameEnd > close)
            return false;
        const QByteArrayView name = object.sliced(at + 1, nameEnd - at - 2);
        at = SkipBlanks(object, nameEnd);
        if (at >= close || object[at] != ':')
            return false;
        const qsizetype value = SkipBlanks(object, at + 1);
        const qsizetype end = ScannedValueEnd(object, value);
        if (end < 0 || end > close || !member(name, object.sliced(value, end - value)))
            return false;
        at = SkipBlanks(object, end);
        if (at < close && object[at] == ',') {
            at = SkipBlanks(object, at + 1);
            if (at >= close)
                return false;
        } else if (at != close) {
            return false;
        }
    }
    return true;
}

namespace {
// Where the value of the member whose quoted name starts at `quote` begins; -1 when that quoted
// text stands as no member name.
qsizetype ValueAfterName(QByteArrayView object, qsizetype quote, qsizetype nameSize)
{
    qsizetype before = quote - 1;
    while (before >= 0 && IsBlank(object[before]))
        --before;
    if (before < 0 || (object[before] != '{' && object[before] != ','))
        return -1;
    const qsizetype colon = SkipBlanks(object, quote + nameSize + 2);
    if (colon >= object.size() || object[colon] != ':')
        return -1;
    return SkipBlanks(object, colon + 1);
}
} // namespace

QByteArrayView FindMemberValue(QByteArrayView object, QByteArrayView name)
{
    if (name.isEmpty() || name.contains('"') || name.contains('\\'))
        return {};
    std::vector<QByteArray> spellings{name.toByteArray().toUpper()};
    if (const QByteArray lower = name.toByteArray().toLower(); lower != spellings.front())
        spellings.push_back(lower);
    qsizetype found = -1;
    for (const QByteArray& spelling : spellings) {
        const QByteArray quoted = '"' + spelling + '"';
        for (qsizetype at = object.indexOf(quoted); at >= 0; at = object.indexOf(quoted, at + 1)) {
            const qsizetype value = ValueAfterName(object, at, spelling.size());
            if (value < 0)
                continue;
            if (found >= 0)
                return {};
            found = value;
        }
    }
    const qsizetype end = found < 0 ? -1 : ScannedValueEnd(object, found);
    return end < 0 ? QByteArrayView() : object.sliced(found, end - found);
}

void TBandPlaces::Defer(const TFileStamp& stamp)
{
    m_stamp = stamp;
    m_places.clear();
    m_deferred = true;
}

void TBandPlaces::Note(QByteArrayView text, const TFileStamp& stamp)
{
    m_stamp = stamp;
    m_places.clear();
    m_deferred = false;
    QByteArrayView leading;
    QByteArrayView trailing;
    const QByteArrayView object = SplitScriptText(text, leading, trailing);
    std::vector<std::pair<QByteArray, TPlace>> named;
    const bool scanned =
        !object.isEmpty() && ForEachScannedMember(object, [&](QByteArrayView name, QByteArrayView value) {
            if (name.contains('\\'))
                return false;
            QByteArray key = name.toByteArray().toUpper();
            const size_t hash = qHash(key);
            named.emplace_back(std::move(key), TPlace{hash, value.data() - text.data(), value.size()});
            return true;
        });
    if (!scanned)
        return;
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Two names that differ only in case leave it to the whole read to tell which one counts.
    for (std::size_t i = 1; i < named.size(); ++i)
        if (named[i].first == named[i - 1].first)
            return;
    m_places.reserve(named.size());
    for (const auto& [key, place] : named)
        m_places.push_back(place);
    std::sort(m_places.begin(), m_places.end(),
              [](const TPlace& a, const TPlace& b) { return a.Hash < b.Hash; });
}

const TBandPlaces::TPlace* TBandPlaces::PlaceOf(const TFileStamp& stamp, QByteArrayView name) const
{
    if (m_places.empty() || !stamp.SameContent(m_stamp) || name.contains('\\'))
        return nullptr;
    const size_t hash = qHash(name.toByteArray().toUpper());
    const auto [first, last] =
        std::equal_range(m_places.begin(), m_places.end(), TPlace{hash, 0, 0},
                         [](const TPlace& a, const TPlace& b) { return a.Hash < b.Hash; });
    // A name whose hash another shares is left to the whole read.
    return last - first == 1 ? &*first : nullptr;
}

QByteArrayView TBandPlaces::ValueIn(QByteArrayView text, const TFileStamp& stamp, QByteArrayView name) const
{
    const TPlace* place = text.size() == m_stamp.Size ? PlaceOf(stamp, name) : nullptr;
    return place ? text.sliced(place->Offset, place->Length) : QByteArrayView();
}

QByteArray TBandPlaces::Read(const QString& path, const TFileStamp& stamp, QByteArrayView name) const
{
    const TPlace* place = PlaceOf(stamp, name);
    if (!place)
        return {};
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == m_stamp.ModifiedNs &&
        st.st_size == m_stamp.Size && quint64(st.st_ino) == m_stamp.Inode &&
        quint64(st.st_dev) == m_stamp.Device) {
        bytes.resize(place->Length);
        qint64 done = 0;
        while (done < place->Length) {
            const ssize_t n =
                ::pread(fd, bytes.data() + done, std::size_t(place->Length - done), place->Offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        if (done != place->Length)
            bytes.clear();
    }
    ::close(fd);
    return bytes;
}

namespace {

// A name the writer writes as it is, one byte a character.
bool IsPlainName(QByteArrayView name)
{
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

// The whole write's order of members (letters folded), for plain names.
bool PlainNameLess(QByteArrayView x, QByteArrayView y)
{
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i)
        if (fold(x[i]) != fold(y[i]))
            return fold(x[i]) < fold(y[i]);
    return x.size() < y.size();
}

} // namespace

bool TBandText::Assign(QByteArray text, const TFileStamp& stamp, bool written)
{
    Clear();
    m_text = std::move(text);
    QByteArrayView leading;
    QByteArrayView trailing;
    const QByteArrayView object = SplitScriptText(m_text, leading, trailing);
    const char* const base = m_text.constData();
    // A text sorted as the writer sorts it is searched by halves; only another needs an index.
    m_sorted = true;
    QByteArrayView previous;
    const auto take = [&](QByteArrayView name, QByteArrayView value) {
        if (name.contains('\\'))
            return false;
        if (m_sorted && (!IsPlainName(name) || (!previous.isNull() && !PlainNameLess(previous, name))))
            m_sorted = false;
        previous = name;
        m_values.push_back({name.data() - base, name.size(), value.data() - base, value.size()});
        return true;
    };
    // A text read whole from the disk is checked as a whole write in the pass that finds its
    // members; a text cut short (at a zero byte, or by a write under way) is none.
    const bool whole = written || m_text.size() == stamp.Size;
    const bool checked = whole && !written && !object.isEmpty() && IsWrittenJSONObjectText(object, take);
    if (!checked && !written) {
        m_values.clear();
        m_sorted = true;
        previous = {};
    }
    const bool scanned = checked || (!object.isEmpty() && ForEachScannedMember(object, take));
    if (!scanned || (!m_sorted && !BuildIndex())) {
        Clear();
        return false;
    }
    m_whole = written || (checked && m_sorted);
    m_stamp = stamp;
    m_held = true;
    return true;
}

void TBandText::Clear()
{
    m_text.clear();
    m_stamp = {};
    m_values.clear();
    m_index.clear();
    m_sorted = false;
    m_held = false;
    m_whole = false;
}

bool TBandText::IsWholeWrite() const
{
    return m_held && m_whole;
}

// Two names that differ only in case leave it to a whole parse to tell which one counts.
bool TBandText::BuildIndex()
{
    m_index.reserve(qsizetype(m_values.size()));
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        const TSpan& span = m_values[i];
        QByteArray key =
            QByteArrayView(m_text).sliced(span.NameOffset, span.NameLength).toByteArray().toUpper();
        if (m_index.contains(key))
            return false;
        m_index.insert(key, qsizetype(i));
    }
    return true;
}

qsizetype TBandText::LowerBound(QByteArrayView name) const
{
    qsizetype low = 0;
    qsizetype high = qsizetype(m_values.size());
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (PlainNameLess(NameAt(middle), name))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

QByteArrayView TBandText::NameAt(qsizetype index) const
{
    const TSpan& span = m_values[size_t(index)];
    return QByteArrayView(m_text).sliced(span.NameOffset, span.NameLength);
}

qsizetype TBandText::IndexOf(QByteArrayView name) const
{
    if (!m_held)
        return -1;
    if (!m_sorted)
        return m_index.value(name.toByteArray().toUpper(), -1);
    // Every name here is plain: another matches none of them, as the index would tell.
    if (!IsPlainName(name))
        return -1;
    const qsizetype at = LowerBound(name);
    return at < qsizetype(m_values.size()) && !PlainNameLess(name, NameAt(at)) ? at : -1;
}

QByteArrayView TBandText::Value(QByteArrayView name) const
{
    const qsizetype index = IndexOf(name);
    if (index < 0)
        return {};
    const TSpan& span = m_values[size_t(index)];
    return QByteArrayView(m_text).sliced(span.Offset, span.Length);
}

void TBandText::Shift(qsizetype fromIndex, qsizetype delta)
{
    if (delta == 0)
        return;
    for (auto span = m_values.begin() + fromIndex; span != m_values.end(); ++span) {
        span->NameOffset += delta;
        span->Offset += delta;
    }
}

bool TBandText::Replace(QByteArrayView name, QByteArrayView value)
{
    const qsizetype index = IndexOf(name);
    if (index < 0)
        return false;
    TSpan& span = m_values[size_t(index)];
    SpliceText(m_text, span.Offset, span.Length, value);
    const qsizetype delta = value.size() - span.Length;
    span.Length = value.size();
    Shift(index + 1, delta);
    return true;
}

void TBandText::SetStamp(const TFileStamp& stamp)
{
    m_stamp = stamp;
}

bool TBandText::Insert(QByteArrayView name, QByteArrayView value)
{
    // Placed where the writer sorts it, which only a sorted text tells.
    if (!m_held || !m_sorted || !IsPlainName(name) || IndexOf(name) >= 0)
        return false;
    const qsizetype position = LowerBound(name);
    const bool last = position == qsizetype(m_values.size());
    const bool comma = !m_values.empty();
    QByteArray member;
    member.reserve(name.size() + value.size() + 4);
    if (comma && last)
        member += ',';
    member.append('"').append(name).append("\":").append(value);
    if (comma && !last)
        member += ',';
    qsizetype at = m_text.indexOf('{') + 1;
    if (!last)
        at = m_values[size_t(position)].NameOffset - 1;
    else if (comma)
        at = m_values.back().Offset + m_values.back().Length;
    SpliceText(m_text, at, 0, member);
    Shift(position, member.size());
    const qsizetype nameAt = at + (comma && last ? 2 : 1);
    m_values.insert(m_values.begin() + position,
                    TSpan{nameAt, name.size(), nameAt + name.size() + 2, value.size()});
    return true;
}

namespace {

// A file's next text, read and changed under its lock.
struct TPlannedText
{
    QString Path;
    bool Existed = false;
    QByteArray OldText;
    QByteArray NewText;
};

TVaultFileResult PlanChange(const QString& path, QByteArrayView newText,
                            const std::function<bool(TJSONObject&)>& change, TPlannedText& plan)
{
    plan.Path = path;
    plan.Existed = QFileInfo::exists(path);
    if (plan.Existed)
        plan.OldText = ReadFileText(path);
    else if (newText.isEmpty())
        return TVaultFileResult::Missing;
    TScriptFile file = ParseScriptFile(plan.Existed ? QByteArrayView(plan.OldText) : newText);
    if (!file.Object)
        return TVaultFileResult::Damaged;
    if (!change(*file.Object))
        return TVaultFileResult::Unchanged;
    SortJSONObject(file.Object.get());
    plan.NewText = file.Text();
    return TVaultFileResult::Written;
}

bool WritePlanned(const TPlannedText& plan)
{
    QDir().mkpath(QFileInfo(plan.Path).absolutePath());
    return WriteTextFileSafely(plan.Path, plan.NewText, true);
}

bool IsProcessAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The hidden files a batch of a process that is gone left in the folder (it died between
// writing them and switching them in): they hold texts that were never committed, or old texts.
void RemoveStaleBatchFiles(const QString& folder)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(folder).constData()),
                                                  ::closedir);
    if (!dir)
        return;
    std::vector<QByteArray> stale;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        const qsizetype marker = name.lastIndexOf(kBatchMarker);
        if (!name.startsWith('.') || marker < 0)
            continue;
        const QByteArray tail = name.mid(marker + qsizetype(sizeof(kBatchMarker) - 1));
        bool ok = false;
        const qint64 pid = tail.left(tail.indexOf('-')).toLongLong(&ok);
        if (ok && !IsProcessAlive(pid))
            stale.push_back(name);
    }
    for (const QByteArray& name : stale) {
        // An old text set aside where the folder has neither exchanges nor links goes back when
        // its file is missing (the batch died between its two renames).
        const QByteArray original = name.mid(1, name.lastIndexOf(kBatchMarker) - 1);
        if (name.endsWith(".old") &&
            ::faccessat(::dirfd(dir.get()), original.constData(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 &&
            ::renameat(::dirfd(dir.get()), name.constData(), ::dirfd(dir.get()), original.constData()) == 0)
            continue;
        ::unlinkat(::dirfd(dir.get()), name.constData(), 0);
    }
}

// The record of a batch whose new texts all stand beside their files: from the moment it is in
// place the batch counts as made, and whoever takes the lock next finishes its renames.
constexpr char kRecordName[] = ".lmvault.batch";
constexpr char kRecordStaging[] = ".lmvault.batch.new";
constexpr QByteArrayView kRecordHeader = "lmvault batch 1\n";

TVaultBatchStep& StepHook()
{
    static TVaultBatchStep hook;
    return hook;
}

void Step()
{
    if (const TVaultBatchStep& hook = StepHook())
        hook();
}

// A new file at the name in the folder, written whole and flushed; nothing is left of it on
// failure.
bool WriteNewFile(int folder, const QByteArray& name, QByteArrayView data)
{
    Step();
    const TFileDescriptor file(
        ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.IsValid())
        return false;
    Step();
    const bool written = WriteAll(file.Get(), data.data(), data.size());
    Step();
    if (written && ::fsync(file.Get()) == 0)
        return true;
    ::unlinkat(folder, name.constData(), 0);
    return false;
}

void SyncFolder(int folder)
{
    Step();
    ::fsync(folder);
}

// What a plain name of a batch's new text stands for: ".NAME" + marker + pid + "-" + random
// gives NAME; empty for any other name.
QByteArray TargetOfSide(QByteArrayView side)
{
    const qsizetype marker = side.lastIndexOf(QByteArrayView(kBatchMarker));
    if (!side.startsWith('.') || marker < 2 || side.contains('/'))
        return {};
    const QByteArray target = side.sliced(1, marker - 1).toByteArray();
    return target.startsWith('.') || target.contains('/') ? QByteArray() : target;
}

// Under the folder's lock: the renames of a batch recorded as made and not yet through are
// made, then the record goes. Each rename is made once, so a second kill on the way loses
// nothing: what was switched in has no new text beside it any more.
void FinishRecordedBatch(int folder)
{
    ::unlinkat(folder, kRecordStaging, 0);
    const TFileDescriptor record(::openat(folder, kRecordName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!record.IsValid())
        return;
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(record.Get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, n);
    }
    if (text.startsWith(kRecordHeader)) {
        for (const QByteArray& side : text.mid(kRecordHeader.size()).split('\n')) {
            const QByteArray target = TargetOfSide(side);
            if (target.isEmpty() || ::faccessat(folder, side.constData(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            Step();
            ::renameat(folder, side.constData(), folder, target.constData());
        }
        SyncFolder(folder);
    }
    Step();
    ::unlinkat(folder, kRecordName, 0);
    SyncFolder(folder);
}

// What a batch killed in the folder left, put right under the folder's lock: a recorded batch
// is finished, and the new texts of one that never got its record go.
void FinishRecordedBatchIn(const QString& folder)
{
    const TFileDescriptor fd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.IsValid())
        FinishRecordedBatch(fd.Get());
}

// The recorded batch of the file's folder, when there is one, finished before a write of the
// file: the batch's renames would otherwise put its texts over the write.
void FinishRecordedBatchOf(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo::exists(folder + u'/' + QLatin1String(kRecordName)))
        FinishRecordedBatchIn(folder);
}

// What a batch killed in the folder left, put right under the folder's lock: a recorded batch
// is finished, and the new texts of one that never got its record go.
void FinishInterruptedBatch(const QString& folder)
{
    FinishRecordedBatchIn(folder);
    RemoveStaleBatchFiles(folder);
}

// A batch's new texts, written in full beside their files, then recorded, then switched in by
// renames, which need no space: a full disk can fail only the writing, while every old file
// stands. A kill before the record leaves the old files and new texts that the next batch or
// open removes; a kill after it leaves a batch that the next one finishes.
class TBatchSwitch
{
  public:
    TBatchSwitch(const std::vector<TPlannedText>& plans, const QString& folder) : m_plans(plans)
    {
        m_sides.resize(plans.size());
        QDir().mkpath(folder);
        m_folder.Reset(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ~TBatchSwitch()
    {
        if (m_folder.IsValid()) {
            for (const QByteArray& side : m_sides)
                if (!side.isEmpty())
                    ::unlinkat(m_folder.Get(), side.constData(), 0);
            if (m_recorded)
                ::unlinkat(m_folder.Get(), kRecordName, 0);
        }
        for (const int fd : m_held) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    }
    TBatchSwitch(const TBatchSwitch&) = delete;
    TBatchSwitch& operator=(const TBatchSwitch&) = delete;

    bool WriteAll(QString& failedPath)
    {
        for (std::size_t i = 0; i < m_plans.size(); ++i) {
            const QByteArray side = SideName(m_plans[i].Path);
            if (!m_folder.IsValid() || !WriteNewFile(m_folder.Get(), side, m_plans[i].NewText)) {
                failedPath = m_plans[i].Path;
                return false;
            }
            m_sides[i] = side;
        }
        return true;
    }

    // Another program writing one of the files keeps the batch out, as a single write waits.
    bool HoldTargets(QString& failedPath)
    {
        for (const TPlannedText& plan : m_plans) {
            if (!plan.Existed)
                continue;
            const int fd =
                ::open(QFile::encodeName(plan.Path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 || !LockWithin(fd, FileLockWaitLimit())) {
                if (fd >= 0)
                    ::close(fd);
                failedPath = plan.Path;
                return false;
            }
            m_held.push_back(fd);
        }
        return true;
    }

    // The batch is made once its record stands: written aside, flushed and renamed in.
    bool Record(QString& failedPath)
    {
        QByteArray text = kRecordHeader.toByteArray();
        for (const QByteArray& side : m_sides)
            text += side + '\n';
        ::unlinkat(m_folder.Get(), kRecordStaging, 0);
        if (!WriteNewFile(m_folder.Get(), kRecordStaging, text)) {
            failedPath = m_plans.front().Path;
            return false;
        }
        Step();
        if (::renameat(m_folder.Get(), kRecordStaging, m_folder.Get(), kRecordName) != 0) {
            ::unlinkat(m_folder.Get(), kRecordStaging, 0);
            failedPath = m_plans.front().Path;
            return false;
        }
        m_recorded = true;
        SyncFolder(m_folder.Get());
        return true;
    }

    bool SwitchAll(QString& failedPath)
    {
        TDirectoryWatch& watch = DirectoryWatch();
        const bool watched =
            watch.Active() && !watch.Folder().isEmpty() && m_plans.front().Path.startsWith(watch.Folder());
        const TWatchPause pause(watched ? &watch : nullptr);
        for (std::size_t i = 0; i < m_plans.size(); ++i) {
            Step();
            const QByteArray target = QFile::encodeName(QFileInfo(m_plans[i].Path).fileName());
            if (::renameat(m_folder.Get(), m_sides[i].constData(), m_folder.Get(), target.constData()) == 0) {
                m_sides[i].clear();
                continue;
            }
            failedPath = m_plans[i].Path;
            Undo(i);
            return false;
        }
        SyncFolder(m_folder.Get());
        Step();
        ::unlinkat(m_folder.Get(), kRecordName, 0);
        m_recorded = false;
        if (pause.Pausing())
            for (const TPlannedText& plan : m_plans)
                watch.NoteOwnChange(plan.Path, GetFileStamp(plan.Path));
        return true;
    }

  private:
    static QByteArray SideName(const QString& path)
    {
        return '.' + QFile::encodeName(QFileInfo(path).fileName()) + kBatchMarker +
               QByteArray::number(::getpid()) + '-' +
               QByteArray::number(QRandomGenerator::system()->generate(), 16);
    }

    static bool LockWithin(int fd, int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
        }
        return true;
    }

    // A rename that failed after the record: the files switched in before it take their old
    // texts again (still held here), so that the batch stands as not made. Should that fail
    // too, the record stays, and the next batch or open finishes the batch instead.
    void Undo(std::size_t failed)
    {
        for (std::size_t j = 0; j < failed; ++j) {
            const TPlannedText& plan = m_plans[j];
            const bool undone = plan.Existed ? WriteTextFileSafely(plan.Path, plan.OldText, true)
                                             : ::unlink(QFile::encodeName(plan.Path).constData()) == 0;
            if (!undone) {
                m_recorded = false;
                for (QByteArray& side : m_sides)
                    side.clear();
                return;
            }
        }
    }

    const std::vector<TPlannedText>& m_plans;
    std::vector<QByteArray> m_sides; // the new texts' names while they stand beside their files
    std::vector<int> m_held;
    TFileDescriptor m_folder;
    bool m_recorded = false;
};

} // namespace

TVaultFileResult ChangeVaultFile(const QString& path, QByteArrayView newText,
                                 const std::function<bool(TJSONObject&)>& change)
{
    const TVaultFileLock lock(path);
    if (!lock.IsHeld())
        return TVaultFileResult::Locked;
    FinishRecordedBatchOf(path);
    TPlannedText plan;
    const TVaultFileResult planned = PlanChange(path, newText, change, plan);
    if (planned != TVaultFileResult::Written)
        return planned;
    return WritePlanned(plan) ? TVaultFileResult::Written : TVaultFileResult::WriteFailed;
}

TVaultFileResult SetVaultRecord(const QString& path, QByteArrayView newText, QByteArrayView name,
                                QByteArrayView value, TBandText& held)
{
    const TVaultFileLock lock(path);
    if (!lock.IsHeld())
        return TVaultFileResult::Locked;
    FinishRecordedBatchOf(path);
    if (held.IsHeld() && GetFileStamp(path).SameContent(held.Stamp()) && held.IsWholeWrite()) {
        // Patched where it is held: a save touches no other copy of the band.
        const bool patched =
            held.Value(name).isEmpty() ? held.Insert(name, value) : held.Replace(name, value);
        if (patched) {
            if (!WriteTextFileSafely(path, held.Text(), true)) {
                held.Clear();
                return TVaultFileResult::WriteFailed;
            }
            held.SetStamp(GetFileStamp(path));
            return TVaultFileResult::Written;
        }
    }
    TPlannedText plan;
    const TVaultFileResult planned = PlanChange(
        path, newText,
        [&](TJSONObject& band) {
            TJSONParseStatus status = TJSONParseStatus::Damaged;
            std::unique_ptr<TJSONObject> record = ParseJSONObject(value, &status);
            if (!record || status != TJSONParseStatus::Parsed)
                return false;
            SetMemberIgnoringCase(&band, name, std::move(record));
            return true;
        },
        plan);
    if (planned != TVaultFileResult::Written)
        return planned;
    if (!WritePlanned(plan)) {
        held.Clear();
        return TVaultFileResult::WriteFailed;
    }
    held.Assign(std::move(plan.NewText), GetFileStamp(path), true);
    return TVaultFileResult::Written;
}

TVaultFileResult ChangeVaultFiles(std::vector<TVaultFileEdit> edits, QString& failedPath)
{
    failedPath.clear();
    if (edits.empty())
        return TVaultFileResult::Unchanged;
    std::sort(edits.begin(), edits.end(),
              [](const TVaultFileEdit& a, const TVaultFileEdit& b) { return a.Path < b.Path; });
    // One record stands for the whole batch: its files share the record's folder.
    const QString folder = QFileInfo(edits.front().Path).absolutePath();
    for (const TVaultFileEdit& edit : edits)
        if (QFileInfo(edit.Path).absolutePath() != folder) {
            failedPath = edit.Path;
            return TVaultFileResult::WriteFailed;
        }
    const TVaultFileLock lock(edits.front().Path);
    if (!lock.IsHeld()) {
        failedPath = edits.front().Path;
        return TVaultFileResult::Locked;
    }
    FinishInterruptedBatch(folder);
    RemoveStaleSafeWriteTemporaries(folder);
    std::vector<TPlannedText> plans;
    for (const TVaultFileEdit& edit : edits) {
        TPlannedText plan;
        const TVaultFileResult planned = PlanChange(edit.Path, edit.NewText, edit.Change, plan);
        if (planned == TVaultFileResult::Unchanged)
            continue;
        if (planned != TVaultFileResult::Written) {
            failedPath = edit.Path;
            return planned;
        }
        plans.push_back(std::move(plan));
    }
    if (plans.empty())
        return TVaultFileResult::Unchanged;
    TBatchSwitch batch(plans, folder);
    if (!batch.WriteAll(failedPath) || !batch.HoldTargets(failedPath) || !batch.Record(failedPath) ||
        !batch.SwitchAll(failedPath))
        return TVaultFileResult::WriteFailed;
    return TVaultFileResult::Written;
}

namespace {

// Whether a batch left anything in the folder, looked at without the lock, whose file the lock
// would make: a new entry would make the folder's listing look fresh.
bool HasBatchLeftovers(const QString& folder)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(folder).constData()),
                                                  ::closedir);
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArrayView name(entry->d_name);
        if (name.startsWith('.') &&
            (name.contains(QByteArrayView(kBatchMarker)) || name == kRecordName || name == kRecordStaging))
            return true;
    }
    return false;
}

} // namespace

void FinishVaultBatch(const QString& folder)
{
    if (!HasBatchLeftovers(folder))
        return;
    const TVaultFileLock lock(folder + u'/' + QLatin1String(kLockFileName));
    if (lock.IsHeld())
        FinishInterruptedBatch(folder);
}

void SetVaultBatchStep(TVaultBatchStep step)
{
    StepHook() = std::move(step);
}

} // namespace lm
