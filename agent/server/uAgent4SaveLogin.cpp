#include "agent/server/uAgent4SaveLogin.h"

#include "agent/app/uMainLink.h"
#include "agent/server/uAgent4Handlers.h"
#include "vault/uKeychain.h"

#include <QPointer>

namespace lm {

TSaveLoginRoad SaveLoginRoad(TSaveDialogHooks hooks)
{
    return [hooks = std::move(hooks)](TAgent4Handlers& agent, ILmConnection& connection,
                                      const TJSONObject& payload) {
        const TAgent4Services& services = agent.Services();
        TSaveLoginContext context;
        context.vault = agent.Vault(false);
        context.request.payload = &payload;
        context.request.sourceName = agent.SourceName(connection);
        context.request.nextGen = connection.Capabilities().Contains(u"NextGenFillItem");
        context.request.noeticFolder = services.noeticFolder;
        const TXWindow browser = agent.BrowserWindowOf(&connection);
        context.request.owner = quintptr(browser);
        std::shared_ptr<IAgent4Desktop> desktop = services.desktop;
        if (desktop && browser)
            context.browserRect = desktop->WindowRect(browser);
        // The windows outlive this call; the agent may go first.
        QPointer<TAgent4Handlers> owner(&agent);
        context.beginModal = [owner] {
            if (owner)
                owner->BeginModal();
        };
        context.endModal = [owner] {
            if (owner)
                owner->EndModal();
        };
        if (desktop)
            context.forceForeground = [desktop](quintptr window) {
                desktop->ForceForeground(TXWindow(window));
            };
        context.hooks = hooks;
        if (!context.hooks.vaultUsable && services.checkAgentVault)
            context.hooks.vaultUsable = [check = services.checkAgentVault](TKeychain& vault) {
                return check(vault) && IsWritableVaultPath(vault.Path());
            };
        ShowSaveLogin(context);
    };
}

} // namespace lm
