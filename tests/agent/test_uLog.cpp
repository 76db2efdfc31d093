/*
 * Checks the static logger, the buffer that keeps its lines, and the callback through which form
 * filling reports. A message passes the threshold and the repeat check, is formatted with time,
 * level and source, and ends up in the sink, which here appends to a list. The logger's state is
 * shared by the whole process, so the fixture resets it before and after each test and replaces
 * the clock with a fixed time. That makes whole lines comparable as text.
 */
#include "agent/app/uLog.h"
#include "agent/app/uLogLines.h"

#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

class LogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TLmLog::Reset();
        // The lambda reads m_time on each call, so a test moves the clock by assigning to it.
        TLmLog::SetClock([this] { return m_time; });
        TLmLog::SetSink([this](const QString& line) { m_lines.append(line); });
    }
    // Both lambdas hold this fixture, so they must be gone from the static logger before it is
    // destroyed.
    void TearDown() override { TLmLog::Reset(); }

    QTime m_time{13, 4, 5};
    // Serves as a source object: the line shows its class name, QObject.
    QObject m_dummy;
    QStringList m_lines;
};

TEST_F(LogTest, ThresholdLetsThroughTheLevelsAtOrBelowIt)
{
    for (int threshold = 0; threshold <= 4; ++threshold) {
        TLmLog::SetThreshold(threshold);
        m_lines.clear();
        // The threshold is part of each text because a text that was already logged would be
        // dropped as a repeat and spoil the count.
        TLmLog::ErrorNamed(u"src", QStringLiteral("e%1").arg(threshold));
        TLmLog::WarnNamed(u"src", QStringLiteral("w%1").arg(threshold));
        TLmLog::Info(nullptr, QStringLiteral("i%1").arg(threshold));
        TLmLog::NoeticNamed(u"src", QStringLiteral("n%1").arg(threshold));
        TLmLog::SaveNamed(u"src", QStringLiteral("s%1").arg(threshold));
        // The calls run from the most to the least severe level. Threshold 0 passes the error
        // alone; threshold 2 passes error, warning and info, which makes 3 lines.
        EXPECT_EQ(m_lines.size(), threshold + 1) << threshold;
    }
}

TEST_F(LogTest, SwitchValuesGiveThresholds)
{
    // clang-format off
    const int cases[][2] = {{1, 0}, {3, 2}, {5, 4}, {0, 0}, {9, 4}};
    // clang-format on
    for (const auto& c : cases) {
        // The threshold is one less than the switch, held within 0 to 4: 3 gives 2, while 0 stays
        // at 0 and 9 ends at 4.
        TLmLog::SetThresholdFromSwitch(c[0]);
        EXPECT_EQ(TLmLog::Threshold(), c[1]) << c[0];
    }
}

TEST_F(LogTest, LineFormatAndLevelTexts)
{
    TLmLog::SetThreshold(4);
    TLmLog::ErrorNamed(u"abc", "one");
    TLmLog::WarnNamed(u"abc", "two");
    TLmLog::Info(&m_dummy, "three");
    TLmLog::NoeticNamed(u"abcdefghijklmnopqrstuvwxy", "four");
    TLmLog::SaveNamed(u"abc", "five");
    // Source names are right-aligned in 20 columns, so abc gets 17 spaces of padding. The
    // 25-letter name is longer than that and appears uncut.
    const QStringList expected = {
        "13:04:05 [ERROR]                  abc: one",   "13:04:05 [ WARN]                  abc: two",
        "13:04:05 [ INFO]              QObject: three", "13:04:05 [NOETIC] abcdefghijklmnopqrstuvwxy: four",
        "13:04:05 [ SAVE]                  abc: five",
    };
    EXPECT_EQ(m_lines, expected);
    // A text of 300 characters is not kept whole: the line is 17 + 255 + 3 = 275 characters long.
    EXPECT_EQ(TLmLog::FormatLine(QTime(1, 2, 3), TLmLogLevel::Info, QString(300, 'x'), u"t").size(),
              QStringLiteral("01:02:03 [ INFO] ").size() + 255 + 3);
}

TEST_F(LogTest, RepeatedTextIsDroppedWhateverTheSourceUnlessAllowed)
{
    TLmLog::Info(nullptr, "Listening on port 6263");
    TLmLog::WarnNamed(u"other", "LISTENING on port 6263"); // ignoring case, from another source
    EXPECT_EQ(m_lines.size(), 1);
    // The last argument lets a repeated text through.
    TLmLog::Info(nullptr, "Listening on port 6263", true);
    EXPECT_EQ(m_lines.size(), 2);
    TLmLog::WarnNamed(u"other", "Listening on port 626"); // a shorter text is another text
    EXPECT_EQ(m_lines.size(), 3);
}

TEST_F(LogTest, KeptLinesDropEqualLinesAndKeepTheLast5000)
{
    TLmLogLines kept;
    kept.Attach();
    TLmLog::Info(nullptr, "same");
    TLmLog::Info(nullptr, "same", true); // allowed, but the same whole line within the second
    EXPECT_EQ(kept.Count(), 1);
    // One second later the time in front differs, so the line as a whole is new although its text
    // is not.
    m_time = m_time.addSecs(1);
    TLmLog::Info(nullptr, "same", true);
    EXPECT_EQ(kept.Count(), 2);
    // Lines are compared without regard to case, so the upper-case copy counts as equal.
    kept.AddLogLine(kept.Lines().first().toUpper());
    EXPECT_EQ(kept.Count(), 2);

    // Exactly the maximum number of new lines goes in, which pushes out the two kept before.
    for (int i = 0; i < TLmLogLines::kMaxLines; ++i)
        kept.AddLogLine(QStringLiteral("line %1").arg(i));
    ASSERT_EQ(kept.Count(), TLmLogLines::kMaxLines);
    EXPECT_EQ(kept.Lines().first(), "line 0");
    EXPECT_EQ(kept.Lines().last(), "line 4999");
    kept.AddLogLine("line 5000");
    EXPECT_EQ(kept.Lines().first(), "line 1");
    // The oldest went, so a line equal to it is new again.
    kept.AddLogLine("line 0");
    EXPECT_EQ(kept.Lines().last(), "line 0");
    EXPECT_EQ(kept.Count(), TLmLogLines::kMaxLines);

    kept.SetClosing();
    kept.AddLogLine("after close");
    EXPECT_FALSE(kept.Lines().contains("after close"));
}

TEST_F(LogTest, KeptLinesAreSavedAsUtf8)
{
    TLmLogLines kept;
    kept.AddLogLine(QStringLiteral("12:00:00 [ INFO]      Größe: ü"));
    kept.AddLogLine("second");
    QTemporaryDir dir;
    const QString path = dir.filePath("agent.log.txt");
    ASSERT_TRUE(kept.SaveToFile(path));
    // Each line ends with a line feed, the last one too.
    EXPECT_EQ(test::ReadAll(path), QStringLiteral("12:00:00 [ INFO]      Größe: ü\nsecond\n").toUtf8());
}

TEST_F(LogTest, FormFillingCallbackMapsItsLevels)
{
    TLmLog::SetThreshold(4);
    struct TCase
    {
        int level;
        const char* expected; // nullptr: dropped
    };
    // clang-format off
    const TCase cases[] = {
        {0, nullptr},
        {1, nullptr},
        {2, nullptr},
        {3, "13:04:05 [NOETIC]               filler: m3"},
        {4, "13:04:05 [ WARN]               filler: m4"},
        {5, "13:04:05 [ERROR]               filler: m5"},
        {6, nullptr},
    };
    // clang-format on
    for (const TCase& c : cases) {
        m_lines.clear();
        // The callback is told a length of 2, so just "m3" and the like may appear and the rest of
        // the bytes must be left out.
        const QByteArray message = "m" + QByteArray::number(c.level) + "-beyond-the-length";
        EXPECT_EQ(NoeticLogCallback(nullptr, c.level, "filler", 2, message.constData()), 0);
        if (c.expected)
            EXPECT_EQ(m_lines, QStringList{c.expected}) << c.level;
        else
            EXPECT_TRUE(m_lines.isEmpty()) << c.level;
    }
    // The message is cut at 256 bytes whatever length it claims.
    m_lines.clear();
    // Here the claimed length is true but above the limit, so 256 of the 1000 characters remain.
    const QByteArray longMessage(1000, 'z');
    NoeticLogCallback(nullptr, 3, "filler", 1000, longMessage.constData());
    ASSERT_EQ(m_lines.size(), 1);
    EXPECT_TRUE(m_lines[0].endsWith(": " + QString(256, 'z')));
}

} // namespace
} // namespace lm
