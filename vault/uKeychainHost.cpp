/*
 * Connects the vault's agent link and busy cursor to the running program: a lock request goes to
 * the agent's window, found by its class, and cursor calls go to the program's nested cursor.
 */
#include "vault/uKeychainHost.h"

#include "foundation/uAgentServices.h"
#include "foundation/uCursors.h"
#include "platform/win/WinMessages.h"

namespace lm {

namespace {

class TWindowAgentLink final : public IAgentLink
{
  public:
    bool PostLock() override
    {
        const HWND agent = FindWindow(QString::fromLatin1(AgentWindowClass));
        // True means the message was queued, not that the agent has locked.
        return agent && PostMessage(agent, WM_LM_AGENTLOCK, 0, 0);
    }
};

class TProgramBusyCursor final : public IBusyCursor
{
  public:
    void Begin() override { BeginBusyCursor(); }
    void End() override { EndBusyCursor(); }
};

} // namespace

std::shared_ptr<IAgentLink> NewAgentLink()
{
    return std::make_shared<TWindowAgentLink>();
}

std::shared_ptr<IBusyCursor> NewBusyCursor()
{
    return std::make_shared<TProgramBusyCursor>();
}

} // namespace lm
