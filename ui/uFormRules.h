// The base form's rules that need no window: label fitting over a width function, the
// centring arithmetic, the screen reader's sentences and lengths at 96 DPI.
#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace lm {

// The width of a text in the label's font.
using TCaptionWidth = std::function<int(const QString& text)>;

struct TFittedLabel
{
    QString Caption;
    QString Hint;
};

// A right-aligned label of fixed size whose caption is wider than the label: the caption cut
// at its end with "..." (a trailing ":" kept as the last character) and, when the label had
// no hint, the full caption without trailing colons as its hint. Nothing for other labels.
std::optional<TFittedLabel> FitLabelCaption(const QString& caption, const QString& hint, int labelWidth,
                                            bool autoSize, bool rightAligned, const TCaptionWidth& width);

// The longest start of the text that, followed by "...", is no wider than `width`; "..." alone
// when none is.
QString EndEllipsis(const QString& text, int width, const TCaptionWidth& textWidth);

// Forms are translated and fitted unless the language code is exactly "en".
bool TranslatesForms(const QString& languageCode);

// n pixels at 96 DPI at the given DPI, rounded.
int ScaleTo96(int pixels, int dpi);
int BottomBandHeightAt(int dpi);

// Where a form is centred: with no window the primary monitor's bounds; a window whose
// rectangle is empty gives its nearest monitor (or the primary one); an area without positive
// width and height gives the work area.
QRect CenterAreaForWindow(bool hasWindow, const QRect& windowRect, const QRect& nearestMonitor,
                          const QRect& primaryMonitor, const QRect& workArea);
// A monitor's bounds, or the work area when there is no monitor or its bounds are empty.
QRect CenterAreaForMonitor(const QRect& monitorBounds, const QRect& workArea);
// The form's top-left corner centred on the area, halves truncated towards zero.
QPoint CenteredTopLeft(const QRect& area, int formWidth, int formHeight);

// The reader text with one more sentence: ". " goes between unless the text is empty or ends
// in a blank; an empty sentence changes nothing.
QString AddReaderSentence(const QString& readerText, const QString& sentence);

} // namespace lm
