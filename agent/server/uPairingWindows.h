// Keeps the pairing and notice windows a browser peer can raise one at a time and few: a client
// cannot stack windows on the user, nor raise them faster than the user can read them. While one
// shows the agent goes on serving every other connection.
#pragma once

#include "agent/server/uLmConnection.h"
#include "agent/server/uWebSocketTypes.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

namespace lm {

class TPairingWindows
{
  public:
    // A connection may raise one window in this long; an origin this many in a span.
    static constexpr qint64 kConnectionGapMs = 30'000;
    static constexpr int kWindowsPerOrigin = 3;
    static constexpr qint64 kOriginSpanMs = 60'000;

    explicit TPairingWindows(TWsClock clock = {});

    // True when a window may show now for the connection: none shows, and neither the
    // connection nor its origin has raised its share lately. The window then counts as shown,
    // and as open until Close.
    bool TryOpen(ILmConnection& connection);
    // The same for a window of the origin whose connection may have gone (nullptr).
    bool TryOpenFor(const QString& origin, QObject* connection);
    // A window the user granted (a pairing authorized) does not count against its raiser.
    void Close(bool granted = false);
    bool IsOpen() const { return m_open; }

  private:
    struct TShown
    {
        QPointer<QObject> connection;
        qint64 at = 0;
    };
    void Forget(qint64 now);

    TWsClock m_clock;
    bool m_open = false;
    QString m_openOrigin;
    QList<TShown> m_byConnection;
    QHash<QString, QList<qint64>> m_byOrigin;
};

// Holds the window open while it lives.
class TOpenPairingWindow
{
  public:
    explicit TOpenPairingWindow(TPairingWindows& windows) : m_windows(windows) {}
    ~TOpenPairingWindow() { m_windows.Close(granted); }
    TOpenPairingWindow(const TOpenPairingWindow&) = delete;
    TOpenPairingWindow& operator=(const TOpenPairingWindow&) = delete;

    bool granted = false;

  private:
    TPairingWindows& m_windows;
};

} // namespace lm
