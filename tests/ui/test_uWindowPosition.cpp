/*
 * Checks how window bounds are remembered between runs: packed into a 20-byte record, kept as a
 * binary value in the Windows registry, and fitted to the present desktop before a window gets
 * them. Saving encodes the record under a key named after the form; restoring reads and decodes
 * it, clamps the position and sets the geometry. The plain record, clamping and placement tests
 * use fixed numbers and rectangles. Those that need the registry share a fixture that removes
 * their key before and after each test.
 */
#include "ui/uWindowPosition.h"

#include "platform/win/WinRegistry.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <climits>

using namespace lm;

namespace {

const QString kParent = QStringLiteral("Software\\LockmereTests\\Windows");
// Built from kParent, which must stay defined above it. The last part equals the object name the
// test windows are given, since that name selects the subkey.
const QString kFormKey = kParent + QStringLiteral("\\FrmPlaced");

class WindowPosition : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Deletes the key one level above kParent, so everything the tests store goes with it.
        // Because this also runs before each test, remains of an aborted run do no harm.
        TRegistry(HKEY_CURRENT_USER).DeleteKey(QStringLiteral("Software\\LockmereTests"));
    }
    void TearDown() override { SetUp(); }

    // Writes the unnamed value with a type and bytes of the caller's choice, which allows records
    // that SaveWindowPosition would not produce. A failed assertion leaves only this helper, not
    // the test.
    static void Store(DWORD type, const QByteArray& data)
    {
        TRegistry registry(HKEY_CURRENT_USER);
        ASSERT_TRUE(registry.OpenKey(kFormKey, true));
        registry.WriteValue(QString(), TRegValue{type, data});
    }
};

// Turns a rectangle or its absence into text, such as "1120,100 800x600" or "none", so that both
// compare alike and a failure is readable.
std::string Show(const std::optional<QRect>& r)
{
    if (!r)
        return "none";
    return std::to_string(r->x()) + "," + std::to_string(r->y()) + " " + std::to_string(r->width()) + "x" +
           std::to_string(r->height());
}

} // namespace

TEST(WindowRecord, RoundTripsLittleEndianWithNegativeCoordinates)
{
    const TWindowRecord record{-1920, -8, 800, 600, WINDOW_STATE_MAXIMIZED};
    const QByteArray bytes = EncodeWindowRecord(record);
    // Spells out the stored bytes, because a round trip alone would also pass if encoder and
    // decoder changed in the same way. Five 32-bit integers, lowest byte first: -1920 is FFFFF880
    // in two's complement and so starts with 80 f8.
    EXPECT_EQ(bytes.toHex().toStdString(), "80f8ffff"
                                           "f8ffffff"
                                           "20030000"
                                           "58020000"
                                           "02000000");
    const std::optional<TWindowRecord> back = DecodeWindowRecord(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Left, -1920);
    EXPECT_EQ(back->Top, -8);
    EXPECT_EQ(back->Width, 800);
    EXPECT_EQ(back->Height, 600);
    EXPECT_EQ(back->State, WINDOW_STATE_MAXIMIZED);
}

TEST(WindowRecord, OnlyTwentyBytesWithPositiveSizesAreUsed)
{
    const QByteArray good = EncodeWindowRecord({10, 20, 300, 200, 0});
    QByteArray trailingIgnored = good;
    // Offset 17 lies inside State, which takes the bytes 16 to 19. Decoding does not refuse a
    // record for an odd state value.
    trailingIgnored[17] = 'x';
    EXPECT_TRUE(DecodeWindowRecord(trailingIgnored).has_value());
    // The length must be exactly 20: a record without its State, one cut by a byte and one with an
    // extra byte are refused, as are widths and heights of zero or less.
    for (const QByteArray& bytes :
         {QByteArray(), good.left(16), good.left(19), good + QByteArray(1, '\0'),
          EncodeWindowRecord({10, 20, 0, 200, 0}), EncodeWindowRecord({10, 20, 300, 0, 0}),
          EncodeWindowRecord({10, 20, -300, 200, 0}), EncodeWindowRecord({10, 20, 300, -1, 0})})
        EXPECT_FALSE(DecodeWindowRecord(bytes).has_value()) << bytes.toHex().toStdString();
}

TEST(WindowRecord, ClampedOntoTheDesktop)
{
    const QRect single(0, 0, 1920, 1040);
    // Two screens side by side with the primary on the right, so valid x coordinates run from
    // -1920 to 1919.
    const QRect twoScreens(-1920, 0, 3840, 1080);
    // Clamping moves a window but never resizes it. A left edge of 2400 becomes 1920 - 800 = 1120,
    // and a top of 900 becomes 1040 - 600 = 440. A window larger than the desktop in either
    // direction gives no rectangle at all. In the last case left plus width would overflow an int.
    struct Case
    {
        const char* what;
        TWindowRecord record;
        QRect desktop;
        std::optional<QRect> expected;
    };
    // clang-format off
    const Case cases[] = {
        {"inside",                     {100, 80, 800, 600, 0},     single,     QRect(100, 80, 800, 600)},
        {"on a right monitor now gone",{2400, 100, 800, 600, 0},   single,     QRect(1120, 100, 800, 600)},
        {"on a left monitor now gone", {-1500, -40, 800, 600, 0},  single,     QRect(0, 0, 800, 600)},
        {"left monitor still there",   {-1500, 40, 800, 600, 0},   twoScreens, QRect(-1500, 40, 800, 600)},
        {"past the bottom",            {100, 900, 800, 600, 0},    single,     QRect(100, 440, 800, 600)},
        {"exactly the desktop",        {0, 0, 1920, 1040, 0},      single,     QRect(0, 0, 1920, 1040)},
        {"wider than the desktop",     {0, 0, 1921, 600, 0},       single,     std::nullopt},
        {"taller than the desktop",    {0, 0, 800, 1100, 0},       single,     std::nullopt},
        {"edges that would wrap",      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0}, single, std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        const TWindowRecord& r = c.record;
        EXPECT_EQ(Show(ClampToDesktop(r.Left, r.Top, r.Width, r.Height, c.desktop)), Show(c.expected))
            << c.what;
    }
}

TEST_F(WindowPosition, TheStoredValueMustBeABinaryRecord)
{
    TWindowRecord record;
    // Nothing has been stored yet, so the read must fail and leave the registry as it was.
    EXPECT_FALSE(ReadWindowPosition(kFormKey, record));
    EXPECT_FALSE(TRegistry(HKEY_CURRENT_USER).KeyExists(kFormKey)) << "reading must not create the key";

    const QByteArray good = EncodeWindowRecord({10, 20, 300, 200, 2});
    // The type counts as well as the length: the right 20 bytes are refused as a string, yet
    // accepted as REG_NONE.
    struct Case
    {
        DWORD type;
        QByteArray data;
        bool used;
    };
    // clang-format off
    const Case cases[] = {
        {REG_BINARY, good,                         true},
        {REG_NONE,   good,                         true},
        {REG_SZ,     good,                         false},
        {REG_SZ,     QByteArray("10,20,300,200"),  false},
        {REG_DWORD,  QByteArray(4, '\x01'),        false},
        {REG_BINARY, good.left(19),                false},
        {REG_BINARY, good.left(8),                 false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each case overwrites the same unnamed value, so the read that follows sees the type and
        // bytes of its own case.
        Store(c.type, c.data);
        TWindowRecord read;
        EXPECT_EQ(ReadWindowPosition(kFormKey, read), c.used)
            << c.type << " " << c.data.toHex().toStdString();
        if (c.used) {
            EXPECT_EQ(read.Width, 300);
            EXPECT_EQ(read.State, 2);
        }
    }
}

TEST_F(WindowPosition, SavedBoundsComeBackOnTheNextWindow)
{
    const QRect desktop = GetDesktopRect();
    ASSERT_FALSE(desktop.isEmpty());
    QWidget first;
    first.setObjectName(QStringLiteral("FrmPlaced"));
    // Placed relative to the real desktop, because restoring clamps to it: bounds outside would
    // come back moved and the comparison below would fail.
    const QRect bounds(desktop.x() + 30, desktop.y() + 40, 320, 210);
    first.setGeometry(bounds);
    ASSERT_TRUE(SaveWindowPosition(first, WINDOW_STATE_NORMAL, kParent));

    TRegistry registry(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKeyReadOnly(kFormKey));
    // Read directly from the registry, so that the stored format is checked apart from the
    // restoring code.
    EXPECT_EQ(registry.ReadBinaryData(QString()),
              EncodeWindowRecord({bounds.x(), bounds.y(), bounds.width(), bounds.height(), 0}));

    QWidget second;
    // The same object name leads to the same key; this is all that links the second window to the
    // first.
    second.setObjectName(QStringLiteral("FrmPlaced"));
    ASSERT_TRUE(RestoreWindowPosition(second, kParent));
    EXPECT_EQ(second.geometry(), bounds);
    EXPECT_FALSE(second.windowState().testFlag(Qt::WindowMaximized));

    // Another name given by the caller, and a form without any name stores nothing.
    QWidget unnamed;
    // The window has no object name, so the name passed in becomes the subkey. Without either
    // there is no key to use, and saving and restoring both return false.
    EXPECT_TRUE(SaveWindowPosition(unnamed, 0, kParent, QStringLiteral("Other")));
    EXPECT_TRUE(TRegistry(HKEY_CURRENT_USER).KeyExists(kParent + QStringLiteral("\\Other")));
    EXPECT_FALSE(SaveWindowPosition(unnamed, 0, kParent));
    EXPECT_FALSE(RestoreWindowPosition(unnamed, kParent));
}

TEST_F(WindowPosition, AMaximisedWindowKeepsItsNormalBounds)
{
    QWidget form;
    form.setObjectName(QStringLiteral("FrmPlaced"));
    const QRect bounds(GetDesktopRect().topLeft() + QPoint(20, 20), QSize(300, 200));
    // Must come before showMaximized, since these are the bounds the window returns to when it is
    // no longer maximised.
    form.setGeometry(bounds);
    form.showMaximized();
    ASSERT_TRUE(form.isMaximized());
    ASSERT_TRUE(SaveWindowPosition(form, WINDOW_STATE_MAXIMIZED, kParent));
    TWindowRecord record;
    ASSERT_TRUE(ReadWindowPosition(kFormKey, record));
    // geometry() of a maximised window is the enlarged rectangle. Storing that would lose the
    // normal size, so the record must hold the bounds from before.
    EXPECT_EQ(QRect(record.Left, record.Top, record.Width, record.Height), bounds);
    EXPECT_EQ(record.State, WINDOW_STATE_MAXIMIZED);
}

TEST(WindowPlacement, MinimumSizeStateAndAMaximiseBox)
{
    const QRect desktop(0, 0, 1920, 1040);
    QWidget window;
    window.setMinimumSize(400, 300);
    // The left edge is clamped with the stored width, 1920 - 320 = 1600. The minimum size then
    // raises 320 x 200 to 400 x 300.
    ASSERT_TRUE(ApplyWindowPosition(window, {2400, 10, 320, 200, WINDOW_STATE_MAXIMIZED}, desktop, true));
    EXPECT_EQ(window.normalGeometry().topLeft(), QPoint(1600, 10));
    EXPECT_EQ(window.size(), QSize(400, 300));
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowMaximized));

    // A QDialog has no maximise button by default, so the stored maximised state is dropped; the
    // size and position still apply.
    QDialog plain;
    ASSERT_TRUE(ApplyWindowPosition(plain, {10, 10, 320, 200, WINDOW_STATE_MAXIMIZED}, desktop, true));
    EXPECT_FALSE(plain.windowState().testFlag(Qt::WindowMaximized)) << "a dialog without a maximise box";
    QDialog wide;
    wide.setWindowFlag(Qt::WindowMaximizeButtonHint);
    ASSERT_TRUE(ApplyWindowPosition(wide, {10, 10, 320, 200, WINDOW_STATE_MAXIMIZED}, desktop, true));
    EXPECT_TRUE(wide.windowState().testFlag(Qt::WindowMaximized));

    // A desktop that places windows itself gets the size only.
    QWidget placedByCompositor;
    placedByCompositor.setGeometry(5, 6, 100, 100);
    // The last argument is false here, so 700, 500 is ignored and the window stays at 5, 6 while
    // taking the new size.
    ASSERT_TRUE(ApplyWindowPosition(placedByCompositor, {700, 500, 320, 200, 0}, desktop, false));
    EXPECT_EQ(placedByCompositor.geometry(), QRect(5, 6, 320, 200));

    QWidget untouched;
    untouched.setGeometry(5, 6, 100, 100);
    // 2000 is wider than the desktop's 1920. The call reports false and must not have changed
    // anything by then, not even the height.
    EXPECT_FALSE(ApplyWindowPosition(untouched, {0, 0, 2000, 200, 0}, desktop, true));
    EXPECT_EQ(untouched.geometry(), QRect(5, 6, 100, 100));
}
