// The broker's hidden window: it takes 1648-byte request records by WM_COPYDATA, does the file
// or registry work for the sender and answers with a reply record sent back to the sender's
// window while the request is still being handled.
#pragma once

#include "foundation/VqFile.h"
#include "foundation/uBrokerConsts.h"
#include "platform/win/WinMessages.h"

#include <functional>
#include <map>

namespace lm {

// Open searches one client may hold at once.
constexpr int kMaxBrokerSearches = 64;

class TFrmLmBroker : public TMessageWindow
{
  public:
    using TSenderCheck = std::function<bool(DWORD pid)>;
    // The folders a file command may reach, read anew for each request.
    using TFolders = std::function<QStringList()>;

    // Null ones take the broker's own rules.
    explicit TFrmLmBroker(TSenderCheck senderCheck = {}, TFolders folders = {}, QObject* parent = nullptr);
    ~TFrmLmBroker() override;

    // The request of one client; fills the reply and tells whether one is to be sent. The
    // result of a command answered without reply goes to `result`.
    bool Dispatch(DWORD client, const TBrokerMessage& request, TBrokerMessage& reply, LRESULT& result);
    // Open searches of a client.
    int SearchCount(DWORD client) const;

  protected:
    void WndProc(TMessage& message) override;

  private:
    void FindReply(DWORD client, int result, qint32 number, TBrokerMessage& reply);
    void FindFirstCommand(DWORD client, const TBrokerMessage& request, TBrokerMessage& reply);
    // A file command, with the folders it may reach read once for it.
    bool FileCommand(const TBrokerMessage& request, TBrokerMessage& reply);
    void FindNextCommand(DWORD client, const TBrokerMessage& request, TBrokerMessage& reply);
    void FindCloseCommand(DWORD client, const TBrokerMessage& request);
    void ForgetEndedClients();

    TSenderCheck m_senderCheck;
    TFolders m_folders;
    // The searches each client holds, by the numbers it was given.
    std::map<DWORD, std::map<qint32, TSearchRec>> m_searches;
    qint32 m_nextSearch = 1;
};

} // namespace lm
