/*
 * Limits how often windows are raised by keeping the times of recent ones, per connection and per
 * origin. TryOpenFor drops expired times, checks both records and enters the new window, which
 * stays open until Close; a granted one is taken out again.
 */
#include "agent/server/uPairingWindows.h"

namespace lm {

TPairingWindows::TPairingWindows(TWsClock clock) : m_clock(clock ? std::move(clock) : SteadyWsClock()) {}

void TPairingWindows::Forget(qint64 now)
{
    m_byConnection.removeIf(
        [now](const TShown& shown) { return !shown.connection || now - shown.at >= kConnectionGapMs; });
    for (auto it = m_byOrigin.begin(); it != m_byOrigin.end();) {
        it->removeIf([now](qint64 at) { return now - at >= kOriginSpanMs; });
        it = it->isEmpty() ? m_byOrigin.erase(it) : std::next(it);
    }
}

bool TPairingWindows::TryOpen(ILmConnection& connection)
{
    return TryOpenFor(connection.Origin(), connection.ConnectionObject());
}

bool TPairingWindows::TryOpenFor(const QString& originName, QObject* object)
{
    if (m_open)
        return false;
    const qint64 now = m_clock();
    Forget(now);
    for (const TShown& shown : m_byConnection)
        if (object && shown.connection == object)
            return false;
    // After windows at 0, 10 and 20 s the origin gets no fourth until 60 s, when the first
    // expires.
    QList<qint64>& origin = m_byOrigin[originName];
    if (origin.size() >= kWindowsPerOrigin)
        return false;
    origin.append(now);
    m_byConnection.append({object, now});
    m_open = true;
    m_openOrigin = originName;
    return true;
}

void TPairingWindows::Close(bool granted)
{
    if (!m_open)
        return;
    m_open = false;
    if (!granted)
        return;
    // The last entry in each list is this window's, since none is added while m_open is set.
    if (!m_byConnection.isEmpty())
        m_byConnection.removeLast();
    const auto origin = m_byOrigin.find(m_openOrigin);
    if (origin != m_byOrigin.end() && !origin->isEmpty())
        origin->removeLast();
}

} // namespace lm
