// What the helper library's two notices share: their font, the product icon with the error
// mark over its corner, and translation of their several-line texts.
#pragma once

#include "foundation/uTranslate.h"

#include <QPoint>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace lm {

void SetHelperFormFont(QWidget* form);
// The 32 by 32 product icon ("AAA_APP_ICON") as imgIcon.
QLabel* AddHelperIcon(QWidget* form, const QRect& place);
// The 14 by 14 error picture as imgErr, its top-left corner at `at`.
QLabel* AddHelperErrorMark(QWidget* form, const QPoint& at);
// Each line translated on its own, CR LF shown as line breaks.
QString TranslateLines(const char* text);

} // namespace lm
