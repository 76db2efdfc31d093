/*
 * Turns logind's D-Bus signals into Windows power and session messages handed to m_post. The
 * constructor tries Register at once and leaves further tries to tmrSession, which stops when one
 * succeeds. Register works out the session's object path, through SessionPath when the environment
 * holds the id, and subscribes the private slots. From then on the event loop runs those slots,
 * which call m_post without testing it, so the function given must not be empty.
 */
#include "agent/program/uLogindWatch.h"

#include "agent/program/fMain.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <unistd.h>

#include <algorithm>

namespace lm {

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 5 * 60 * 1000;

} // namespace

TLogindWatch::TLogindWatch(TPost post, QObject* parent) : QObject(parent), m_post(std::move(post))
{
    // The wait doubles after a failed try: 1 s, 2 s, 4 s and so on to 256 s, then 300 s, because
    // 512 s would pass kLastRetryMs.
    tmrSession.setInterval(kFirstRetryMs);
    connect(&tmrSession, &QTimer::timeout, this, [this] {
        if (Register())
            tmrSession.stop();
        else
            // A machine without a system bus keeps none: the waits grow so as not to wake the
            // agent every second for ever.
            tmrSession.setInterval(std::min(tmrSession.interval() * 2, kLastRetryMs));
    });
    if (!Register())
        tmrSession.start();
}

// Session "12" ends in "_312": the leading 1 is byte 0x31 and is escaped, the 2 after it stays
// plain. A "-" becomes "_2d".
QString TLogindWatch::SessionPath(const QString& sessionId)
{
    QString path = QStringLiteral("/org/freedesktop/login1/session/");
    const QByteArray id = sessionId.toUtf8();
    for (int i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9' && i > 0);
        if (plain)
            path += QLatin1Char(c);
        else
            path += QStringLiteral("_%1").arg(quint8(c), 2, 16, QLatin1Char('0'));
    }
    return path;
}

bool TLogindWatch::Register()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    // Our session: from the environment, else asked of logind for our process.
    QString path;
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (!id.isEmpty()) {
        path = SessionPath(id);
    } else {
        // This call waits for logind's answer. An invalid reply leaves the path empty, and then
        // the result rests on the sleep signal alone.
        QDBusInterface manager(kLogind, kManagerPath, kManager, bus);
        const QDBusReply<QDBusObjectPath> reply =
            manager.call(QStringLiteral("GetSessionByPID"), quint32(::getpid()));
        if (reply.isValid())
            path = reply.value().path();
    }
    // Only logind itself, the owner of its name, is heard: the same signals from any other sender
    // on the bus are dropped.
    bool ok = bus.connect(kLogind, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), this,
                          SLOT(PrepareForSleep(bool)));
    if (!path.isEmpty()) {
        // connect stands to the left of && so that an earlier failure does not keep this
        // subscription from being tried.
        ok = bus.connect(kLogind, path, kSession, QStringLiteral("Lock"), this, SLOT(SessionLock())) && ok;
        ok =
            bus.connect(kLogind, path, kSession, QStringLiteral("Unlock"), this, SLOT(SessionUnlock())) && ok;
        ok = bus.connect(kLogind, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                         QStringLiteral("PropertiesChanged"), this,
                         SLOT(SessionProperties(QString, QVariantMap, QStringList))) &&
             ok;
    }
    m_registered = ok;
    return ok;
}

void TLogindWatch::PrepareForSleep(bool start)
{
    m_post(WM_POWERBROADCAST, start ? PBT_APMSUSPEND : PBT_APMRESUMEAUTOMATIC);
}

void TLogindWatch::SessionLock()
{
    m_post(WM_WTSSESSION_CHANGE, 7);
}

void TLogindWatch::SessionUnlock()
{
    m_post(WM_WTSSESSION_CHANGE, 8);
}

void TLogindWatch::SessionProperties(const QString& interface, const QVariantMap& changed, const QStringList&)
{
    // PropertiesChanged names the interface whose properties changed, and an object can have
    // several.
    if (interface != kSession)
        return;
    // The map holds just the properties that changed, so a change without Active posts nothing.
    const auto active = changed.find(QStringLiteral("Active"));
    if (active != changed.end())
        m_post(WM_WTSSESSION_CHANGE, active->toBool() ? 1 : 2);
}

} // namespace lm
