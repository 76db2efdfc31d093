/*
 * Works out label shortening, form centring, pixel scaling and reader sentences from plain values,
 * without touching a widget. TLmForm collects the texts, rectangles and DPI, calls in here and
 * applies the results. Text widths come from a caller's function, so the fitting holds for
 * whatever font that function measures.
 */
#include "ui/uFormRules.h"

namespace lm {

namespace {

const QString kDots = QStringLiteral("...");

} // namespace

QString EndEllipsis(const QString& text, int width, const TCaptionWidth& textWidth)
{
    if (textWidth(text) <= width)
        return text;
    qsizetype keep = text.size();
    // Drops one character at a time and measures with the dots attached. With characters 10 pixels
    // wide and a width of 60, "Password" becomes "Pas...".
    while (keep > 0 && textWidth(text.left(keep) + kDots) > width)
        --keep;
    // A surrogate pair is never split.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + kDots;
}

std::optional<TFittedLabel> FitLabelCaption(const QString& caption, const QString& hint, int labelWidth,
                                            bool autoSize, bool rightAligned, const TCaptionWidth& width)
{
    if (autoSize || !rightAligned || caption.isEmpty() || width(caption) <= labelWidth)
        return std::nullopt;
    TFittedLabel fitted{EndEllipsis(caption, labelWidth, width), hint};
    if (fitted.Hint.isEmpty()) {
        fitted.Hint = caption;
        while (fitted.Hint.endsWith(u':'))
            fitted.Hint.chop(1);
    }
    // The colon replaces the last dot, so the length stays the same: at the same widths
    // "Password:" gives "Pas..:" with the hint "Password".
    if (!fitted.Caption.isEmpty() && caption.endsWith(u':'))
        fitted.Caption[fitted.Caption.size() - 1] = u':';
    return fitted;
}

bool TranslatesForms(const QString& languageCode)
{
    return languageCode != QLatin1String("en");
}

int ScaleTo96(int pixels, int dpi)
{
    // MulDiv: rounded half away from zero.
    const long long product = (long long)pixels * dpi;
    // Half of 96 is added or subtracted before the truncating division: 11 at 120 DPI is 13.75 and
    // gives 14, -1 at 144 DPI gives -2.
    return int(product >= 0 ? (product + 48) / 96 : (product - 48) / 96);
}

int BottomBandHeightAt(int dpi)
{
    return ScaleTo96(40, dpi);
}

QRect CenterAreaForWindow(bool hasWindow, const QRect& windowRect, const QRect& nearestMonitor,
                          const QRect& primaryMonitor, const QRect& workArea)
{
    QRect area = primaryMonitor;
    if (hasWindow)
        area = !windowRect.isEmpty()       ? windowRect
               : !nearestMonitor.isEmpty() ? nearestMonitor
                                           : primaryMonitor;
    return area.isEmpty() ? workArea : area;
}

QRect CenterAreaForMonitor(const QRect& monitorBounds, const QRect& workArea)
{
    return monitorBounds.isEmpty() ? workArea : monitorBounds;
}

QPoint CenteredTopLeft(const QRect& area, int formWidth, int formHeight)
{
    // A form larger than the area starts outside it: width 1000 on an area 800 wide at 0 gives
    // left -100.
    return QPoint(area.left() + area.width() / 2 - formWidth / 2,
                  area.top() + area.height() / 2 - formHeight / 2);
}

QString AddReaderSentence(const QString& readerText, const QString& sentence)
{
    if (sentence.isEmpty())
        return readerText;
    if (readerText.isEmpty())
        return sentence;
    return readerText.endsWith(u' ') ? readerText + sentence : readerText + QStringLiteral(". ") + sentence;
}

} // namespace lm
