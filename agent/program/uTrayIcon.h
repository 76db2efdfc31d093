// The agent's icon in the notification area: the item a balloon can report, the point where
// menus and dialogs opened from the tray appear, and balloons through the desktop's
// notification service (org.freedesktop.Notifications) when it runs, else the icon's own.
#pragma once

#include "platform/win/WinInput.h"

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace lm {

class TTrayHostWatch;

// The point for the tray: the icon's corner when known, else the cursor; the cursor also when
// the window given lies on another monitor than that corner. `screenOf` answers the index of the
// monitor nearest to a point or rectangle.
QPoint TrayPopupPoint(const QRect& iconRect, QPoint cursor, const QRect& window,
                      const std::function<int(const QRect&)>& screenOf);

// The text a balloon shows: at most `limit` characters, a longer one cut between two
// characters (never inside one made of several code units) and ended with an ellipsis.
QString CutBalloonText(const QString& text, int limit);

class TTrayIcon : public QSystemTrayIcon
{
    Q_OBJECT
  public:
    // The characters a balloon holds, as the notification area's balloons do.
    static constexpr int kMaxBalloonText = 255;

    explicit TTrayIcon(QObject* parent = nullptr);
    ~TTrayIcon() override;

    QPoint GetPopupPoint(TXWindow window = 0) const;
    // Shows the icon, or hides it. Shown while no tray host runs (at session start the agent
    // may come first), the icon appears once one does.
    void SetWanted(bool wanted);
    bool IsWaitingForTray() const { return m_waiting; }
    // Icon 3 error, else information; 5000 ms. The text is cut to kMaxBalloonText; the whole
    // text is kept as the balloon's.
    void ShowBalloon(const QString& title, const QString& text, int icon);
    void HideBalloon();
    QString BalloonText() const { return m_balloonText; }

    QByteArray ReportItem;

  signals:
    void BalloonClicked();

  private slots:
    void NotificationAction(uint id, const QString& key);

  private:
    void TrayMayHaveCome();

    bool m_waiting = false;
    // Where no X tray host can be heard arriving, it is looked for now and then.
    QTimer m_trayLook;
    std::unique_ptr<TTrayHostWatch> m_hostWatch;
    QDBusServiceWatcher* m_trayWatcher = nullptr;
    bool m_busConnected = false;
    uint m_notification = 0;
    bool m_hidePending = false;
    QString m_balloonText;
};

} // namespace lm
