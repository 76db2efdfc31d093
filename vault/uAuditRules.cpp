/*
 * Looks up domains in a case-folded set and finds logins that repeat an earlier password. Each
 * list copies its domains when built, so a later override reaches only lists built after it.
 */
#include "vault/uAuditRules.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>

namespace lm {

namespace {

constexpr char ListResource[] = ":/heartbleed/heartbleed10k";

QMutex g_listLock;
QByteArray g_listOverride;

QByteArray ListText()
{
    {
        const QMutexLocker lock(&g_listLock);
        if (!g_listOverride.isEmpty())
            return g_listOverride;
    }
    QFile file(QString::fromLatin1(ListResource));
    // If the resource can't be opened, the list is empty and matches no domain.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

THeartbleedList::THeartbleedList()
{
    Parse(ListText());
}

THeartbleedList::THeartbleedList(QByteArrayView lines)
{
    Parse(lines);
}

void THeartbleedList::Parse(QByteArrayView lines)
{
    // Trimming also drops the carriage return of a CRLF line.
    for (const QByteArrayView line : QByteArrayView(lines).toByteArray().split('\n')) {
        const QString domain = QString::fromUtf8(line.trimmed()).toLower();
        if (!domain.isEmpty())
            m_domains.insert(domain);
    }
}

bool THeartbleedList::Contains(QStringView domain) const
{
    return !domain.isEmpty() && m_domains.contains(domain.toString().toLower());
}

void SetHeartbleedList(QByteArrayView lines)
{
    const QMutexLocker lock(&g_listLock);
    g_listOverride = lines.toByteArray();
}

qint64 HeartbleedCutoff()
{
    return QDateTime(QDate(2014, 4, 8), QTime(0, 0)).toSecsSinceEpoch();
}

void TDuplicatePasswordGroups::Add(int position, const ISecureStringW& password, std::vector<int>& hits)
{
    if (!password || password->View().isEmpty())
        return;
    // The map grows only when this text becomes a key; a repeat adds none, so its holder needn't
    // be kept.
    const std::size_t distinct = m_first.size();
    Add(position, password->View(), hits);
    if (m_first.size() != distinct)
        m_passwords.push_back(password); // keeps the key's memory alive and wiped at the end
}

void TDuplicatePasswordGroups::Add(int position, QStringView password, std::vector<int>& hits)
{
    if (password.isEmpty())
        return;
    // With one password at positions 3, 5 and 8, the first call stores 4, the second appends 5
    // then 3 and stores 0, and the third appends only 8.
    const auto [entry, added] = m_first.try_emplace(password, position + 1);
    if (added)
        return;
    hits.push_back(position);
    if (entry->second > 0)
        hits.push_back(entry->second - 1);
    entry->second = 0;
}

} // namespace lm
