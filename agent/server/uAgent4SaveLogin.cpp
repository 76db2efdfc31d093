/*
 * Turns a login sent by a connection into a save window. The function that SaveLoginRoad returns
 * first asks the list of shown windows for a refusal, then fills a context from the agent and its
 * services, shows the window and records it in the list. That list is shared by all calls of the
 * function and by its copies, so the limits hold across them. The modal callbacks hold the agent
 * weakly, while the desktop is kept alive by the callback that uses it.
 */
#include "agent/server/uAgent4SaveLogin.h"

#include "agent/app/uLog.h"
#include "agent/app/uMainLink.h"
#include "agent/server/uAgent4Handlers.h"
#include "vault/uKeychain.h"

#include <QPointer>

namespace lm {

QString TShownSaveWindows::Refusal(const QObject* connection)
{
    // Destroyed windows drop out here, so no one has to report a close; an entry whose connection
    // has gone still counts while its window lives.
    m_shown.removeIf([](const TShown& shown) { return !shown.window; });
    for (const TShown& shown : m_shown)
        if (shown.connection == connection)
            return QStringLiteral("A save window of this client is open");
    // With kMaxShown at 4, four live windows keep out a fifth, whichever connection asks.
    if (m_shown.size() >= kMaxShown)
        return QStringLiteral("%1 save windows are open").arg(m_shown.size());
    return {};
}

void TShownSaveWindows::Add(QObject* connection, QObject* window)
{
    if (window)
        m_shown.append(TShown{connection, window});
}

TSaveLoginRoad SaveLoginRoad(TSaveDialogHooks hooks)
{
    return [hooks = std::move(hooks), shown = std::make_shared<TShownSaveWindows>()](
               TAgent4Handlers& agent, ILmConnection& connection, const TJSONObject& payload) {
        // Held weakly because it is used again after ShowSaveLogin returns, when the connection
        // may be gone.
        const QPointer<QObject> from(connection.ConnectionObject());
        const QString refusal = shown->Refusal(from);
        if (!refusal.isEmpty()) {
            TLmLog::WarnNamed(u"TLmAgent4", QStringLiteral("%1: the login from %2 is not offered for saving.")
                                                .arg(refusal, agent.SourceName(connection)));
            return;
        }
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
        // A copy for this call: the vaultUsable fallback set below binds this agent's check and
        // must not stay in the shared hooks.
        context.hooks = hooks;
        if (!context.hooks.vaultUsable && services.checkAgentVault)
            context.hooks.vaultUsable = [check = services.checkAgentVault](TKeychain& vault) {
                return check(vault) && IsWritableVaultPath(vault.Path());
            };
        // A connection gone while an unlock window showed leaves its window counted all the same.
        shown->Add(from, SaveWindowObject(ShowSaveLogin(context)));
    };
}

} // namespace lm
