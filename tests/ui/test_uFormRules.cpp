/*
 * Checks the arithmetic and text rules behind the forms: shortening captions, deciding on
 * translation, scaling lengths from 96 dpi, centring windows and joining reader sentences. The
 * rules are free functions that get plain values, so the tests create no window. Caption fitting
 * receives its text measure as an argument, and the fixed-width one used here lets the expected
 * captions be counted by hand.
 */
#include "ui/uFormRules.h"

#include <gtest/gtest.h>

using namespace lm;

namespace {

// Every character is 6 pixels wide.
int Width(const QString& text)
{
    return int(text.size()) * 6;
}

} // namespace

TEST(FormRules, LabelFitting)
{
    // fitted tells whether a result is expected at all; newCaption and newHint are compared only
    // then. A caption that already fits gives none: "Fits:" takes 5 * 6 = 30 of 60 pixels.
    struct Case
    {
        const char* caption;
        const char* hint;
        int width;
        bool autoSize, right;
        bool fitted;
        const char* newCaption;
        const char* newHint;
    } cases[] = {
        // 10 characters room: 7 kept, "..." added, the colon in the last place.
        {"Master password:", "", 60, false, true, true, "Master ..:", "Master password"},
        {"Master password", "", 60, false, true, true, "Master ...", "Master password"},
        {"Name of the vault:::", "", 60, false, true, true, "Name of..:", "Name of the vault"},
        {"Master password:", "Kept", 60, false, true, true, "Master ..:", "Kept"},
        {"Master password:", "", 60, false, false, false, "", ""}, // left-aligned
        {"Master password:", "", 60, true, true, false, "", ""},   // auto-sized
        {"Fits:", "", 60, false, true, false, "", ""},
        {"Too wide:", "", 12, false, true, true, "..:", "Too wide"}, // not even one character
    };
    for (const Case& c : cases) {
        const auto fitted = FitLabelCaption(QString::fromUtf8(c.caption), QString::fromUtf8(c.hint), c.width,
                                            c.autoSize, c.right, Width);
        ASSERT_EQ(fitted.has_value(), c.fitted) << c.caption;
        if (!fitted)
            continue;
        EXPECT_EQ(fitted->Caption, QString::fromUtf8(c.newCaption)) << c.caption;
        EXPECT_EQ(fitted->Hint, QString::fromUtf8(c.newHint)) << c.caption;
        // The dots alone need 3 * 6 = 18 pixels. In the 12-pixel row the result "..:" is wider
        // than the label, so the limit is checked only from 18 pixels up.
        if (c.width >= Width(QStringLiteral("..."))) {
            EXPECT_LE(Width(fitted->Caption), c.width) << c.caption;
        }
    }
}

TEST(FormRules, EnglishIsNotTranslated)
{
    EXPECT_FALSE(TranslatesForms(QStringLiteral("en")));
    EXPECT_TRUE(TranslatesForms(QStringLiteral("de")));
    EXPECT_TRUE(TranslatesForms(QStringLiteral("EN")));
}

TEST(FormRules, LengthsAt96Dpi)
{
    EXPECT_EQ(BottomBandHeightAt(96), 40);
    EXPECT_EQ(BottomBandHeightAt(120), 50);
    EXPECT_EQ(BottomBandHeightAt(144), 60);
    // The length is multiplied by dpi / 96 and rounded to the nearest: 75 * 120 / 96 = 93.75.
    EXPECT_EQ(ScaleTo96(75, 120), 94); // 93.75 rounds up
    EXPECT_EQ(ScaleTo96(11, 120), 14); // 13.75
}

TEST(FormRules, CentringArithmetic)
{
    // Half the window's size is taken off the middle of the area, whose origin may be negative. In
    // the last row x is 100 + 200 / 2 - 400 / 2 = 0: a window larger than its area sticks out on
    // both sides and is not pushed back inside.
    struct Case
    {
        QRect area;
        int w, h;
        QPoint expected;
    } cases[] = {
        {QRect(0, 0, 1920, 1080), 400, 300, QPoint(760, 390)},
        {QRect(0, 0, 1921, 1081), 401, 301, QPoint(760, 390)},
        {QRect(-1921, -7, 1921, 1081), 301, 201, QPoint(-1921 + 960 - 150, -7 + 540 - 100)},
        {QRect(-3, -3, 5, 5), 3, 3, QPoint(-2, -2)},
        {QRect(100, 50, 200, 100), 400, 300, QPoint(0, -50)}, // larger than the area
    };
    for (const Case& c : cases)
        EXPECT_EQ(CenteredTopLeft(c.area, c.w, c.h), c.expected) << c.area.x() << "," << c.area.y();
}

TEST(FormRules, CentringArea)
{
    // With the flag true, the first usable of owner, second and primary wins. With false, owner
    // and second are passed over for primary, and work serves when primary is empty.
    const QRect primary(0, 0, 1920, 1080), second(1920, 0, 1280, 1024), work(0, 0, 1920, 1040);
    const QRect owner(2000, 100, 600, 400);
    EXPECT_EQ(CenterAreaForWindow(false, owner, second, primary, work), primary);
    EXPECT_EQ(CenterAreaForWindow(true, owner, second, primary, work), owner);
    EXPECT_EQ(CenterAreaForWindow(true, QRect(), second, primary, work), second);
    EXPECT_EQ(CenterAreaForWindow(true, QRect(), QRect(), primary, work), primary);
    EXPECT_EQ(CenterAreaForWindow(false, owner, second, QRect(), work), work);
    EXPECT_EQ(CenterAreaForMonitor(second, work), second);
    EXPECT_EQ(CenterAreaForMonitor(QRect(5, 5, 0, 10), work), work);
    EXPECT_EQ(CenterAreaForMonitor(QRect(), work), work);
}

TEST(FormRules, ReaderSentences)
{
    // A full stop and a space go between the parts, unless the earlier text is empty or ends in a
    // space.
    struct Case
    {
        const char* before;
        const char* sentence;
        const char* after;
    } cases[] = {
        {"", "Warning", "Warning"},
        {"Warning", "Export done.", "Warning. Export done."},
        {"Warning ", "Export done.", "Warning Export done."},
        {"Warning", "", "Warning"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddReaderSentence(QString::fromUtf8(c.before), QString::fromUtf8(c.sentence)),
                  QString::fromUtf8(c.after));
}
