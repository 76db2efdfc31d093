// The websocket agent's popup: its ILmPopup4 seam over the search popup TLmPopup4, with the
// popup's events handed back to the agent.
#pragma once

#include "agent/app/uPopup4.h"
#include "agent/server/uLmAgent4.h"

#include <functional>
#include <memory>

namespace lm {

class TLmAgentPopup4 final : public ILmPopup4
{
  public:
    using TWindowRect = std::function<QRect(TXWindow window)>;

    TLmAgentPopup4(TPopup4Events events, TLmPopup4::TVaultGetter vaultGetter, TWindowRect windowRect,
                   TPopupServices services = {}, bool isIE = false);

    void Popup(TKeychain& vault, ILmConnection* connection, bool canReport, quint8 browserKind,
               const QString& pageUrl, quint8 source, QPoint point, TXWindow browserWindow) override;
    void FillItem(ILmConnection* connection, const QByteArray& uuid) override;
    void Cancel() override;
    ILmConnection* Connection() const override { return m_connection; }
    qint64 LastPopupTime() const override;

    TLmPopup4& Inner() { return *m_popup; }

  private:
    static ILmConnection* ConnectionOf(QObject* object);

    TPopup4Events m_events;
    TWindowRect m_windowRect;
    std::unique_ptr<TLmPopup4> m_popup;
    ILmConnection* m_connection = nullptr;
};

// The factory the agent's services take; `isIE` for the Internet Explorer link's variant.
TPopup4Factory MakeAgentPopupFactory(TLmPopup4::TVaultGetter vaultGetter,
                                     std::shared_ptr<IAgent4Desktop> desktop, TPopupServices services = {},
                                     bool isIE = false);

} // namespace lm
