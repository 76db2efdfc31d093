/*
 * Checks the conversion between TDateTime values, which count days with the time as a fraction,
 * and Unix seconds, and then month names, date order and formatted dates. A date without a time is
 * stored with the marker time 12:01 and converts the same in any zone, while a local time uses the
 * offset valid at its instant. The TimeZoneTest cases run once per zone in their list, with TZ
 * changed for the whole process, and take the expected local times from Python.
 */
#include "foundation/uDates.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace lm;

namespace {

TDateTime Date(int y, int m, int d)
{
    TDateTime value = 0;
    EXPECT_TRUE(TryEncodeDate(y, m, d, value));
    return value;
}

QString Fields(TDateTime value)
{
    return DateTimeToQDateTime(value).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Runs a test under one TZ value and puts the old one back.
class TimeZoneTest : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", GetParam(), 1);
        // The C library keeps the zone it has read; tzset makes it look at TZ again.
        tzset();
    }
    void TearDown() override
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    // Has no value when TZ was not set, which differs from being set to an empty text; TearDown
    // then removes the variable.
    std::optional<std::string> m_old;
};

// Winter and summer instants, the seconds on both sides of a spring-forward change in
// Europe and America, a time after America's autumn change, and one before 1970.
const qint64 Instants[] = {946728000,  1625140800, 1616893199, 1616893200,
                           1615715999, 1615716000, 1636282800, -14182940};

} // namespace

TEST(Dates, DateOnlyMarker)
{
    // Midnight UTC of that day is 946684800; the marker adds 12 hours and 1 minute, 43260 seconds,
    // which gives 946728060.
    EXPECT_EQ(DateToUnix(Date(2000, 1, 1)), 946728060);
    EXPECT_EQ(DateToUnix(Date(1970, 1, 1)), 43260);
    EXPECT_EQ(DateToUnix(Date(1969, 12, 31)), 43260 - 86400);
    // The time of day does not count.
    EXPECT_EQ(DateToUnix(Date(2000, 1, 1) + 0.99), 946728060);
    EXPECT_EQ(Fields(GetDateOnlyMarkerTime()), QStringLiteral("1899-12-30 12:01:00"));
    EXPECT_TRUE(IsDateOnlyMarker(Date(2015, 3, 3) + GetDateOnlyMarkerTime()));
    // Noon is 0.5 and does not count as the marker; the extra minute makes the difference.
    EXPECT_FALSE(IsDateOnlyMarker(Date(2015, 3, 3) + 0.5));
    EXPECT_FALSE(IsDateOnlyMarker(Date(2015, 3, 3)));
}

TEST_P(TimeZoneTest, DateOnlyValuesKeepTheirDate)
{
    // Includes days on which Europe changes its clocks, a day before 1970, and day zero of
    // TDateTime, 30 December 1899.
    for (const TDateTime date : {Date(2000, 1, 1), Date(2021, 3, 28), Date(2021, 7, 1), Date(2021, 10, 31),
                                 Date(1969, 7, 20), Date(1899, 12, 30)}) {
        EXPECT_EQ(UnixToDate(DateToUnix(date)), date) << Fields(date).toStdString();
        // 0.75 is 18:00, which the date-only form must drop.
        EXPECT_EQ(DateTimeToUnixEx(true, date + 0.75), DateToUnix(date));
    }
}

TEST_P(TimeZoneTest, LocalTimesUseTheOffsetOfTheirInstant)
{
    // Python gets the zone as its first argument and the instants after it, and prints one local
    // time per line in the same order.
    QStringList args{
        QStringLiteral("-c"),
        QStringLiteral(
            "import sys, datetime, zoneinfo\n"
            "z = zoneinfo.ZoneInfo(sys.argv[1])\n"
            "for t in sys.argv[2:]:\n"
            "    print(datetime.datetime.fromtimestamp(int(t), z).strftime('%Y-%m-%d %H:%M:%S'))\n"),
        QString::fromLatin1(GetParam())};
    for (qint64 t : Instants)
        args << QString::number(t);
    QByteArray out;
    ASSERT_EQ(lm::test::RunPython(args, {}, &out), 0);
    const QList<QByteArray> expected = out.trimmed().split('\n');
    // Checked first, because the loop below uses the same index for both lists.
    ASSERT_EQ(expected.size(), qsizetype(std::size(Instants)));
    for (size_t i = 0; i < std::size(Instants); ++i) {
        const TDateTime local = UnixToDate(Instants[i]);
        EXPECT_EQ(Fields(local), QString::fromLatin1(expected[qsizetype(i)])) << Instants[i];
        // The way back works because none of the instants falls into the hour that an autumn
        // change repeats, where one local time stands for two instants.
        EXPECT_EQ(DateTimeToUnixEx(false, local), Instants[i]) << Instants[i];
    }
}

TEST_P(TimeZoneTest, RoundsToTheNearestSecond)
{
    const TDateTime local = UnixToDate(1625140800);
    // One second is 1/86400 of a day. 0.4 of it rounds down and 0.6 up; cutting off the fraction
    // would leave 1625140800 in the second case.
    EXPECT_EQ(DateTimeToUnixEx(false, local + 0.4 / 86400), 1625140800);
    EXPECT_EQ(DateTimeToUnixEx(false, local + 0.6 / 86400), 1625140801);
    EXPECT_EQ(DateTimeToUnixEx(false, local - 0.6 / 86400), 1625140799);
}

INSTANTIATE_TEST_SUITE_P(Zones, TimeZoneTest,
                         ::testing::Values("UTC", "Europe/Berlin", "America/Los_Angeles", "Asia/Kolkata",
                                           "Pacific/Chatham"),
                         [](const auto& info) {
                             // Test names may not contain a slash, so Europe/Berlin becomes
                             // Europe_Berlin.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '/')
                                     c = '_';
                             return name;
                         });

TEST(Dates, MonthNames)
{
    struct Case
    {
        int month;
        bool withNumber;
        const char* shortName;
        const char* longName;
    };
    // Months outside 1 to 12 give empty names, with or without the number. The number has two
    // digits and goes with the long name alone.
    const Case cases[] = {
        {0, false, "", ""},           {1, false, "Jan", "January"},       {5, false, "May", "May"},
        {5, true, "May", "May (05)"}, {12, true, "Dec", "December (12)"}, {13, true, "", ""},
        {-1, false, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShortMonthName(c.month), QString::fromLatin1(c.shortName)) << c.month;
        EXPECT_EQ(LongMonthName(c.month, c.withNumber), QString::fromLatin1(c.longName)) << c.month;
    }
}

TEST(Dates, OrderOfDatePatterns)
{
    struct Case
    {
        const char* pattern;
        TDateOrder expected;
    };
    // The first day, month or year letter outside quotes decides, so the quoted ym is passed over
    // and d.M makes it day first. A pattern without such a letter falls back to month first.
    const Case cases[] = {
        {"dd/MM/yyyy", TDateOrder::DayFirst},  {"d.M.yy", TDateOrder::DayFirst},
        {"M/d/yy", TDateOrder::MonthFirst},    {"MMM d, yyyy", TDateOrder::MonthFirst},
        {"yyyy-MM-dd", TDateOrder::YearFirst}, {"YY/M/D", TDateOrder::YearFirst},
        {"ee/MM/dd", TDateOrder::YearFirst},   {"'ym' d.M", TDateOrder::DayFirst},
        {"", TDateOrder::MonthFirst},          {"HH:mm", TDateOrder::MonthFirst},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateOrderOfPattern(QString::fromLatin1(c.pattern)), c.expected) << c.pattern;
}

TEST(Dates, ShortDateFollowsTheLocaleOrder)
{
    // The quarter day is 06:00, which must not show in the result.
    const TDateTime d = Date(2015, 3, 3) + 0.25;
    EXPECT_EQ(FormatShortDate(d, QLocale(QLocale::English, QLocale::UnitedKingdom)),
              QStringLiteral("3 Mar 2015"));
    EXPECT_EQ(FormatShortDate(d, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("Mar 3, 2015"));
    EXPECT_EQ(FormatShortDate(d, QLocale(QLocale::Swedish, QLocale::Sweden)), QStringLiteral("2015-Mar-3"));
    // Zero stands for no date here, although it is also the day 1899-12-30.
    EXPECT_EQ(FormatShortDate(0, QLocale(QLocale::English, QLocale::UnitedKingdom)), QString());
}

TEST(Dates, LongDateUsesTheProgramsMonthName)
{
    const TDateTime d = Date(2015, 3, 3);
    EXPECT_EQ(
        FormatLongDate(d, QLocale(QLocale::English, QLocale::UnitedStates)),
        QLocale(QLocale::English, QLocale::UnitedStates).toString(QDate(2015, 3, 3), QLocale::LongFormat));
    // The locale supplies the pattern, but the month name comes from the program's English list,
    // so März must not appear.
    const QString german = FormatLongDate(d, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(german.contains(QStringLiteral("March"))) << german.toStdString();
    EXPECT_FALSE(german.contains(QStringLiteral("März"))) << german.toStdString();
    EXPECT_TRUE(german.contains(QStringLiteral("2015")));
    EXPECT_EQ(FormatLongDate(0), QString());
    EXPECT_EQ(FormatLongDate(-1), QString());
}
