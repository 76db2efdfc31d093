// The main program locks itself: the real main window installs its handler and the idle
// trigger on the process's watcher, so that idle time locks the vault and input puts it off.
#include "tests/integration/AutoLockWindow.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace lm {
namespace {

TEST(MainWindowAutoLock, IdleTimeLocksAndInputPutsItOff)
{
    for (const char* format : {".lmvault", ".tervakeychain"}) {
        test::TAutoLockWindow window(true, false, false, QLatin1String(format));
        ASSERT_TRUE(window.Made) << format;
        const auto watcher = CurrentAutoLock();
        ASSERT_TRUE(watcher) << format;
        EXPECT_EQ(watcher->GetThresholdMinutes(), 5) << format;
        EXPECT_EQ(watcher->GetTriggerFlags(), 0) << "no triggers while locked, " << format;
        ASSERT_TRUE(window.Unlock()) << format;
        EXPECT_EQ(watcher->GetTriggerFlags(), alIdleTime) << format;
        // A short threshold in place of the settings' minutes.
        watcher->SetThresholdSeconds(2);
        QElapsedTimer typing;
        typing.start();
        while (typing.elapsed() < 2500) {
            QTest::keyClick(window.Main->lvItems, Qt::Key_Down);
            QTest::qWait(300);
        }
        EXPECT_FALSE(window.Main->Vault().IsLocked()) << "input keeps it open, " << format;
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.ShowsLocked(); }, 6000)) << format;
        EXPECT_EQ(watcher->GetTriggerFlags(), 0) << format;
    }
}

} // namespace
} // namespace lm
