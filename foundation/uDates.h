// Date-time values (days since 1899-12-30, the time as fraction) and Unix seconds, with a
// fixed time of day (12:01:00 UTC) marking a date without a time; month names and date texts.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringView>

namespace lm {

// A local date and time: whole days since 1899-12-30, the time of day as fraction.
using TDateTime = double;

// Unix seconds of 1899-12-30 00:00 counted in days, the offset between the two scales.
inline constexpr double UnixDateDelta = 25569.0;

bool TryEncodeDate(int year, int month, int day, TDateTime& out);
TDateTime QDateTimeToDateTime(const QDateTime& local);
QDateTime DateTimeToQDateTime(TDateTime value);

// Local time minus UTC now, as a fraction of a day; 0 when it cannot be read.
double GetTimeZoneOffset();
// 12:01:00 as a time of day.
TDateTime GetDateOnlyMarkerTime();
// True when the time of day, to six decimals of a day, is the marker's.
bool IsDateOnlyMarker(TDateTime value);

// The local date-time of a Unix time; a time stored at the marker gives its UTC date alone.
TDateTime UnixToDate(qint64 unixTime);
// Unix seconds of the date at 12:01:00 UTC.
qint64 DateToUnix(TDateTime date);
// Date-only: as DateToUnix. Otherwise the local time as Unix seconds, with the zone offset in
// force at that instant, rounded to the nearest second.
qint64 DateTimeToUnixEx(bool dateOnly, TDateTime value);
// Seconds east of UTC at the instant; 0 when the zone cannot be read.
qint64 LocalOffsetAt(qint64 unixSeconds);
// Unix seconds of a local wall-clock time counted in seconds from 1970-01-01 00:00: an hour
// the clocks repeat gives its earlier instant, an hour they skip the offset before the change.
qint64 LocalSecondsToUnix(qint64 local);

// "Jan" ... "Dec" (translated); empty outside 1 to 12.
QString ShortMonthName(int month);
// "January" ... "December" (translated); with `withNumber` "May (05)".
QString LongMonthName(int month, bool withNumber = false);

enum class TDateOrder { DayFirst, MonthFirst, YearFirst };
// The order of a date pattern: the first of the letters d, m, e or y, in any case, outside
// quoted text; month first when none is found.
TDateOrder DateOrderOfPattern(QStringView pattern);

// "d mmm yyyy", "yyyy-mmm-d" or "mmm d, yyyy" after the order of the locale's short date
// format, with the program's month name; empty for 0.
QString FormatShortDate(TDateTime value, const QLocale& locale = QLocale());
// The locale's long date format with the program's month name; empty unless positive.
QString FormatLongDate(TDateTime value, const QLocale& locale = QLocale());

} // namespace lm
