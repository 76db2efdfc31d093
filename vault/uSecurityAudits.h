// The security audits: the logins with weak passwords, with passwords that other logins share,
// on sites exposed by Heartbleed and not changed since, and on sites the Beaconry breach
// database lists. Each refresh computes its hits and their alert texts.
#pragma once

#include "vault/uCategoryLists.h"

namespace lm {

// Makes the strength of every listed login known in the categories' facts, through the one pass
// that decrypts each login once when any strength is neither held by the format nor known yet:
// the Weak Passwords audit and the list's sort by strength share it, so whichever comes second
// decrypts nothing.
void LearnLoginStrengths(TLmCategories& categories);

class TLmWeakPasswords : public TLmSecurityAudit
{
  public:
    TLmWeakPasswords(TLmCategories* categories, TFillRowEvent fillRow);
    // Logins whose strength is at most WeakPasswordStrength, a login without a password
    // included; the count ignores the search.
    void Refresh(QStringView search, bool deep) override;
};

class TLmDuplicatePasswords : public TLmSecurityAudit
{
  public:
    TLmDuplicatePasswords(TLmCategories* categories, TFillRowEvent fillRow);
    // Every login whose password (exactly, case included) another login also has, the first of
    // a group after the second; the count ignores the search.
    void Refresh(QStringView search, bool deep) override;
};

class TLmHeartbleed : public TLmSecurityAudit
{
  public:
    TLmHeartbleed(TLmCategories* categories, TFillRowEvent fillRow);
    // Matching logins made and last given a password before 8 April 2014 on a listed domain.
    void Refresh(QStringView search, bool deep) override;
};

class TLmBeaconry : public TLmSecurityAudit
{
  public:
    TLmBeaconry(TLmCategories* categories, TFillRowEvent fillRow);
    // Matching logins whose host or location key the breach database lists.
    void Refresh(QStringView search, bool deep) override;
    // Test seam: the database file to read instead of the one unpacked beside the program.
    void SetDatabasePath(const QString& path) { m_databasePath = path; }

  private:
    QString m_databasePath;
};

} // namespace lm
