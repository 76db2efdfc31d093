// Windows and window messages between the user's programs: a TMessageWindow of a class is
// found with FindWindow and reached with PostMessage, SendMessage and WM_COPYDATA, handled on
// its own thread's Qt event loop; only programs of the same user reach it.
#pragma once

#include "platform/win/WinTypes.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace lm {

struct COPYDATASTRUCT
{
    quint64 dwData = 0;
    DWORD cbData = 0;
    const void* lpData = nullptr;
};

// One message as a window's procedure sees it.
struct TMessage
{
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
    // WM_COPYDATA: the record, with exactly the bytes the sender gave; valid during the call.
    const COPYDATASTRUCT* CopyData = nullptr;
    // The sending program, as the system vouches for it.
    DWORD SenderPid = 0;
    DWORD SenderUid = 0;
    // Sent (the sender waits for Result) rather than posted.
    bool Sent = false;
};

class TWindowEndpoint;

// A window whose handler ends it uses deleteLater. While a thread waits in SendMessage, the
// messages sent to its own windows are still handled (a receiver may answer by sending back);
// posted ones wait for the event loop.
class TMessageWindow : public QObject
{
  public:
    using THandler = std::function<void(TMessage& message)>;

    // Registers the window's endpoint; Handle() is null when that is not possible.
    explicit TMessageWindow(const QString& className, const QString& windowName = {},
                            QObject* parent = nullptr);
    ~TMessageWindow() override;

    HWND Handle() const;
    QString ClassName() const;
    QString WindowText() const;
    void SetWindowText(const QString& text);
    // Called for every message unless WndProc is overridden.
    void SetHandler(THandler handler);

  protected:
    // The window procedure; the default hands the message to the handler, else leaves 0.
    virtual void WndProc(TMessage& message);
    bool event(QEvent* event) override;

  private:
    friend class TWindowEndpoint;
    void Deliver(TMessage& message);

    std::unique_ptr<TWindowEndpoint> m_endpoint;
    THandler m_handler;
};

// The first live window of the class (any class when empty) and, when given, the title
// (compared without regard to letter case); null when none. Endpoints of programs that died
// are removed on the way.
HWND FindWindow(const QString& className, const QString& windowName = {});
bool IsWindow(HWND window);
QString GetWindowText(HWND window);
// The pid of the program that owns the window, through processId; 0 when it does not exist.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

// Queues the message for the window and returns at once. WM_COPYDATA cannot be posted.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// Waits, without a time limit, for the window's result; 0 when it cannot be delivered.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// As SendMessage, giving up after timeoutMs (last error ERROR_TIMEOUT); true when delivered.
bool SendMessageTimeout(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result);
// WM_COPYDATA with the sender's own window as wParam.
LRESULT SendCopyData(HWND window, HWND sender, const COPYDATASTRUCT& data);
bool SendCopyDataTimeout(HWND window, HWND sender, const COPYDATASTRUCT& data, UINT timeoutMs,
                         LRESULT* result);

} // namespace lm
