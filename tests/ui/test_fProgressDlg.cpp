/*
 * Checks the progress window: its Cancel button, the busy cursor it sets, its optional second line
 * and the search for the newest window. The show functions return an owning handle, and a window
 * lasts as long as its handle, so the tests keep or reset handles to decide which windows exist.
 * Windows without Cancel share a nested busy cursor count, which has to be back at zero once they
 * are gone. The text helpers take a window pointer and return false when it is null.
 */
#include "foundation/uCursors.h"
#include "ui/fProgressDlg.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace lm;

// Cancel is a request: it sets Cancelled and calls OnCancel, but closing is left to whoever holds
// the handle.
TEST(ProgressDlg, EscPressesCancelAndTheWindowStays)
{
    const auto window = ShowProgressDlg(nullptr, QStringLiteral("Exporting..."), true);
    int calls = 0;
    TFrmProgressDlg* sender = nullptr;
    window->OnCancel = [&](TFrmProgressDlg* from) {
        ++calls;
        sender = from;
        EXPECT_TRUE(from->Cancelled); // set before the call
    };
    ASSERT_NE(window->findChild<QPushButton*>(QStringLiteral("btnCancel")), nullptr);
    // Esc would normally close a dialog; here it has to act as a press of Cancel instead.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->Cancelled);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, window.get());
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window.get(), Qt::Key_Return);
    // Return presses Cancel too, and a second press calls the handler again although Cancelled is
    // already set.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(window->isVisible());
}

TEST(ProgressDlg, BusyCursorNesting)
{
    ASSERT_EQ(BusyCursorDepth(), 0);
    auto first = ShowProgressDlg(nullptr, QStringLiteral("One"), false);
    auto second = ShowProgressDlg(nullptr, QStringLiteral("Two"), false);
    auto withCancel = ShowProgressDlg(nullptr, QStringLiteral("Three"), true);
    // Two of the three windows have no Cancel button, and each of those added one level.
    EXPECT_EQ(BusyCursorDepth(), 2);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // A window with Cancel began no level, so it ends none.
    withCancel.reset();
    EXPECT_EQ(BusyCursorDepth(), 2);
    // Released in the order of creation, not in reverse: the count does not care which window goes
    // first, and the wait cursor stays until the last level ends.
    first.reset();
    EXPECT_EQ(BusyCursorDepth(), 1);
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    second.reset();
    EXPECT_EQ(BusyCursorDepth(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(ProgressDlg, SecondLineMadeOnce)
{
    const auto window = ShowProgressDlg(nullptr, QStringLiteral("Backing up..."), false);
    const int height = window->height();
    EXPECT_EQ(height, 45);
    EXPECT_TRUE(
        SetProgressText(window.get(), QStringLiteral("Still backing up..."), QStringLiteral("first")));
    // The second line adds its own 13 pixels and a gap of 8, so 45 becomes 66.
    EXPECT_EQ(window->height(), height + 13 + 8);
    EXPECT_TRUE(SetProgressText(window.get(), QStringLiteral("Almost done"), QStringLiteral("second")));
    // The label already exists and only its text changes; growing again would give 87.
    EXPECT_EQ(window->height(), height + 13 + 8);
    // The message and the second line.
    EXPECT_EQ(window->findChildren<QLabel*>().size(), 2);
    EXPECT_EQ(window->SecondLine()->text(), QStringLiteral("second"));
    EXPECT_TRUE(SetProgressMessage(window.get(), QStringLiteral("Done")));
    EXPECT_EQ(window->lblMsg1->text(), QStringLiteral("Done"));
    EXPECT_EQ(window->SecondLine()->text(), QStringLiteral("second")); // an absent line keeps it
    EXPECT_FALSE(SetProgressText(nullptr, QStringLiteral("x"), QStringLiteral("y")));
    EXPECT_FALSE(SetProgressMessage(nullptr, QStringLiteral("x")));
}

TEST(ProgressDlg, WebAddressesAreShortened)
{
    const QString url =
        QStringLiteral("https://downloads.example.com/one/two/three/four/five/six/seven/eight/nine/"
                       "ten/eleven/twelve/TervaLockmere-setup.tar.gz");
    const QString plain =
        QStringLiteral("A plain second line that is long and has & no address in it at all, "
                       "so it stays exactly as it was given here");
    const auto window = ShowProgressDlgEx(nullptr, QStringLiteral("Downloading..."), url, true);
    // This pointer stays usable through the later calls, because the label is reused and not made
    // anew.
    const QLabel* line = window->SecondLine();
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line->text(), url);
    // Directories in the middle give way to ".../" until the text fits the label, while the file
    // name at the end is kept whole.
    EXPECT_TRUE(line->text().contains(QStringLiteral(".../"))) << line->text().toStdString();
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("/TervaLockmere-setup.tar.gz")));
    EXPECT_LE(QFontMetrics(line->font()).horizontalAdvance(line->text()), line->width());
    // Text that is not a web address is shown as given, however long, and its single & is kept.
    SetProgressText(window.get(), QStringLiteral("Downloading..."), plain);
    EXPECT_EQ(line->text(), plain);
    // In an address && becomes & and a lone & is dropped, so "a&&b&c" turns into "a&bc".
    SetProgressText(window.get(), QStringLiteral("Downloading..."), QStringLiteral("http://a&&b&c.example/"));
    EXPECT_EQ(line->text(), QStringLiteral("http://a&bc.example/"));
}

// The text is read from left to right: a pair gives one & and a single & vanishes. In "&&&" the
// first two make one & and the third is dropped, as is the one that ends "end&".
TEST(ProgressDlg, StripAccelerators)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a&&b&c", "a&bc"}, {"&", ""}, {"&&", "&"}, {"&&&", "&"}, {"plain", "plain"}, {"end&", "end"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(StripAccelerators(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(ProgressDlg, FindsTheNewestWindow)
{
    // Holds only if the earlier tests left no window behind.
    EXPECT_EQ(FindProgressDlg(), nullptr);
    // Both handles are kept to the end of the test, so two windows exist when the search runs.
    const auto older = ShowProgressDlg(nullptr, QStringLiteral("Older"), true);
    const auto newer = ShowProgressDlg(nullptr, QStringLiteral("Newer"), true);
    EXPECT_EQ(FindProgressDlg(), newer.get());
    EXPECT_EQ(newer->windowTitle(), QStringLiteral("Lockmere"));
    EXPECT_TRUE(newer->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(newer->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(newer->isModal());
}
