// Keys typed with xdotool on a real X server: into this program's window they restart the
// idle count, into another client's window they do not. And the X server's own screen saver,
// started and ended by another client, locks while it runs.
#include "integration/uAutoLock.h"
#include "integration/uAutoLockPlatform.h"

#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

// Last: its macros would clash with names above.
#include <X11/Xlib.h>

namespace lm {
namespace {

bool Xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

bool TypeInto(unsigned long window)
{
    return Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)}) &&
           Xdotool({QStringLiteral("key"), QStringLiteral("a")});
}

// A window of another X client, on a connection of its own that this program's toolkit never reads.
class TOtherClientWindow
{
  public:
    TOtherClientWindow()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 300, 300, 200, 100, 0, 0, 0);
        XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~TOtherClientWindow()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    unsigned long Id() const { return m_window; }

  private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

TEST(AutoLockInput, OnlyKeysIntoThisProgramRestartTheIdleCount)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is missing";
    QWidget own;
    own.setWindowTitle(QStringLiteral("Auto-lock probe"));
    own.resize(200, 100);
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
    TOtherClientWindow other;
    ASSERT_NE(other.Id(), 0u);

    TLmAutoLock autoLock(std::make_unique<TQtAutoLockPlatform>());
    autoLock.SetTriggerFlags(alIdleTime);
    // A busy machine can be slow to show the keys: wait for the count rather than for a time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return autoLock.IdleMilliseconds() >= 2000; }, 10000));

    const qint64 beforeOwn = autoLock.IdleMilliseconds();
    ASSERT_TRUE(TypeInto(own.winId()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return autoLock.IdleMilliseconds() < beforeOwn; }, 3000));

    ASSERT_TRUE(QTest::qWaitFor([&] { return autoLock.IdleMilliseconds() >= 2000; }, 10000));
    const qint64 beforeOther = autoLock.IdleMilliseconds();
    ASSERT_TRUE(TypeInto(other.Id()));
    QTest::qWait(1500);
    EXPECT_GE(autoLock.IdleMilliseconds(), beforeOther);
}

TEST(AutoLockInput, TheXScreenSaverLocksAtOnceAndNoMoreOnceItEnds)
{
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    TLmAutoLock autoLock(std::make_unique<TQtAutoLockPlatform>());
    int locks = 0;
    autoLock.SetLockHandler([&](ILmAutoLock&) { ++locks; });
    autoLock.SetTriggerFlags(alScreenSaver);
    QTest::qWait(300);
    EXPECT_EQ(locks, 0);
    XActivateScreenSaver(other);
    XSync(other, False);
    EXPECT_TRUE(QTest::qWaitFor([&] { return locks > 0; }, 3000)) << "no lock for the running screen saver";
    XResetScreenSaver(other);
    XSync(other, False);
    // While it runs the locks come each second; once its end is heard a longer quiet follows,
    // however late a busy machine hears it.
    bool quiet = false;
    for (int look = 0; look < 5 && !quiet; ++look) {
        const int before = locks;
        QTest::qWait(1500);
        quiet = locks == before;
    }
    EXPECT_TRUE(quiet) << "locks go on after the screen saver ended";
    XCloseDisplay(other);
}

} // namespace
} // namespace lm
