// Sleep and session changes from logind, as the agent's window expects them: PrepareForSleep
// true and false give the power codes 4 and 18, our session's Lock and Unlock the session codes
// 7 and 8, and its Active property false and true the codes 2 and 1, each taken only from the
// owner of logind's bus name. Without a system bus the watch retries every second.
#pragma once

#include "platform/win/WinTypes.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>

namespace lm {

class TLogindWatch : public QObject
{
    Q_OBJECT

  public:
    using TPost = std::function<void(UINT msg, WPARAM code)>;

    explicit TLogindWatch(TPost post, QObject* parent = nullptr);
    bool IsRegistered() const { return m_registered; }
    // The object path logind gives a session id: each byte outside [A-Za-z0-9], and a leading
    // digit, as "_" and two hex digits.
    static QString SessionPath(const QString& sessionId);

  private slots:
    void PrepareForSleep(bool start);
    void SessionLock();
    void SessionUnlock();
    void SessionProperties(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

  private:
    bool Register();

    TPost m_post;
    QTimer tmrSession;
    bool m_registered = false;
};

} // namespace lm
