// The helper's link to the agent: finds or starts the agent's window, connects with a sealed
// identifier from which both sides derive the fill data's session key, sends the helper's
// requests and carries out the agent's (fill, address, manual save, disconnect).
#pragma once

#include "foundation/uAgentRequest.h"
#include "foundation/uSecureString.h"
#include "iehelper/uDOM.h"
#include "platform/win/WinMessages.h"

#include <QTimer>

#include <functional>
#include <memory>

namespace lm {

// The helper's end of the window messages: a hidden window that is the sender of every
// request, so the agent answers to it.
class TLmAgentBroker
{
  public:
    using TLmAgentMessage = std::function<LRESULT(HWND sender, const TAgentRequest& request)>;
    TLmAgentBroker();
    HWND Handle() const { return FWindowHandle->Handle(); }
    // True when the receiver answered non-zero.
    bool Send(HWND AHandle, const TAgentRequest& ARequest) const;
    TLmAgentMessage FOnMessage;

  private:
    std::unique_ptr<TMessageWindow> FWindowHandle;
};

// A timer that also holds the page and the item of a bookmark fill.
class TTimerEx : public QTimer
{
  public:
    QString URL;
    QString UUID;
};

// The start command of the agent: the machine's Run value "TervaLmAgent", else its URL.
QString GetAgentStartCommand();

// How long a fill that had to navigate first waits for its page.
inline constexpr int kPendingFillMs = 30000;

class TLmJSE4
{
  public:
    using TLmGetDOM = std::function<TLmDOM&()>;
    using TLmGetWebBrowser = std::function<IWebBrowser2*(bool bCurrTab)>;
    TLmJSE4(TLmGetDOM getDOM, TLmGetWebBrowser getWebBrowser);
    ~TLmJSE4();
    TLmJSE4(const TLmJSE4&) = delete;
    TLmJSE4& operator=(const TLmJSE4&) = delete;

    bool Connected() const { return FConnected; }
    HWND GetAgentHWND(bool CanStart);
    void Connect(HWND AppHWND, HWND TabHWND);
    void Disconnect();
    void HandleDisconnect() { FConnected = false; }
    // `AParent`: the browser's frame window, over which the not-found notice is centred.
    bool ShowPopupMenu(quint64 AParent, const QString& URL);
    bool ShowError(const QString& Value, bool bSevere);
    bool PressEnterKey();
    bool HandleFillLogin(IWebBrowser2* WB, const TAgentRequest& AR);
    bool HandleNavigateComplete();
    bool HandleManualSave(IWebBrowser2* WB);
    bool FormPost(IWebBrowser2* WB, QByteArrayView PostData);
    void BookmarkLoaded(const QString& sUUID, const QString& sURL);
    // Answers the agent's request 4 with the visible tab's address.
    bool SendActiveURL(HWND sender);
    IWebBrowser2* GetWebBrowser(bool bCurrTab) const;
    // The helper window the agent answers to; made on first use.
    TLmAgentBroker& AgentBroker();

    // The owner's handler of the agent's requests; its result is the message's.
    TLmAgentBroker::TLmAgentMessage FOnMessage;

  private:
    bool Send(HWND window, const TAgentRequest& request);
    bool ReportFill(IWebBrowser2* WB, const QString& Ovv, const ISecureStringA& Dec, const QString& Opt);
    void NavigateTimerTick();
    void LoginTimerTick();
    void BookmarkTimerTick();
    QTimer& LoginTimer();
    QTimer& NavigateTimer();
    TTimerEx& BookmarkTimer();

    TLmGetDOM FGetDOM;
    TLmGetWebBrowser FGetWebBrowser;
    bool FConnected = false;
    ISecureStringW FEncKey;
    std::unique_ptr<QTimer> FLoginTimer;
    std::unique_ptr<QTimer> FNavigateTimer;
    std::unique_ptr<TTimerEx> FBookmarkTimer;
    std::unique_ptr<TLmAgentBroker> FAgentBroker;
};

// The process-wide pending fill, set by a fill that navigates first.
struct TLmLoginInfo
{
    QString Ovv;
    ISecureStringA Dec;
    QString Opt;
    qint64 ExpiresMs = 0;
    bool IsEmpty() const { return Ovv.isEmpty() && !Dec && Opt.isEmpty(); }
};
const TLmLoginInfo& PendingFill();
void SetPendingFill(TLmLoginInfo info);
// Empties it; its fill data is wiped with the last holder.
void ClearPendingFill();
// Whether the page may take the pending fill: within its time, on the item's own domain.
bool PendingFillFitsPage(const TLmLoginInfo& info, const QString& pageURL, qint64 nowMs);

// Releases the process-wide notice window (library unload).
void ReleaseAgentNotFound();

} // namespace lm
