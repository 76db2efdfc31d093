// One helper library of the Internet Explorer link, that is one browser tab, and the agent's
// list of them. The popup sees a helper as a connection like the extensions' ones.
#pragma once

#include "agent/server/uLmConnection.h"
#include "foundation/uSecureString.h"
#include "platform/win/WinInput.h"
#include "platform/win/WinTypes.h"

#include <QObject>

#include <memory>
#include <vector>

namespace lm {

class TCopyDataConnection : public QObject, public ILmConnection
{
  public:
    explicit TCopyDataConnection(HWND helperWindow) : HelperWindow(helperWindow) {}

    // The helper's hidden window: the sender of its requests and the target of the agent's.
    HWND HelperWindow;
    // The browser's "IEFrame" and the tab's "Frame Tab" X windows, from the connect request.
    TXWindow FrameWindow = 0;
    TXWindow TabWindow = 0;
    // The key of the fill data sent to this helper; empty until a connect derives it.
    ISecureStringW SessionKey;

    bool HasSessionKey() const { return SessionKey && !SessionKey->Text().isEmpty(); }

    QString ExtId() const override { return {}; }
    void SetExtId(const QString&) override {}
    QString Origin() const override { return {}; }
    QObject* ConnectionObject() override { return this; }
    TAuthInfo& AuthInfo() override { return m_authInfo; }
    TCapabilities& Capabilities() override { return m_capabilities; }
    QString Code() const override { return {}; }
    void SetCode(const QString&) override {}
    quint8 AuthState() const override { return asAuthorised; }
    void SetAuthState(quint8) override {}
    int MessageNumber() const override { return 0; }
    void SetMessageNumber(int) override {}
    void Drop() override {}
    // Its helper said goodbye: a window of it still shown ends, and nothing more is sent to it.
    bool Gone() const override { return m_gone; }
    void MarkGone() { m_gone = true; }

  private:
    bool m_gone = false;
    TAuthInfo m_authInfo;
    TCapabilities m_capabilities;
};

// An owning list in the order the helpers connected.
class TCopyDataConnections
{
  public:
    // Appends a connection for the helper window; its index.
    int Add(HWND helperWindow);
    // -1 when no connection has the window.
    int IndexOfWindow(HWND helperWindow) const;
    int IndexOf(const TCopyDataConnection* connection) const;
    // nullptr outside the list.
    TCopyDataConnection* At(int index) const;
    // Freed once the loop it was deleted in returns: a window of it may have it on the stack.
    void Delete(int index);
    int Count() const { return int(m_items.size()); }

  private:
    std::vector<std::unique_ptr<TCopyDataConnection>> m_items;
};

} // namespace lm
