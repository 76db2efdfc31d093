// The settings store as a map of every value, to see what a step wrote.
#pragma once

#include "platform/win/WinRegistry.h"

#include <QString>

#include <map>

namespace lm::test {

using TStoreDump = std::map<QString, QByteArray>;

inline void DumpKey(const QString& path, TStoreDump& out)
{
    TRegistry registry;
    if (!registry.OpenKeyReadOnly(QStringLiteral("\\") + path))
        return;
    for (const QString& name : registry.GetValueNames())
        if (const auto value = registry.ReadValue(name))
            out[path + u'|' + name] = QByteArray::number(qint64(value->Type)) + ':' + value->Data;
    const QStringList keys = registry.GetKeyNames();
    for (const QString& key : keys)
        DumpKey(path.isEmpty() ? key : path + u'\\' + key, out);
}

inline TStoreDump DumpStore()
{
    TStoreDump out;
    DumpKey({}, out);
    return out;
}

// The value names whose data differ between two dumps.
inline QStringList ChangedValues(const TStoreDump& before, const TStoreDump& after)
{
    QStringList names;
    for (const auto& [key, data] : after) {
        const auto it = before.find(key);
        if (it == before.end() || it->second != data)
            names << key.section(u'|', 1);
    }
    for (const auto& [key, data] : before)
        if (!after.count(key))
            names << key.section(u'|', 1);
    return names;
}

} // namespace lm::test
