// The programs the user allowed to show windows over the secure-desktop login: values under the
// product key's "Allow" sub-key whose names are the program paths sealed under the machine key,
// so that no plain path lies in the registry. The launcher and the login program both read it.
#pragma once

#include <QString>

#include <vector>

namespace lm {

struct TAllowEntry
{
    QString Path;
    quint32 Decision = 0;
};

// The unsealed list, in the order stored; a path is one exact text (paths here are
// case-sensitive, so two spellings are two programs).
class TAllowList
{
  public:
    void Clear() { m_entries.clear(); }
    int IndexOf(const QString& path) const;
    void Set(const QString& path, quint32 decision);
    const std::vector<TAllowEntry>& Entries() const { return m_entries; }

  private:
    std::vector<TAllowEntry> m_entries;
};

// "<product key>\Allow".
QString GetAllowListKey();
// Clears the list, then reads every value whose name unseals; others are passed over.
void LoadAllowList(TAllowList& list);
// The stored decision (non-zero is true) when listed, with `found` set.
bool LookupAllowedProgram(const QString& path, bool& found);
// Adds or changes the entry, then writes the whole key again, each name sealed afresh.
bool StoreAllowDecision(const QString& path, quint32 decision);

} // namespace lm
