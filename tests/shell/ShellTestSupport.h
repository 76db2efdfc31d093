// Vault folders made at test time for the start-up tests, and the wait of the window tests.
#pragma once

#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <functional>

namespace lm::test {

// An lmvault folder that passes the vault check: <folder>/default/profile.js.
inline QString MakeVaultFolder(const QString& parent, const QString& name)
{
    const QString folder = parent + QLatin1Char('/') + name;
    WriteAll(folder + QStringLiteral("/default/profile.js"), "var profile={};");
    return folder;
}

// Runs the event loop until `condition` holds; false when it still does not after `ms`.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace lm::test
