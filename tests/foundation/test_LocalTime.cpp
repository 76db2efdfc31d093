/*
 * Checks the conversions between Unix seconds and local date-times against fixed tables and over a
 * whole year, in several time zones. Each test switches the process's zone through TZ, and the
 * fixture restores it afterwards. Expected values are built from UTC text alone, so they do not
 * depend on the zone under test. The rules checked are that a repeated hour reads as its first
 * pass and a skipped one with the offset before the change.
 */
#include "foundation/uDates.h"
#include "foundation/uJavaScript.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <ctime>

using namespace lm;

namespace {

// Runs a test in one time zone and puts the old one back.
class LocalTime : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // An unset TZ and an empty one mean different things, so the two cases are restored
        // differently.
        if (m_hadZone)
            qputenv("TZ", m_zone);
        else
            qunsetenv("TZ");
        tzset();
    }
    void Zone(const char* zone)
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it has read; without this call it might go on using the old
        // one.
        tzset();
    }

  private:
    // These initialisers run when the fixture is built, before a test body can change TZ.
    bool m_hadZone = qEnvironmentVariableIsSet("TZ");
    QByteArray m_zone = qgetenv("TZ");
};

qint64 Utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch();
}

// The date-time of a wall-clock reading, built without any zone.
TDateTime Wall(const char* iso)
{
    // The "Z" in the text only stops Qt from applying the local zone; the result is the reading as
    // days. Noon on 2 January 1970 gives 129600 / 86400 = 1.5, plus UnixDateDelta.
    const QDateTime wall = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    return double(wall.toSecsSinceEpoch()) / 86400.0 + UnixDateDelta;
}

} // namespace

TEST_F(LocalTime, ConvertsAcrossDaylightSavingChanges)
{
    struct Case
    {
        const char* zone;
        const char* utc;
        const char* local;
        // What the local reading converts back to, where it is not `utc` (the repeated hour).
        const char* back;
    } const cases[] = {
        {"Europe/Berlin", "2026-01-15T12:00:00Z", "2026-01-15T13:00:00Z", nullptr},
        {"Europe/Berlin", "2026-07-01T12:00:00Z", "2026-07-01T14:00:00Z", nullptr},
        {"Europe/Berlin", "2026-03-29T00:59:59Z", "2026-03-29T01:59:59Z", nullptr},
        {"Europe/Berlin", "2026-03-29T01:00:00Z", "2026-03-29T03:00:00Z", nullptr},
        {"Europe/Berlin", "2026-10-25T00:59:59Z", "2026-10-25T02:59:59Z", nullptr},
        {"Europe/Berlin", "2026-10-25T00:30:00Z", "2026-10-25T02:30:00Z", nullptr},
        {"Europe/Berlin", "2026-10-25T01:30:00Z", "2026-10-25T02:30:00Z", "2026-10-25T00:30:00Z"},
        {"Europe/Berlin", "2026-10-25T02:00:00Z", "2026-10-25T03:00:00Z", nullptr},
        {"America/New_York", "2026-01-15T12:00:00Z", "2026-01-15T07:00:00Z", nullptr},
        {"America/New_York", "2026-07-01T12:00:00Z", "2026-07-01T08:00:00Z", nullptr},
        {"America/New_York", "2026-03-08T06:59:59Z", "2026-03-08T01:59:59Z", nullptr},
        {"America/New_York", "2026-03-08T07:00:00Z", "2026-03-08T03:00:00Z", nullptr},
        {"America/New_York", "2026-11-01T05:59:59Z", "2026-11-01T01:59:59Z", nullptr},
        {"America/New_York", "2026-11-01T06:00:00Z", "2026-11-01T01:00:00Z", "2026-11-01T05:00:00Z"},
        {"America/New_York", "2026-11-01T07:00:00Z", "2026-11-01T02:00:00Z", nullptr},
    };
    // In Berlin 02:30 on 25 October comes twice, at 00:30 UTC with offset +2 and at 01:30 UTC with
    // +1. Both rows convert to the same reading, so the later one must come back as 00:30.
    for (const Case& c : cases) {
        Zone(c.zone);
        const qint64 utc = Utc(c.utc);
        // The tolerance is in days: 1e-9 is less than a tenth of a millisecond.
        EXPECT_NEAR(UnixToLocalDateTime(utc), Wall(c.local), 1e-9) << c.zone << ' ' << c.utc;
        EXPECT_EQ(LocalDateTimeToUnix(Wall(c.local)), c.back ? Utc(c.back) : utc) << c.zone << ' ' << c.utc;
        // The date code reads a wall-clock time as the same instant.
        EXPECT_EQ(DateTimeToUnixEx(false, Wall(c.local)), c.back ? Utc(c.back) : utc)
            << c.zone << ' ' << c.utc;
    }
}

// A wall-clock time that the change to summer time skips is read with the winter offset.
TEST_F(LocalTime, SkippedHourIsReadWithTheOffsetBeforeTheChange)
{
    Zone("Europe/Berlin");
    // 02:30 does not exist that day; less the winter offset of one hour it is 01:30 UTC.
    EXPECT_EQ(LocalDateTimeToUnix(Wall("2026-03-29T02:30:00Z")), Utc("2026-03-29T01:30:00Z"));
    EXPECT_EQ(DateTimeToUnixEx(false, Wall("2026-03-29T02:30:00Z")), Utc("2026-03-29T01:30:00Z"));
    Zone("America/New_York");
    // New York's winter offset is -5, so 02:30 becomes 07:30 UTC.
    EXPECT_EQ(LocalDateTimeToUnix(Wall("2026-03-08T02:30:00Z")), Utc("2026-03-08T07:30:00Z"));
    EXPECT_EQ(DateTimeToUnixEx(false, Wall("2026-03-08T02:30:00Z")), Utc("2026-03-08T07:30:00Z"));
}

TEST_F(LocalTime, RoundTripsOverAYear)
{
    // Lord Howe changes its clocks by half an hour, which catches code that assumes a whole one.
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        Zone(zone);
        const qint64 start = Utc("2026-01-01T00:00:00Z");
        // The step does not divide an hour or a day, so the samples drift through the times of
        // day.
        for (qint64 x = start; x < start + 366 * 86400; x += 1237) {
            // Local minus UTC in seconds, 7200 for Berlin in summer; the next value is the same
            // for two hours before. At 01:30 UTC on 25 October they are 3600 and 7200, so that
            // sample is skipped. The half second absorbs floating-point noise.
            const double offset = (UnixToLocalDateTime(x) - UnixDateDelta) * 86400.0 - double(x);
            const double earlier =
                (UnixToLocalDateTime(x - 7200) - UnixDateDelta) * 86400.0 - double(x - 7200);
            if (offset < earlier - 0.5)
                continue; // the repeated hour after clocks go back reads as its first pass
            ASSERT_EQ(LocalDateTimeToUnix(UnixToLocalDateTime(x)), x) << zone << ' ' << x;
        }
    }
}

TEST_F(LocalTime, HalvesRoundToEven)
{
    Zone("UTC");
    // 1/256 and 3/256 of a day are 337.5 and 1012.5 seconds, exactly.
    EXPECT_EQ(LocalDateTimeToUnix(UnixDateDelta + 1.0 / 256), 338);
    // 337.5 goes up to 338 but 1012.5 down to 1012; rounding halves up would give 1013.
    EXPECT_EQ(LocalDateTimeToUnix(UnixDateDelta + 3.0 / 256), 1012);
    EXPECT_EQ(LocalTimeOffset(), 0.0);
    Zone("Asia/Kolkata");
    // The offset is in days, and India keeps the same one all year, so the date of the run does
    // not matter.
    EXPECT_DOUBLE_EQ(LocalTimeOffset(), 5.5 / 24);
}
