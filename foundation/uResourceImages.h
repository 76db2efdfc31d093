// The program's built-in images (Qt resources under ":/icons/"), found by name without
// regard to case.
#pragma once

#include <QImage>
#include <QString>
#include <QStringView>

namespace lm {

// The resource path of the named PNG ("type-login-16px"), or empty when there is none.
QString ResourceImagePath(QStringView name);
// The named PNG, or a null image when there is none.
QImage LoadResourceImage(QStringView name);

} // namespace lm
