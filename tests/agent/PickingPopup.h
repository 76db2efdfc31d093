// A search popup that answers every request with a fill of one login, as a user's pick would.
#pragma once

#include "agent/server/uLmAgent4.h"

#include <QTimer>

namespace lm::test {

class TPickingPopup final : public ILmPopup4
{
  public:
    TPickingPopup(TPopup4Events events, QByteArray pick)
        : m_events(std::move(events)), m_pick(std::move(pick))
    {
    }
    void Popup(TKeychain&, ILmConnection* connection, bool, quint8, const QString&, quint8 source,
               QPoint point, TXWindow) override
    {
        m_connection = connection;
        QTimer::singleShot(
            0, [this, source, point] { m_events.onFill(source, {}, m_pick, 0, 1, m_connection, point); });
    }
    void FillItem(ILmConnection*, const QByteArray&) override {}
    void Cancel() override { m_connection = nullptr; }
    ILmConnection* Connection() const override { return m_connection; }
    qint64 LastPopupTime() const override { return 0; }

  private:
    TPopup4Events m_events;
    QByteArray m_pick;
    ILmConnection* m_connection = nullptr;
};

} // namespace lm::test
