// The rules of the security audits that need no vault: the Heartbleed domain list and its cutoff,
// and the grouping of logins that share a password.
#pragma once

#include "foundation/uSecureString.h"

#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

#include <unordered_map>
#include <vector>

namespace lm {

// The registrable domains that were exposed by the Heartbleed flaw, looked up without regard to
// case; built in as ":/heartbleed/heartbleed10k" (one domain a line).
class THeartbleedList
{
  public:
    // The built-in list, or the one given to SetHeartbleedList.
    THeartbleedList();
    explicit THeartbleedList(QByteArrayView lines);

    bool Contains(QStringView domain) const;
    qsizetype Count() const { return m_domains.size(); }

  private:
    void Parse(QByteArrayView lines);

    QSet<QString> m_domains; // lower case
};

// Test seam: a list given here replaces the built-in one; an empty text puts it back.
void SetHeartbleedList(QByteArrayView lines);

// Unix seconds of 8 April 2014, 00:00 local time, with the zone offset of that day.
qint64 HeartbleedCutoff();

// Fed the logins' passwords in record order, hands back the positions to list: every login of a
// group of two or more with the same password once, the first of a group right after the
// second. Passwords compare exactly; empty ones never count. The passwords are kept in their
// wiped holders, and the look-up is a hash table, so a pass is linear in the logins.
class TDuplicatePasswordGroups
{
  public:
    // Appends to `hits` the positions that this password makes duplicates: none, this one, or
    // this one and then the group's first.
    void Add(int position, const ISecureStringW& password, std::vector<int>& hits);
    // Add over a password text that the caller keeps, unchanged and wiped, while the groups live.
    void Add(int position, QStringView password, std::vector<int>& hits);

  private:
    struct THash
    {
        size_t operator()(QStringView text) const noexcept { return qHash(text); }
    };

    std::vector<ISecureStringW> m_passwords;
    // The first position of each password plus 1; 0 once that first position was handed out.
    std::unordered_map<QStringView, int, THash> m_first;
};

} // namespace lm
