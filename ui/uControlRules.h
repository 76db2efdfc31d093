// The field controls' rules that need no window: the one-time code's grouping and colour, the
// countdown clock's dial, the growing memo's height, the generator's separator map and the
// shortening of captions.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringView>

#include <functional>

namespace lm {

// The code with the group separator after its third character; an empty (or three-character)
// code as it is.
QString GroupTOTPCode(QStringView code, QChar separator = u' ');
// The code with every separator removed, as it is copied or typed.
QString UngroupTOTPCode(QStringView text, QChar separator = u' ');
// The code turns red while this many seconds or fewer are left.
inline constexpr int kTOTPAlertSeconds = 4;
bool TOTPCodeIsAlert(int secondsLeft);

// The clock's dial step for the seconds left in a 30-step period: 62 - 2r, 2 to 60.
int TOTPDialStep(int secondsLeft);
// Where the white slice of the clock starts on the bounding square, for a dial step `a` below
// 60, on the 60-step dial that runs clockwise along the square's edges.
QPoint TOTPPieStart(int a, int width, int height);

// The memo's client height for its text: one line more than carriage returns (or line feeds
// when the text has none), 4 pixels of margin, 4 more without a border.
int GrowMemoClientHeight(QStringView text, int lineHeight, bool borderless);

// The generator's separator items: 1 ".", 2 ",", 3 "-", 4 "_", anything else a blank.
char GetSeparator(int itemIndex);

// The caption shortened until `fits` accepts it: trailing ellipses removed, one more character
// dropped and an ellipsis put on, again and again. A caption that fits stays as it is.
QString FitCaption(const QString& caption, const std::function<bool(const QString&)>& fits);
// The caption on one line when it fits, else broken at the last blank whose first line fits,
// the second line fitted with FitCaption.
QString WrapCaption(const QString& caption, const std::function<bool(const QString&)>& fits);

// A field title shortened for its label: the end elided to `elided` (what the label's font
// gives for its width), then the character before the dots dropped so that the colon still
// fits. Empty when the whole title fits.
QString ShortenFieldTitle(const QString& title, const QString& elided);

} // namespace lm
