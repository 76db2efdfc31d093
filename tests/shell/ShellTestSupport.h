// Vault folders made at test time for the start-up tests.
#pragma once

#include "tests/support/TestSupport.h"

#include <QString>

namespace lm::test {

// An lmvault folder that passes the vault check: <folder>/default/profile.js.
inline QString MakeVaultFolder(const QString& parent, const QString& name)
{
    const QString folder = parent + QLatin1Char('/') + name;
    WriteAll(folder + QStringLiteral("/default/profile.js"), "var profile={};");
    return folder;
}

} // namespace lm::test
