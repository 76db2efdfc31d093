// The protocol-4 save road: a "saveLogin" of a connection of either agent, with the agent's vault,
// modal events and browser window, handed to the save windows.
#pragma once

#include "agent/app/uAutoSaveShow.h"
#include "agent/server/uLmAgent4.h"

#include <QList>
#include <QPointer>

namespace lm {

// The save windows on screen, each with the connection it came from: one per connection and a
// few in all, so that a peer cannot bury the user under them.
class TShownSaveWindows
{
  public:
    static constexpr int kMaxShown = 4;

    // Why a new window may not show; empty when it may.
    QString Refusal(const QObject* connection);
    void Add(QObject* connection, QObject* window);

  private:
    struct TShown
    {
        QPointer<QObject> connection;
        QPointer<QObject> window;
    };
    QList<TShown> m_shown;
};

// For TAgent4Services::saveLogin.
TSaveLoginRoad SaveLoginRoad(TSaveDialogHooks hooks);

} // namespace lm
