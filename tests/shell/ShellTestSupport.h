// Vault folders made at test time for the start-up tests, and the wait of the window tests.
#pragma once

#include "platform/win/WinMessages.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <functional>
#include <future>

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

// Sent from another thread, as another program would, while this thread's loop runs. A window
// that does not answer within 30 s fails the test, where SendMessage would wait for ever.
inline LRESULT SendFromAnotherThread(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    struct TAnswer
    {
        bool timedOut = false;
        LRESULT result = 0;
    };
    auto answer = std::async(std::launch::async, [=] {
        TAnswer a;
        a.timedOut = !SendMessageTimeout(window, msg, wParam, lParam, 30000, &a.result) &&
                     GetLastError() == ERROR_TIMEOUT;
        return a;
    });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const TAnswer a = answer.get();
    EXPECT_FALSE(a.timedOut) << "message " << msg << " had no answer within 30 s";
    return a.result;
}

} // namespace lm::test
