// The layout both agent notices share: the program icon beside the message, an optional link
// line, and two buttons with the first the default.
#pragma once

#include <QString>

class QDialog;
class QLabel;

namespace lm {

// Lays out `dialog` and returns the message label; `link` (rich text) is left out when empty.
QLabel* BuildAgentNotice(QDialog& dialog, const QString& caption, const QString& message, const QString& link,
                         const QString& okText, const QString& okName, const QString& cancelText);

} // namespace lm
