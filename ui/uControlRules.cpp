/*
 * Plain calculations on their arguments, with no widget in reach; text measuring comes in through
 * the `fits` callback or an already elided string. ui/uControls.cpp uses the code grouping, the
 * dial and the memo height for its one-time-password box, clock and growing memo.
 */
#include "ui/uControlRules.h"

#include <cmath>

namespace lm {

namespace {

constexpr QChar kEllipsis = u'\u2026';

int Ceil(double v)
{
    return int(std::ceil(v));
}
int Floor(double v)
{
    return int(std::floor(v));
}
// Halves to the even neighbour, as the dial's formula was written for.
int Round(double v)
{
    return int(std::nearbyint(v));
}

} // namespace

QString GroupTOTPCode(QStringView code, QChar separator)
{
    // One separator goes in whatever the length: "123456" becomes "123 456", "12345678" becomes
    // "123 45678".
    QString grouped = code.toString();
    if (grouped.size() > 3)
        grouped.insert(3, separator);
    return grouped;
}

QString UngroupTOTPCode(QStringView text, QChar separator)
{
    QString plain = text.toString();
    plain.remove(separator);
    return plain;
}

bool TOTPCodeIsAlert(int secondsLeft)
{
    return secondsLeft <= kTOTPAlertSeconds;
}

int TOTPDialStep(int secondsLeft)
{
    return 62 - 2 * secondsLeft;
}

QPoint TOTPPieStart(int a, int w, int h)
{
    // Steps 0, 15, 30 and 45 give the top, right, bottom and left midpoints. With w = h = 20, step
    // 32 gives x = ceil(8.67) = 9 and y = round(18.67) = 19, just past the bottom.
    int x = 0;
    if (a <= 15)
        x = Ceil(double(a + 15) * w / 30);
    else if (a <= 45)
        x = Ceil(double(w) * (45 - a) / 30);
    else
        x = Round(double(a - 45) * w / 30);
    int y = 0;
    if (a <= 15)
        y = Ceil(double(a) * h / 30);
    else if (a <= 30)
        y = Floor(double(a) * h / 30);
    else
        y = Round(double(h) * (60 - a) / 30);
    return {x, y};
}

int GrowMemoClientHeight(QStringView text, int lineHeight, bool borderless)
{
    // Counting carriage returns first keeps a CR LF pair from counting twice. Two breaks at line
    // height 13 give 3 * 13 + 4 = 43.
    qsizetype breaks = text.count(u'\r');
    if (breaks == 0)
        breaks = text.count(u'\n');
    return int(breaks + 1) * lineHeight + 4 + (borderless ? 4 : 0);
}

char GetSeparator(int itemIndex)
{
    switch (itemIndex) {
    case 1:
        return '.';
    case 2:
        return ',';
    case 3:
        return '-';
    case 4:
        return '_';
    default:
        return ' ';
    }
}

QString FitCaption(const QString& caption, const std::function<bool(const QString&)>& fits)
{
    QString text = caption;
    while (!text.isEmpty() && !fits(text)) {
        while (text.endsWith(kEllipsis))
            text.chop(1);
        if (text.isEmpty())
            break;
        text.chop(1);
        text.append(kEllipsis);
        // A lone ellipsis is returned even if `fits` would refuse it.
        if (text.size() == 1)
            break;
    }
    return text;
}

QString WrapCaption(const QString& caption, const std::function<bool(const QString&)>& fits)
{
    if (fits(caption))
        return caption;
    // Stopping at blank 0 avoids an empty first line and a search from -1, which would start again
    // at the end.
    for (qsizetype blank = caption.lastIndexOf(u' '); blank > 0; blank = caption.lastIndexOf(u' ', blank - 1))
        if (fits(caption.first(blank)))
            return caption.first(blank) + u'\n' + FitCaption(caption.sliced(blank + 1), fits);
    return FitCaption(caption, fits);
}

QString ShortenFieldTitle(const QString& title, const QString& elided)
{
    if (elided == title)
        return {};
    QString shortened = elided;
    qsizetype dots = shortened.size();
    while (dots > 0 && (shortened.at(dots - 1) == kEllipsis || shortened.at(dots - 1) == u'.'))
        --dots;
    // "Passw…" becomes "Pass…"; a string of dots alone stays unchanged.
    if (dots > 0)
        shortened.remove(dots - 1, 1);
    return shortened;
}

} // namespace lm
