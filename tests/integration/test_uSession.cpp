// Without a system bus the session notification cannot be had, and says so.
#include "integration/uSession.h"

#include <QObject>

#include <gtest/gtest.h>

namespace lm {
namespace {

TEST(SessionNotification, FalseWithoutASystemBus)
{
    // Before anything here connects to the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lockmere-test-bus");
    QObject window;
    EXPECT_FALSE(RegisterSessionNotification(&window, NOTIFY_FOR_THIS_SESSION, [](WPARAM) {}));
    EXPECT_FALSE(UnregisterSessionNotification(&window));
    EXPECT_FALSE(RegisterSessionNotification(nullptr, NOTIFY_FOR_THIS_SESSION, [](WPARAM) {}));
}

} // namespace
} // namespace lm
