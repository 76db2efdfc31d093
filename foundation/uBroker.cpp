/*
 * Carries out file, folder and registry operations either through a separate broker program or
 * directly in this process. UseBroker picks the route from the kind of process and finds the
 * broker's window; the functions then pack their parameters into a TBrokerMessage, and Exchange
 * sends it through the one TLmBroker instance. That instance holds a single reply, overwritten by
 * the next request, so results must be read before anything else is sent. Many operations fall
 * back to the local route when the exchange fails, but a reply that reports failure is final.
 * Local text writes take a file lock first.
 */
#include "foundation/uBroker.h"

#include "foundation/uProcessKind.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinMutex.h"
#include "platform/win/WinRegistry.h"
#include "platform/win/WinShell.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <thread>

namespace lm {

namespace {

// Undecided makes the next UseBroker look at the process again; the other two values stay until
// ResetBrokerDecision.
enum class TDecision : quint8 { Undecided = 0, Use = 1, DoNot = 2 };
TDecision g_decision = TDecision::Undecided;

// 20 pauses of 250 ms: a search for the broker's window gives up after about 5 seconds.
constexpr int kFindBrokerSleeps = 20;
constexpr auto kFindBrokerPause = std::chrono::milliseconds(250);
// How long a writer waits for another writer of ours that holds the file's lock just now.
constexpr auto kLockRaceWait = std::chrono::milliseconds(250);
constexpr auto kLockRacePause = std::chrono::milliseconds(5);

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

TBrokerMessage NewRequest(TBrokerCommand command, int count)
{
    TBrokerMessage request;
    request.Command = command;
    request.ParamCount = count;
    return request;
}

// One exchange whose reply record, when `replied` is set, must repeat the command. The atoms
// of the request's text slots are taken back when the broker never saw them.
bool Exchange(HWND window, const TBrokerMessage& request, std::initializer_list<int> textSlots, bool replied)
{
    TLmBroker& broker = TLmBroker::Instance();
    // Request also fails when the broker answered the message with 0, so the atoms are taken back
    // in that case too.
    if (!broker.Request(window, request)) {
        for (const int slot : textSlots)
            DiscardBrokerParamString(request.Params[slot]);
        return false;
    }
    // With `replied` false the broker's answer to the message is enough and the reply record is
    // not looked at.
    return !replied || broker.Reply().Command == request.Command;
}

const TBrokerParam& ReplyParam(int index)
{
    // The reference points into the shared reply and shows other data after the next request.
    return TLmBroker::Instance().Reply().Params[index];
}

qint64 UnixSecondsOf(const TFileTime& time)
{
    // A file time counts 100 ns ticks from 1601. Dividing gives seconds, and the subtraction moves
    // the start to 1970: 116444736000000000 ticks become 0.
    const quint64 ticks = quint64(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    return qint64(ticks / 10000000ull) - 11644473600ll;
}

// A find reply into the search record; the result code.
int TakeFindReply(TSearchRec& rec)
{
    const TBrokerMessage& reply = TLmBroker::Instance().Reply();
    const int result = reply.Params[0].Value();
    // On an error code, or a reply without file data, the search record keeps its old contents.
    if (result != 0 || reply.ParamCount <= 1)
        return result;
    // No local search state together with a non-zero FindHandle marks the search as the broker's;
    // BrokerFindNext and BrokerFindClose choose their route by this.
    rec.Local.reset();
    rec.Attr = reply.Params[1].Value();
    // The name was already read while the reply was being handled, because its section may be gone
    // by now.
    rec.Name = TLmBroker::Instance().ReplyName();
    rec.FindHandle = reply.Params[3].Value();
    rec.FindData = reply.Params[4].FindData();
    // The high half is widened before the shift, so sizes from 4 GB up survive: high 1 and low 0
    // give 4294967296.
    rec.Size = qint64(quint64(rec.FindData.nFileSizeHigh) << 32 | rec.FindData.nFileSizeLow);
    rec.Time = UnixTimeToFileAge(time_t(UnixSecondsOf(rec.FindData.ftLastWriteTime)));
    return result;
}

// Runs the caller's write on the opened key under HKEY_CURRENT_USER and turns registry exceptions
// into false, so callers see one kind of failure.
template <typename TWrite> bool WriteRegistryValue(const QString& key, TWrite write)
{
    try {
        TRegistry registry(HKEY_CURRENT_USER);
        if (!registry.OpenKey(key, true))
            return false;
        write(registry);
        return true;
    } catch (const ERegistryException&) {
        return false;
    }
}

// Sends key, name and value as slots 0, 1 and 2. `textValue` must be true exactly when putValue
// stores a text: only then is slot 2 taken back after a failed send, and a number must not be
// treated as an atom. False means that nothing was accepted by a broker, and the callers then
// write locally.
bool SendRegistryWrite(TBrokerCommand command, const QString& key, const QString& name,
                       const std::function<void(TBrokerParam&)>& putValue, bool textValue)
{
    HWND window;
    if (!UseBroker(window))
        return false;
    TBrokerMessage request = NewRequest(command, 3);
    WriteBrokerParamString(request.Params[0], key);
    WriteBrokerParamString(request.Params[1], name);
    putValue(request.Params[2]);
    return textValue ? Exchange(window, request, {0, 1, 2}, false) : Exchange(window, request, {0, 1}, false);
}

// Where a local operation reaches its file: a plain path with links followed, or a name in a
// folder held by handle with no link at the name followed.
struct TFilePlace
{
    // AT_FDCWD makes the *at calls treat the name like an ordinary path, relative to the current
    // folder if it is not absolute.
    int Folder = AT_FDCWD;
    QByteArray Name;
    int NoFollow = 0;
};

TFilePlace PlaceOf(const QString& path)
{
    return {AT_FDCWD, Native(path), 0};
}

TFilePlace PlaceOf(const TFileAt& at)
{
    // The place borrows the folder's descriptor without owning it, so `at` must outlive the place.
    return {at.Folder.Get(), at.Name, O_NOFOLLOW};
}

// Opens the file at the place now and takes its write lock, waiting briefly for another writer
// of ours. An invalid descriptor with `busy` false when there is nothing to lock (no such file,
// or one this user may not read).
TFileDescriptor LockForWriting(const TFilePlace& place, bool& busy)
{
    busy = false;
    // The later status check must treat a link at the name just as the open does, or the two could
    // describe different files.
    const int statFlags = place.NoFollow ? AT_SYMLINK_NOFOLLOW : 0;
    const auto deadline = std::chrono::steady_clock::now() + kLockRaceWait;
    for (;;) {
        // O_NONBLOCK keeps the open from hanging on a pipe. Reading rights are enough, since flock
        // does not need a descriptor open for writing.
        TFileDescriptor fd(::openat(place.Folder, place.Name.constData(),
                                    O_RDONLY | O_CLOEXEC | O_NONBLOCK | place.NoFollow));
        if (!fd.IsValid())
            return {};
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
            struct stat held
            {
            };
            struct stat now
            {
            };
            // The lock belongs to the opened file and not to its name. If a writer put a new file
            // under the name between the open and the lock, inode or device differ and this lock
            // would guard the old file only.
            if (::fstat(fd.Get(), &held) == 0 &&
                ::fstatat(place.Folder, place.Name.constData(), &now, statFlags) == 0 &&
                held.st_ino == now.st_ino && held.st_dev == now.st_dev)
                return fd;
            // Replaced by another writer meanwhile: lock the new file.
            continue;
        }
        // Any lock error other than "held by someone else" ends the wait at once and is also
        // reported as busy. Otherwise attempts go on every 5 ms until the 250 ms are over.
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            busy = true;
            return {};
        }
        std::this_thread::sleep_for(kLockRacePause);
    }
}

// Runs `write` while holding the file's lock, which is released only after `write` has returned.
// An invalid descriptor without `busy` is no obstacle: a file that does not exist yet cannot be
// locked, and `write` may create it.
template <typename TWrite> bool WriteTextLocked(const TFilePlace& place, TWrite write)
{
    bool busy = false;
    const TFileDescriptor lock = LockForWriting(place, busy);
    if (busy) {
        // The error code lets the caller tell a file in use from other failures.
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    return write();
}

// Tests whether the file can be opened for writing under a Windows creation disposition, by really
// opening and locking it. A file created by CREATE_NEW, CREATE_ALWAYS or OPEN_ALWAYS stays behind
// after the test, and the truncating dispositions really empty the file.
bool TestOpen(const TFilePlace& place, DWORD disposition)
{
    int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK | place.NoFollow;
    bool truncate = false;
    switch (disposition) {
    case CREATE_NEW:
        // O_EXCL makes the open fail when the name already exists.
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT;
        // O_TRUNC would empty the file during the open, before the lock and the permission check;
        // a flag delays the cut until after them.
        truncate = true;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        truncate = true;
        break;
    default:
        return false;
    }
    // A lock held elsewhere fails the test immediately; unlike LockForWriting there is no waiting
    // here.
    const TFileDescriptor fd(::openat(place.Folder, place.Name.constData(), flags, 0600));
    if (!fd.IsValid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    // A file its owner may not write is read-only, also to a user whom nothing stops.
    struct stat st
    {
    };
    if (::fstat(fd.Get(), &st) != 0 || (st.st_mode & S_IWUSR) == 0)
        return false;
    // Cut only once the file is known to be nobody else's just now.
    return !truncate || ::ftruncate(fd.Get(), 0) == 0;
}

QByteArray PngBytes(const QImage& image)
{
    // Empty bytes stand for an image that could not be encoded.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? bytes : QByteArray();
}

// Is the reply window's message the reply record of the broker it waits for?
bool IsReplyFrom(const TMessage& message, HWND broker, DWORD brokerPid)
{
    // The window and the process must both match, so a message that merely names the broker's
    // window is ignored. The size must be exact because the handler copies a whole record from
    // lpData.
    return message.Msg == WM_COPYDATA && message.CopyData && message.WParam == broker.Value() &&
           message.SenderPid == brokerPid && message.CopyData->cbData == DWORD(kBrokerMessageSize) &&
           message.CopyData->lpData;
}

} // namespace

TLmBroker& TLmBroker::Instance()
{
    static TLmBroker broker;
    return broker;
}

bool TLmBroker::Request(HWND window, const TBrokerMessage& request)
{
    // Cleared first, so that a failed request does not leave the previous reply to be read as its
    // own.
    m_reply = TBrokerMessage();
    m_replyName.clear();
    // A window without a process no longer exists, and the process number is needed to check the
    // sender of the reply.
    DWORD brokerPid = 0;
    if (!window || GetWindowThreadProcessId(window, &brokerPid) == 0)
        return false;
    // The reply window lives only for this call. Its handler refers to local variables, and the
    // reply has to arrive before the send below returns.
    TMessageWindow replyWindow(QStringLiteral("TLmBrokerReply"));
    if (!replyWindow.Handle())
        return false;
    replyWindow.SetHandler([&](TMessage& message) {
        if (!IsReplyFrom(message, window, brokerPid)) {
            message.Result = 0;
            return;
        }
        std::memcpy(&m_reply, message.CopyData->lpData, sizeof m_reply);
        // A long name lies in a section that the broker keeps only until this answer.
        const bool isFind = m_reply.Command == bcFindFirst || m_reply.Command == bcFindNext;
        // Slot 2 holds a name only in find replies that carry file data, that is, with more than
        // two parameters.
        if (isFind && m_reply.Command == request.Command && m_reply.ParamCount > 2)
            m_replyName = ReadBrokerParamString(m_reply.Params[2]);
        // The 1 tells the broker that its reply was taken; other messages get 0.
        message.Result = 1;
    });
    COPYDATASTRUCT data;
    data.dwData = 0;
    data.cbData = DWORD(kBrokerMessageSize);
    data.lpData = &request;
    LRESULT answer = 0;
    // Both are needed: the message was delivered within the time limit and the broker answered it
    // with something other than 0.
    return SendCopyDataTimeout(window, replyWindow.Handle(), data, kBrokerTimeoutMs, &answer) && answer != 0;
}

// Sets `window` and returns true only when this process needs a broker and its window was found.
// False therefore also covers a broker that is needed but could not be started, and most callers
// then try the local route.
bool UseBroker(HWND& window)
{
    window = HWND();
    // The decision is made once, but the window is searched for on each call, so a broker that was
    // closed in between is started again.
    if (g_decision == TDecision::Undecided)
        g_decision = IsIEProtectedModeProcess() ? TDecision::Use : TDecision::DoNot;
    if (g_decision != TDecision::Use)
        return false;
    window = FindBroker(true);
    return bool(window);
}

HWND GetBrokerWindow()
{
    HWND window;
    UseBroker(window);
    return window;
}

// Returns the broker's window, starting the program first if `start` is set and none seems to be
// running. An existing mutex is the sign of a running broker. In that case the search also waits
// with `start` false, since the broker may not have created its window yet.
HWND FindBroker(bool start)
{
    TMutexHandle mutex = CreateMutex(QString::fromLatin1(kBrokerMutexName));
    if (mutex && !mutex.AlreadyExisted()) {
        if (!start)
            return {};
        // Only the broker program itself, never whatever else the shell would open.
        const QFileInfo program(GetBrokerProgramPath());
        if (!program.isFile() || !program.isExecutable())
            return {};
        // ShellExecute reports success with a value above 32.
        if (ShellExecute(HWND(), QStringLiteral("open"), program.filePath(), {}, {}, SW_HIDE) <= 32)
            return {};
    }
    const QString className = QString::fromLatin1(kBrokerWindowClass);
    HWND window = FindWindow(className);
    for (int sleeps = 0; !window && sleeps < kFindBrokerSleeps; ++sleeps) {
        std::this_thread::sleep_for(kFindBrokerPause);
        window = FindWindow(className);
    }
    return window;
}

namespace {
QString g_brokerProgramPath;
} // namespace

void SetBrokerProgramPath(const QString& path)
{
    g_brokerProgramPath = path;
}

QString GetBrokerProgramPath()
{
    if (!g_brokerProgramPath.isEmpty())
        return g_brokerProgramPath;
    // The address of a static variable leads to the module that contains this code. When it is a
    // library inside another program, the broker is thus looked for beside the library and not
    // beside that program. Without an absolute module path the folder of the running executable is
    // used: "/opt/x/app" gives "/opt/x".
    Dl_info info{};
    static const char anchor = 0;
    QString folder;
    if (::dladdr(&anchor, &info) != 0 && info.dli_fname && info.dli_fname[0] == '/')
        folder = QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
    else
        folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    return JoinPath(folder, QString::fromLatin1(kBrokerProgramName));
}

void StopBroker()
{
    // Passing false keeps a stop from launching a broker. The close message is only posted, so the
    // broker may still be running when this returns.
    if (const HWND window = FindBroker(false))
        PostMessage(window, WM_CLOSE, 0, 0);
}

void ResetBrokerDecision()
{
    g_decision = TDecision::Undecided;
}

int BrokerFindFirst(const QString& pattern, int attr, TSearchRec& rec)
{
    HWND window;
    if (UseBroker(window)) {
        TBrokerMessage request = NewRequest(bcFindFirst, 2);
        WriteBrokerParamString(request.Params[0], pattern);
        request.Params[1].SetValue(attr);
        // Once the broker has replied, its result code is returned even if nothing was found; the
        // local search runs only when there was no valid reply.
        if (Exchange(window, request, {0}, true))
            return TakeFindReply(rec);
    }
    return FindFirst(pattern, attr, rec);
}

int BrokerFindNext(HWND window, TSearchRec& rec)
{
    // The record decides the route, not the process: a search must be continued by the side that
    // began it.
    if (window && !rec.Local && rec.FindHandle != 0) {
        TBrokerMessage request = NewRequest(bcFindNext, 4);
        // The record's attributes, name, handle and find data all go back to the broker with each
        // step.
        request.Params[0].SetValue(rec.Attr);
        WriteBrokerParamString(request.Params[1], rec.Name);
        request.Params[2].SetValue(rec.FindHandle);
        request.Params[3].SetFindData(rec.FindData);
        if (Exchange(window, request, {1}, true))
            return TakeFindReply(rec);
    }
    return FindNext(rec);
}

void BrokerFindClose(TSearchRec& rec)
{
    HWND window;
    // Tested in this order so that closing a local search does not look for a broker or start one.
    if (!rec.Local && rec.FindHandle != 0 && UseBroker(window)) {
        TBrokerMessage request = NewRequest(bcFindClose, 4);
        request.Params[0].SetValue(rec.Attr);
        WriteBrokerParamString(request.Params[1], rec.Name);
        request.Params[2].SetValue(rec.FindHandle);
        Exchange(window, request, {1}, false);
    }
    // The handle belonged to the broker's process; zeroing it keeps it from the local FindClose
    // and makes a second call send nothing to the broker.
    rec.FindHandle = 0;
    FindClose(rec);
}

bool BrokerWriteInteger(const QString& key, const QString& name, qint32 value)
{
    // The local write runs both without a broker and after a failed send.
    if (SendRegistryWrite(
            bcWriteInteger, key, name, [&](TBrokerParam& param) { param.SetValue(value); }, false))
        return true;
    return WriteRegistryValue(key, [&](TRegistry& registry) { registry.WriteInteger(name, value); });
}

bool BrokerWriteString(const QString& key, const QString& name, const QString& value)
{
    const auto put = [&](TBrokerParam& param) { WriteBrokerParamString(param, value); };
    if (SendRegistryWrite(bcWriteString, key, name, put, true))
        return true;
    return WriteRegistryValue(key, [&](TRegistry& registry) { registry.WriteString(name, value); });
}

bool BrokerWriteDateTime(const QString& key, const QString& name, double value)
{
    if (SendRegistryWrite(
            bcWriteDateTime, key, name, [&](TBrokerParam& param) { param.SetDateTime(value); }, false))
        return true;
    // Locally the date is stored as the raw bytes of the double, so it must be read back as binary
    // data of that size.
    QByteArray bytes(sizeof value, Qt::Uninitialized);
    std::memcpy(bytes.data(), &value, sizeof value);
    return WriteRegistryValue(key, [&](TRegistry& registry) { registry.WriteBinaryData(name, bytes); });
}

void BrokerWriteValueNames(const QString& key, const QStringList& names)
{
    // An empty list returns before any key is opened or any broker is started.
    if (names.isEmpty())
        return;
    HWND window;
    if (UseBroker(window)) {
        // The broker gets one request for each name, while the local route writes all names
        // through one opened key.
        for (const QString& name : names) {
            TBrokerMessage request = NewRequest(bcWriteString, 3);
            WriteBrokerParamString(request.Params[0], key);
            WriteBrokerParamString(request.Params[1], name);
            WriteBrokerParamString(request.Params[2], QString());
            Exchange(window, request, {0, 1}, false);
        }
        return;
    }
    WriteRegistryValue(key, [&](TRegistry& registry) {
        for (const QString& name : names)
            registry.WriteString(name, QString());
    });
}

bool BrokerDeleteKey(const QString& key)
{
    HWND window;
    if (UseBroker(window)) {
        TBrokerMessage request = NewRequest(bcDeleteKey, 1);
        WriteBrokerParamString(request.Params[0], key);
        // A valid reply settles the matter, even a refusal; the local deletion is tried only when
        // the exchange failed.
        if (Exchange(window, request, {0}, true))
            return ReplyParam(0).Value() != 0;
    }
    try {
        TRegistry registry(HKEY_CURRENT_USER);
        // A key that does not exist counts as not deleted.
        return registry.KeyExists(key) && registry.DeleteKey(key);
    } catch (const ERegistryException&) {
        return false;
    }
}

TFileAge BrokerFileAge(const QString& path)
{
    HWND window;
    if (UseBroker(window)) {
        TBrokerMessage request = NewRequest(bcFileAge, 1);
        WriteBrokerParamString(request.Params[0], path);
        if (Exchange(window, request, {0}, true))
            return ReplyParam(0).Value();
    }
    return FileAgeOfStamp(GetFileStamp(path));
}

bool BrokerDeleteFile(const QString& path)
{
    // A missing file is answered here, without a trip to the broker.
    if (!IsExistingFile(path))
        return false;
    HWND window;
    if (UseBroker(window)) {
        TBrokerMessage request = NewRequest(bcDeleteFile, 1);
        WriteBrokerParamString(request.Params[0], path);
        if (Exchange(window, request, {0}, true))
            return ReplyParam(0).Value() != 0;
    }
    return ::unlink(Native(path).constData()) == 0;
}

bool BrokerWriteTextFile(const QString& path, QByteArrayView text, TFileStamp* written)
{
    HWND window;
    if (UseBroker(window)) {
        TBrokerMessage request = NewRequest(bcWriteText, 2);
        WriteBrokerParamString(request.Params[0], path);
        WriteBrokerParamText(request.Params[1], text);
        if (Exchange(window, request, {0, 1}, true)) {
            // The stamp is read from the path after the reply, whatever the broker reported, so it
            // means something only when the result is true.
            if (written)
                *written = GetFileStamp(path);
            return ReplyParam(0).Value() != 0;
        }
    }
    // The lock covers the whole replacement, so two writers that both use it take turns.
    return WriteTextLocked(PlaceOf(path), [&] { return WriteFileReplacing(path, text, 0600, written); });
}

// Replaces several files. Through the broker they go one by one and stop at the first failure,
// with the earlier ones already replaced: if the third of four fails, `replaced` is 2 and two
// stamps were added. `written` is appended to and not cleared here.
bool BrokerWriteTextFiles(const std::vector<TFileReplacement>& files, qsizetype& replaced,
                          std::vector<TFileStamp>& written)
{
    replaced = 0;
    HWND window;
    if (UseBroker(window)) {
        for (const TFileReplacement& file : files) {
            TFileStamp stamp;
            if (!BrokerWriteTextFile(file.Path, file.Data, &stamp))
                return false;
            written.push_back(stamp);
            ++replaced;
        }
        return true;
    }
    // Lets WriteFilesReplacing run a step for one path under that path's lock, as a single write
    // does.
    const auto locked = [](const QString& path, const std::function<bool()>& place) {
        return WriteTextLocked(PlaceOf(path), place);
    };
    return WriteFilesReplacing(files, 0600, replaced, &written, locked);
}

bool BrokerSavePng(const QImage* image, const QString& path)
{
    if (!image || image->isNull())
        return false;
    // Encoded before the route is chosen, so an image that cannot be encoded leaves the target
    // untouched.
    const QByteArray png = PngBytes(*image);
    if (png.isEmpty())
        return false;
    HWND window;
    if (UseBroker(window)) {
        TBrokerMessage request = NewRequest(bcWriteStream, 2);
        // The section must stay open until the broker has answered; its scope ends only after the
        // exchange.
        if (const TFileMapping section = WriteBrokerParamStream(request.Params[1], png)) {
            WriteBrokerParamString(request.Params[0], path);
            if (Exchange(window, request, {0}, false))
                return true;
            // Exchange takes back slot 0 only, so the stream's slot is given back here before the
            // local write.
            DiscardBrokerParamString(request.Params[1]);
        }
    }
    return WriteFileReplacing(path, png, 0600);
}

bool BrokerCopyFile(const QString& source, const QString& target)
{
    const TFileStamp from = GetFileStamp(source);
    const TFileStamp to = GetFileStamp(target);
    if (!from.Exists || from.IsFolder || target.isEmpty())
        return false;
    // Equal inode and device mean that both paths lead to one file, perhaps through a link, and
    // there is nothing to copy.
    if (to.Exists && to.Inode == from.Inode && to.Device == from.Device)
        return false;
    HWND window;
    if (!UseBroker(window))
        return CopyFileReplacing(source, target);
    // The existing target stays until the copy replaces it.
    if (!to.Exists && !IsExistingFolder(GetParentFolder(target)) &&
        !BrokerForceFolders(GetParentFolder(target)))
        return false;
    TBrokerMessage request = NewRequest(bcCopyFile, 2);
    WriteBrokerParamString(request.Params[0], source);
    WriteBrokerParamString(request.Params[1], target);
    // Unlike the other file operations, a copy that went to the broker is not repeated locally
    // when the exchange fails.
    return Exchange(window, request, {0, 1}, true) && ReplyParam(0).Value() != 0;
}

bool BrokerForceFolders(const QString& path)
{
    HWND window;
    if (UseBroker(window)) {
        TBrokerMessage request = NewRequest(bcCreateFolders, 1);
        WriteBrokerParamString(request.Params[0], path);
        if (Exchange(window, request, {0}, true))
            return ReplyParam(0).Value() != 0;
    }
    return CreateFolderTree(path);
}

bool BrokerTestOpenFile(const QString& path, DWORD disposition)
{
    HWND window;
    if (UseBroker(window)) {
        TBrokerMessage request = NewRequest(bcTestOpenFile, 2);
        WriteBrokerParamString(request.Params[0], path);
        // The disposition travels as a signed number in the slot and keeps its 32 bits.
        request.Params[1].SetValue(qint32(disposition));
        if (Exchange(window, request, {0}, true))
            return ReplyParam(0).Value() != 0;
    }
    return TestOpen(PlaceOf(path), disposition);
}

bool TestOpenFileAt(const TFileAt& at, DWORD disposition)
{
    // Works directly on the folder held by handle, without a broker; an invalid handle fails
    // before any file is touched.
    return at.Folder.IsValid() && TestOpen(PlaceOf(at), disposition);
}

bool WriteTextFileAt(const TFileAt& at, QByteArrayView text, TFileStamp* written)
{
    // Takes the same kind of lock as the path version, but a link at the name is not followed when
    // locking.
    return WriteTextLocked(PlaceOf(at), [&] { return WriteFileReplacingAt(at, text, 0600, written); });
}

} // namespace lm
