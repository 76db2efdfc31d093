/*
 * Reads text values from the registry and turns a missing key, another value type or a thrown
 * error into an empty string, so callers need no error handling.
 */
#include "integration/uBrowserRegistry.h"

namespace lm {

QString ReadRegistryText(HKEY root, const QString& key, const QString& name)
{
    try {
        TRegistry registry(root);
        if (!registry.OpenKeyReadOnly(key))
            return {};
        // The type is checked before reading, so a number never comes back as text.
        const auto value = registry.ReadValue(name);
        if (!value || (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ))
            return {};
        return registry.ReadString(name);
    } catch (const std::exception&) {
        return {};
    }
}

QString ReadAppPath(const QString& name)
{
    return ReadRegistryText(HKEY_LOCAL_MACHINE, QString::fromUtf16(kAppPathsKey) + name).trimmed();
}

} // namespace lm
