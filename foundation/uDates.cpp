/*
 * Converts between day-fraction values, Qt dates and Unix seconds, and builds month names and date
 * texts. Split and Compose hold the sign rule of the fraction, and day numbers counted from
 * 1899-12-30 link the scales. DateToUnix stores a date alone at 12:01:00 UTC, and UnixToDate looks
 * for that second before it applies the zone. Local times go back to Unix seconds through
 * LocalSecondsToUnix, which takes its offsets from the C library.
 */
#include "foundation/uDates.h"

#include "foundation/uTranslate.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace lm {

namespace {

constexpr qint64 JulianDayOfDateZero = 2415019; // 1899-12-30
constexpr qint64 SecondsPerDay = 86400;
constexpr qint64 MsPerDay = SecondsPerDay * 1000;
constexpr qint64 MarkerSeconds = 12 * 3600 + 60; // 12:01:00

constexpr std::array<const char*, 12> ShortMonths{LM_TR_NOOP("Jan"), LM_TR_NOOP("Feb"), LM_TR_NOOP("Mar"),
                                                  LM_TR_NOOP("Apr"), LM_TR_NOOP("May"), LM_TR_NOOP("Jun"),
                                                  LM_TR_NOOP("Jul"), LM_TR_NOOP("Aug"), LM_TR_NOOP("Sep"),
                                                  LM_TR_NOOP("Oct"), LM_TR_NOOP("Nov"), LM_TR_NOOP("Dec")};

// The long May carries a trailing blank so that translators can tell it from the short one.
constexpr std::array<const char*, 12> LongMonths{
    LM_TR_NOOP("January"),   LM_TR_NOOP("February"), LM_TR_NOOP("March"),    LM_TR_NOOP("April"),
    LM_TR_NOOP("May "),      LM_TR_NOOP("June"),     LM_TR_NOOP("July"),     LM_TR_NOOP("August"),
    LM_TR_NOOP("September"), LM_TR_NOOP("October"),  LM_TR_NOOP("November"), LM_TR_NOOP("December")};

struct TSplit
{
    qint64 Days; // day number, 0 = 1899-12-30
    qint64 Ms;   // milliseconds into that day
};

// Negative values keep the time as a positive fraction (-1.25 is 1899-12-29 06:00).
TSplit Split(TDateTime value)
{
    const double whole = std::trunc(value);
    TSplit s{qint64(whole), qint64(std::llround(std::fabs(value - whole) * double(MsPerDay)))};
    // Rounding to milliseconds can fill the day: 1.9999999999 gives 86400000 ms, which becomes day
    // 2 at 0 ms. The step is upwards for negative days too, since their time also runs forward.
    if (s.Ms >= MsPerDay) {
        s.Ms -= MsPerDay;
        ++s.Days;
    }
    return s;
}

TDateTime Compose(qint64 days, qint64 ms)
{
    // The reverse of Split: the time moves the value away from zero, so day -1 with 21600000 ms
    // gives -1.25.
    const double fraction = double(ms) / double(MsPerDay);
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

QDate DateOfDay(qint64 days)
{
    return QDate::fromJulianDay(days + JulianDayOfDateZero);
}

qint64 DayOfDate(QDate date)
{
    return date.toJulianDay() - JulianDayOfDateZero;
}

qint64 FloorDiv(qint64 a, qint64 b)
{
    // C++ division rounds towards zero, so one is taken off when the signs differ and a remainder
    // is left: -1 / 86400 gives -1, the day before 1970-01-01.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

QString PaddedYear(int year)
{
    return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
}

} // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& out)
{
    // An impossible date, such as 30 February, leaves `out` untouched.
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;
    out = Compose(DayOfDate(date), 0);
    return true;
}

TDateTime QDateTimeToDateTime(const QDateTime& local)
{
    // Values in UTC or another zone are converted first, because the result holds the local wall
    // clock and no zone.
    const QDateTime t = local.timeSpec() == Qt::LocalTime ? local : local.toLocalTime();
    return Compose(DayOfDate(t.date()), t.time().msecsSinceStartOfDay());
}

QDateTime DateTimeToQDateTime(TDateTime value)
{
    const TSplit s = Split(value);
    // Split keeps the milliseconds below a full day, so they fit an int and make a valid QTime.
    return QDateTime(DateOfDay(s.Days), QTime::fromMSecsSinceStartOfDay(int(s.Ms)), Qt::LocalTime);
}

double GetTimeZoneOffset()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!localtime_r(&now, &tm))
        return 0;
    // This is the offset in force now; for another instant use LocalOffsetAt, as summer time may
    // differ.
    return double(tm.tm_gmtoff) / double(SecondsPerDay);
}

TDateTime GetDateOnlyMarkerTime()
{
    return double(MarkerSeconds) / double(SecondsPerDay);
}

bool IsDateOnlyMarker(TDateTime value)
{
    const double fraction = std::fabs(value - std::trunc(value));
    // One unit is 0.0864 seconds, enough to absorb floating-point error while 12:01:01 (500706)
    // stays distinct from the marker (500694).
    return std::llround(fraction * 1e6) == std::llround(GetDateOnlyMarkerTime() * 1e6);
}

TDateTime UnixToDate(qint64 unixTime)
{
    const qint64 day = FloorDiv(unixTime, SecondsPerDay);
    const qint64 secondOfDay = unixTime - day * SecondsPerDay;
    // Tested before the zone is applied, so the date is the same in every zone: 43260 gives 25569,
    // 1970-01-01 with no time.
    if (secondOfDay == MarkerSeconds)
        return Compose(day + qint64(UnixDateDelta), 0);
    const std::time_t t = std::time_t(unixTime);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return Compose(day + qint64(UnixDateDelta), secondOfDay * 1000) + GetTimeZoneOffset();
    const QDate date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return Compose(DayOfDate(date), (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) * 1000LL);
}

qint64 DateToUnix(TDateTime date)
{
    // The time of day is dropped and no zone is used: 25569.75 gives 43260, which UnixToDate turns
    // back into 25569.
    return (qint64(std::trunc(date)) - qint64(UnixDateDelta)) * SecondsPerDay + MarkerSeconds;
}

qint64 DateTimeToUnixEx(bool dateOnly, TDateTime value)
{
    if (dateOnly)
        return DateToUnix(value);
    const TSplit s = Split(value);
    // From 23:59:59.500 on this is 86400, which the sum below carries into the next day.
    const qint64 seconds = (s.Ms + 500) / 1000; // 0 to 86400
    return LocalSecondsToUnix((s.Days - qint64(UnixDateDelta)) * SecondsPerDay + seconds);
}

qint64 LocalOffsetAt(qint64 unixSeconds)
{
    const std::time_t instant = std::time_t(unixSeconds);
    std::tm tm{};
    return localtime_r(&instant, &tm) ? qint64(tm.tm_gmtoff) : 0;
}

qint64 LocalSecondsToUnix(qint64 local)
{
    // Zones change their offset at most once in two days, so the offsets a day either side
    // are the only candidates; the right one maps back onto itself.
    const qint64 before = LocalOffsetAt(local - SecondsPerDay);
    // The local seconds are passed as if they were UTC; as offsets are shorter than a day, the two
    // probes still lie on either side of the real instant.
    const qint64 after = LocalOffsetAt(local + SecondsPerDay);
    qint64 offset = before;
    const bool beforeFits = LocalOffsetAt(local - before) == before;
    const bool afterFits = LocalOffsetAt(local - after) == after;
    // With offsets 7200 and 3600, a repeated 02:30 fits both, and subtracting the larger gives the
    // earlier instant. A skipped 02:30 fits neither and keeps `before`.
    if (beforeFits && afterFits)
        offset = std::max(before, after); // the earlier of the two instants
    else if (afterFits)
        offset = after;
    return local - offset;
}

QString ShortMonthName(int month)
{
    if (month < 1 || month > 12)
        return {};
    return Translate(ShortMonths[size_t(month - 1)]);
}

QString LongMonthName(int month, bool withNumber)
{
    if (month < 1 || month > 12)
        return {};
    // The blank of "May " has to reach Translate as part of the key, and is trimmed only from the
    // result.
    const QString name = Translate(LongMonths[size_t(month - 1)]).trimmed();
    if (withNumber && !name.isEmpty())
        return QStringLiteral("%1 (%2)").arg(name).arg(month, 2, 10, QLatin1Char('0'));
    return name;
}

TDateOrder DateOrderOfPattern(QStringView pattern)
{
    bool quoted = false;
    for (QChar c : pattern) {
        // Quoted text is skipped so that its letters do not decide: "'am' d.M.yy" is day first,
        // not month first. A doubled quote toggles twice and changes nothing.
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        switch (c.toLower().unicode()) {
        case 'd':
            return TDateOrder::DayFirst;
        case 'e':
        case 'y':
            return TDateOrder::YearFirst;
        case 'm':
            return TDateOrder::MonthFirst;
        default:
            break;
        }
    }
    return TDateOrder::MonthFirst;
}

QString FormatShortDate(TDateTime value, const QLocale& locale)
{
    // Exactly 0 stands for no date; 0.5 still gives a text for 1899-12-30.
    if (value == 0)
        return {};
    // Truncation drops the time without rounding up to the next day. 25569.75 reads "1 Jan 1970",
    // "1970-Jan-1" or "Jan 1, 1970".
    const QDate date = DateOfDay(qint64(std::trunc(value)));
    const QString day = QString::number(date.day());
    const QString month = ShortMonthName(date.month());
    const QString year = PaddedYear(date.year());
    switch (DateOrderOfPattern(locale.dateFormat(QLocale::ShortFormat))) {
    case TDateOrder::DayFirst:
        return day + u' ' + month + u' ' + year;
    case TDateOrder::YearFirst:
        return year + u'-' + month + u'-' + day;
    case TDateOrder::MonthFirst:
        break;
    }
    return QStringLiteral("%1 %2, %3").arg(month, day, year);
}

QString FormatLongDate(TDateTime value, const QLocale& locale)
{
    // Written as a negation so that NaN, which fails every comparison, gives an empty text too.
    if (!(value > 0))
        return {};
    const QDate date = DateOfDay(qint64(std::trunc(value)));
    QString text = locale.toString(date, QLocale::LongFormat);
    // Some languages inflect the month inside a date, so both forms are tried, and the first one
    // found is replaced once. When neither occurs, the locale's own text stays.
    for (const QString& name : {locale.monthName(date.month(), QLocale::LongFormat),
                                locale.standaloneMonthName(date.month(), QLocale::LongFormat)}) {
        const qsizetype at = name.isEmpty() ? -1 : text.indexOf(name);
        if (at >= 0)
            return text.replace(at, name.size(), LongMonthName(date.month()));
    }
    return text;
}

} // namespace lm
