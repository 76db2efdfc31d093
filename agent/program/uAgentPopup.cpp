/*
 * Adapts the search popup, whose events carry plain QObject pointers, to the agent's popup
 * interface, which speaks of ILmConnection. The constructor routes the popup's events to the
 * agent's handlers and converts each connection on the way up; Popup and FillItem convert in the
 * other direction. MakeAgentPopupFactory packs everything but the events, which the agent hands
 * over when it creates a popup.
 */
#include "agent/program/uAgentPopup.h"

namespace lm {

TLmAgentPopup4::TLmAgentPopup4(TPopup4Events events, TLmPopup4::TVaultGetter vaultGetter,
                               TWindowRect windowRect, TPopupServices services, bool isIE)
    : m_events(std::move(events)), m_windowRect(std::move(windowRect)),
      m_popup(std::make_unique<TLmPopup4>(isIE, std::move(vaultGetter)))
{
    m_popup->Services = std::move(services);
    // The handlers capture this and read m_events. The header declares m_popup after m_events, so
    // the popup is destroyed first and its handlers never see destroyed events.
    m_popup->UnlockEvent = [this](QObject* connection, QPoint point, bool& ok) {
        // Without an unlock handler the popup is told that unlocking failed.
        ok = m_events.onUnlock ? m_events.onUnlock(ConnectionOf(connection), point) : false;
    };
    m_popup->FillEvent = [this](TLmPopup4&, const TPopupFill& fill) {
        if (m_events.onFill)
            m_events.onFill(fill.Source, fill.Url, fill.Uuid, fill.OpenIn, fill.Kind,
                            ConnectionOf(fill.Connection), fill.Point);
    };
    m_popup->ReportEvent = [this](TLmPopup4&, QObject* connection) {
        if (m_events.onReport)
            m_events.onReport(ConnectionOf(connection));
    };
    m_popup->SaveLoginEvent = [this](TLmPopup4&, QObject* connection, QPoint point) {
        if (m_events.onSaveLogin)
            m_events.onSaveLogin(ConnectionOf(connection), point);
    };
    m_popup->BeginModal = [this](QObject*) {
        if (m_events.beforeDialog)
            m_events.beforeDialog();
    };
    m_popup->EndModal = [this](QObject*) {
        if (m_events.afterDialog)
            m_events.afterDialog();
    };
}

ILmConnection* TLmAgentPopup4::ConnectionOf(QObject* object)
{
    // A cast across two unrelated bases, checked at run time: null, or an object that is no
    // ILmConnection, comes out as null.
    return dynamic_cast<ILmConnection*>(object);
}

void TLmAgentPopup4::Popup(TKeychain& vault, ILmConnection* connection, bool canReport, quint8 browserKind,
                           const QString& pageUrl, quint8 source, QPoint point, TXWindow browserWindow)
{
    // Set before the popup is shown, so Connection() already answers while Popup runs. The pointer
    // is not owned, and Cancel is what resets it.
    m_connection = connection;
    const QRect rect = m_windowRect && browserWindow ? m_windowRect(browserWindow) : QRect();
    m_popup->SetBrowserWindowId(quintptr(browserWindow));
    m_popup->Popup(&vault, dynamic_cast<QObject*>(connection), canReport, browserKind, pageUrl, source, point,
                   rect);
}

void TLmAgentPopup4::FillItem(ILmConnection* connection, const QByteArray& uuid)
{
    m_popup->FillItem(dynamic_cast<QObject*>(connection), uuid);
}

void TLmAgentPopup4::Cancel()
{
    // Cleared first, so anything that asks for Connection() while the popup is cancelling gets
    // null.
    m_connection = nullptr;
    m_popup->Cancel();
}

qint64 TLmAgentPopup4::LastPopupTime() const
{
    const QDateTime shown = m_popup->LastPopupTime();
    // An invalid time becomes 0, which compares as older than any real showing.
    return shown.isValid() ? shown.toMSecsSinceEpoch() : 0;
}

TPopup4Factory MakeAgentPopupFactory(TLmPopup4::TVaultGetter vaultGetter,
                                     std::shared_ptr<IAgent4Desktop> desktop, TPopupServices services,
                                     bool isIE)
{
    return [vaultGetter = std::move(vaultGetter), desktop = std::move(desktop),
            services = std::move(services), isIE](TPopup4Events events) -> std::unique_ptr<ILmPopup4> {
        // vaultGetter and services are copied, not moved, so the factory can be called again. Each
        // popup's window callback also holds a share of the desktop and keeps it alive.
        return std::make_unique<TLmAgentPopup4>(
            std::move(events), vaultGetter,
            [desktop](TXWindow window) { return desktop ? desktop->WindowRect(window) : QRect(); }, services,
            isIE);
    };
}

} // namespace lm
