/*
 * Answers requests that arrive as WM_COPYDATA records. WndProc checks the size and the sender,
 * Dispatch picks the work by command, and FileCommand or the search commands fill a reply that
 * WndProc sends back to a window of the same process. Open searches live in m_searches, by client
 * and then by number, so a client reaches only those it opened itself. A search begins with
 * bcFindFirst, which hands out the number that bcFindNext and bcFindClose need. Searches that an
 * ended client left open are closed at a later bcFindFirst or by the destructor.
 */
#include "helpers/broker/fLmBroker.h"

#include "foundation/uBroker.h"
#include "foundation/uSecureString.h"
#include "helpers/broker/uBrokerFiles.h"
#include "helpers/broker/uBrokerRules.h"
#include "platform/win/WinRegistry.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>

namespace lm {

namespace {

constexpr UINT kReplyTimeoutMs = 10000;

void SetReplyValue(TBrokerMessage& reply, qint32 value)
{
    reply.ParamCount = 1;
    reply.Params[0].SetValue(value);
}

} // namespace

// Neither member is left empty, so WndProc and FileCommand can call them without a test.
TFrmLmBroker::TFrmLmBroker(TSenderCheck senderCheck, TFolders folders, QObject* parent)
    : TMessageWindow(QString::fromLatin1(kBrokerWindowClass), QStringLiteral("Lockmere"), parent),
      m_senderCheck(senderCheck ? std::move(senderCheck) : TSenderCheck(IsBrokerSenderAllowed)),
      m_folders(folders ? std::move(folders) : TFolders(BrokerAllowedFolders))
{
}

TFrmLmBroker::~TFrmLmBroker()
{
    for (auto& [client, searches] : m_searches)
        for (auto& [number, rec] : searches)
            FindClose(rec);
}

int TFrmLmBroker::SearchCount(DWORD client) const
{
    const auto it = m_searches.find(client);
    return it == m_searches.end() ? 0 : int(it->second.size());
}

void TFrmLmBroker::WndProc(TMessage& message)
{
    if (message.Msg == WM_CLOSE) {
        message.Result = 0;
        QCoreApplication::quit();
        return;
    }
    message.Result = 0;
    // The size must match exactly, since a whole record is copied out below. A refused message
    // leaves Result at 0.
    if (message.Msg != WM_COPYDATA || !message.CopyData || !message.CopyData->lpData ||
        message.CopyData->cbData != DWORD(kBrokerMessageSize))
        return;
    if (!m_senderCheck(message.SenderPid))
        return;
    TBrokerMessage request;
    std::memcpy(&request, message.CopyData->lpData, sizeof request);
    TBrokerMessage reply;
    LRESULT result = 0;
    bool send = false;
    try {
        // Dispatch copies the command into the reply before it does the work, so a request that
        // throws part way is still answered.
        send = Dispatch(message.SenderPid, request, reply, result);
    } catch (const std::exception&) {
        // The reply as far as it was filled.
        send = reply.Command != 0;
    }
    if (!send) {
        message.Result = result;
        return;
    }
    const HWND window(std::uint32_t(message.WParam));
    // Only back to a window of the program that asked.
    DWORD owner = 0;
    if (!window || GetWindowThreadProcessId(window, &owner) == 0 || owner != message.SenderPid) {
        // Slot 2 holds the file name of a search reply; with the reply unsent no receiver will
        // take it, so it is discarded here.
        DiscardBrokerParamString(reply.Params[2]);
        return;
    }
    COPYDATASTRUCT data;
    data.cbData = DWORD(kBrokerMessageSize);
    data.lpData = &reply;
    LRESULT answer = 0;
    message.Result = SendCopyDataTimeout(window, Handle(), data, kReplyTimeoutMs, &answer) ? answer : 0;
}

bool TFrmLmBroker::Dispatch(DWORD client, const TBrokerMessage& request, TBrokerMessage& reply,
                            LRESULT& result)
{
    reply = TBrokerMessage();
    reply.Command = request.Command;
    result = 0;
    const auto path = [&](int slot) { return ReadBrokerParamString(request.Params[slot]); };
    switch (request.Command) {
    case bcFindFirst:
        FindFirstCommand(client, request, reply);
        return true;
    case bcFindNext:
        FindNextCommand(client, request, reply);
        return true;
    case bcFindClose:
        FindCloseCommand(client, request);
        result = 1;
        return false;
    case bcWriteInteger:
    case bcWriteString:
    case bcWriteDateTime: {
        // The strings are read before the key is judged, so they are taken from the request even
        // when it is refused. The result 1 says that the request was handled, not that a value was
        // written.
        const QString key = path(0);
        const QString name = path(1);
        const QString text = request.Command == bcWriteString ? path(2) : QString();
        if (IsBrokerKeyAllowed(key)) {
            if (request.Command == bcWriteInteger)
                BrokerWriteInteger(key, name, request.Params[2].Value());
            else if (request.Command == bcWriteString)
                BrokerWriteString(key, name, text);
            else
                BrokerWriteDateTime(key, name, request.Params[2].DateTime());
        }
        result = 1;
        return false;
    }
    case bcDeleteKey: {
        const QString key = path(0);
        SetReplyValue(reply, IsBrokerKeyAllowed(key) && BrokerDeleteKey(key) ? 1 : 0);
        return true;
    }
    case bcFileAge:
    case bcDeleteFile:
    case bcWriteText:
    case bcWriteStream:
    case bcCopyFile:
    case bcCreateFolders:
    case bcTestOpenFile:
        return FileCommand(request, reply);
    default:
        // Unknown commands get no reply; the atoms they may carry are theirs to lose.
        return false;
    }
}

bool TFrmLmBroker::FileCommand(const TBrokerMessage& request, TBrokerMessage& reply)
{
    const auto path = [&](int slot) { return ReadBrokerParamString(request.Params[slot]); };
    const TBrokerFiles files(m_folders());
    switch (request.Command) {
    case bcFileAge: {
        const QString file = path(0);
        SetReplyValue(reply, files.IsAllowed(file) ? BrokerFileAge(file) : 0);
        return true;
    }
    case bcDeleteFile:
        SetReplyValue(reply, files.DeleteFile(path(0)) ? 1 : 0);
        return true;
    case bcWriteText: {
        const QString file = path(0);
        QByteArray text = ReadBrokerParamText(request.Params[1]);
        SetReplyValue(reply, files.WriteText(file, text) ? 1 : 0);
        // The decoded copy is overwritten before its memory goes back to the heap.
        SecureZero(text.data(), size_t(text.size()));
        return true;
    }
    case bcWriteStream: {
        const QString file = path(0);
        const QByteArray bytes = ReadBrokerParamStream(request.Params[1]);
        // A stream shorter than announced is refused before the file is touched: with a length of
        // 4096 and 1000 bytes read, the reply is 0. An empty stream is refused too.
        const bool whole = !bytes.isEmpty() && bytes.size() == request.Params[1].Length();
        SetReplyValue(reply, whole && files.WriteBytes(file, bytes) ? 1 : 0);
        return true;
    }
    case bcCopyFile: {
        const QString source = path(0);
        SetReplyValue(reply, files.CopyFile(source, path(1)) ? 1 : 0);
        return true;
    }
    case bcCreateFolders:
        SetReplyValue(reply, files.MakeFolders(path(0)) ? 1 : 0);
        return true;
    case bcTestOpenFile: {
        const QString file = path(0);
        SetReplyValue(reply, files.TestOpen(file, DWORD(request.Params[1].Value())) ? 1 : 0);
        return true;
    }
    default:
        return false;
    }
}

// A failure carries only its code, in slot 0. Success fills five slots: the result 0, the
// attributes, the name, the search number and the find data. The search must already be in
// m_searches, since operator[] would otherwise add an empty one.
void TFrmLmBroker::FindReply(DWORD client, int result, qint32 number, TBrokerMessage& reply)
{
    SetReplyValue(reply, result);
    if (result != 0)
        return;
    const TSearchRec& rec = m_searches[client][number];
    reply.ParamCount = 5;
    reply.Params[1].SetValue(rec.Attr);
    WriteBrokerParamString(reply.Params[2], rec.Name);
    reply.Params[3].SetValue(number);
    TWin32FindDataA data = rec.FindData;
    reply.Params[4].SetFindData(data);
}

void TFrmLmBroker::FindFirstCommand(DWORD client, const TBrokerMessage& request, TBrokerMessage& reply)
{
    const QString pattern = ReadBrokerParamString(request.Params[0]);
    const int attr = request.Params[1].Value();
    // Done before each new search, so that the searches of ended programs do not pile up while
    // others keep working.
    ForgetEndedClients();
    if (!IsBrokerPathAllowed(GetParentFolder(pattern), m_folders()) ||
        SearchCount(client) >= kMaxBrokerSearches) {
        SetReplyValue(reply, int(ERROR_PATH_NOT_FOUND));
        return;
    }
    TSearchRec rec;
    const int result = FindFirst(pattern, attr, rec);
    if (result != 0) {
        SetReplyValue(reply, result);
        return;
    }
    // One counter serves all clients, so two of them do not hold the same number.
    const qint32 number = m_nextSearch++;
    m_searches[client][number] = std::move(rec);
    FindReply(client, 0, number, reply);
}

void TFrmLmBroker::FindNextCommand(DWORD client, const TBrokerMessage& request, TBrokerMessage& reply)
{
    DiscardBrokerParamString(request.Params[1]);
    const qint32 number = request.Params[2].Value();
    auto searches = m_searches.find(client);
    if (searches == m_searches.end() || !searches->second.contains(number)) {
        SetReplyValue(reply, int(ERROR_INVALID_HANDLE));
        return;
    }
    // A step that fails, as at the end of the list, leaves the search open; the client still has
    // to send bcFindClose.
    const int result = FindNext(searches->second[number]);
    FindReply(client, result, number, reply);
}

void TFrmLmBroker::FindCloseCommand(DWORD client, const TBrokerMessage& request)
{
    DiscardBrokerParamString(request.Params[1]);
    const qint32 number = request.Params[2].Value();
    auto searches = m_searches.find(client);
    if (searches == m_searches.end())
        return;
    auto it = searches->second.find(number);
    if (it == searches->second.end())
        return;
    FindClose(it->second);
    searches->second.erase(it);
    // A client's entry goes with its last search, so ForgetEndedClients need not test programs
    // that closed all of theirs.
    if (searches->second.empty())
        m_searches.erase(searches);
}

void TFrmLmBroker::ForgetEndedClients()
{
    for (auto it = m_searches.begin(); it != m_searches.end();) {
        // Signal 0 delivers nothing and only tests for the process. Another error, such as EPERM,
        // means that it exists, so its searches stay.
        if (::kill(pid_t(it->first), 0) != 0 && errno == ESRCH) {
            for (auto& [number, rec] : it->second)
                FindClose(rec);
            it = m_searches.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace lm
