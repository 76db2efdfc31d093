/*
 * Keeps a decision per program path in the user's registry, one value each, with the path sealed
 * into the value's name. Nothing is cached: a lookup reads and unseals the whole list again, and a
 * store does the same, changes one entry and rewrites the key from the result. Both go through
 * LoadAllowList, so a value it passes over is gone after the next store.
 */
#include "integration/uAllowList.h"

#include "foundation/uLocale.h"
#include "foundation/uSecret.h"
#include "platform/win/WinRegistry.h"

#include <cstring>

namespace lm {

namespace {

constexpr int kAllowKeyLayers = 1;

ISecureStringW AllowKey()
{
    return BuildMachineKey(kMachineKeyMachine);
}

} // namespace

int TAllowList::IndexOf(const QString& path) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].Path == path)
            return int(i);
    return -1;
}

void TAllowList::Set(const QString& path, quint32 decision)
{
    const int index = IndexOf(path);
    if (index >= 0)
        m_entries[size_t(index)].Decision = decision;
    else
        m_entries.push_back({path, decision});
}

QString GetAllowListKey()
{
    return GetProductRegistryKey() + QStringLiteral("\\Allow");
}

void LoadAllowList(TAllowList& list)
{
    list.Clear();
    const ISecureStringW key = AllowKey();
    if (!key)
        return;
    try {
        TRegistry registry(HKEY_CURRENT_USER);
        if (!registry.OpenKeyReadOnly(GetAllowListKey()))
            return;
        for (const QString& name : registry.GetValueNames()) {
            const ISecureStringW path = DecryptSecret(name, key->View(), kAllowKeyLayers);
            if (IsSecureStringEmpty(path))
                continue;
            const std::optional<TRegValue> value = registry.ReadValue(name);
            // The size test guards the four-byte copy below; a DWORD value of another length is
            // skipped.
            if (!value || value->Type != REG_DWORD || value->Data.size() != 4)
                continue;
            quint32 decision = 0;
            std::memcpy(&decision, value->Data.constData(), sizeof decision);
            // Two names that unseal to one path leave one entry: the later value wins, at the
            // earlier one's position.
            list.Set(path->View().toString(), decision);
        }
    } catch (const ERegistryException&) {
        // An error midway also drops the entries already read, so a caller sees no half-read list.
        list.Clear();
    }
}

bool LookupAllowedProgram(const QString& path, bool& found)
{
    TAllowList list;
    LoadAllowList(list);
    const int index = list.IndexOf(path);
    found = index >= 0;
    // A stored 0 gives found true and result false; an unlisted path gives false for both.
    return found && list.Entries()[size_t(index)].Decision != 0;
}

bool StoreAllowDecision(const QString& path, quint32 decision)
{
    const ISecureStringW key = AllowKey();
    // An empty path is refused because LoadAllowList would skip its value.
    if (!key || path.isEmpty())
        return false;
    TAllowList list;
    LoadAllowList(list);
    list.Set(path, decision);
    // Sealed before the old key goes, so a failing seal leaves the stored list as it was.
    std::vector<std::pair<QString, quint32>> sealed;
    for (const TAllowEntry& entry : list.Entries()) {
        const QString name = EncryptSecret(entry.Path, key->View(), kAllowKeyLayers);
        if (name.isEmpty())
            return false;
        sealed.emplace_back(name, entry.Decision);
    }
    try {
        TRegistry registry(HKEY_CURRENT_USER);
        registry.DeleteKey(GetAllowListKey());
        if (!registry.OpenKey(GetAllowListKey(), true))
            return false;
        for (const auto& [name, value] : sealed)
            registry.WriteInteger(name, qint32(value));
        return true;
    } catch (const ERegistryException&) {
        return false;
    }
}

} // namespace lm
