/*
 * Sets the font of a helper form, makes its icon and error mark as child labels that the form
 * deletes, and translates its text line by line.
 */
#include "iehelper/forms/uHelperForms.h"

#include "foundation/uResourceImages.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>

namespace lm {

void SetHelperFormFont(QWidget* form)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    form->setFont(font);
}

QLabel* AddHelperIcon(QWidget* form, const QRect& place)
{
    auto* icon = new QLabel(form);
    icon->setObjectName(QStringLiteral("imgIcon"));
    icon->setGeometry(place);
    const QImage image = LoadResourceImage(u"lockmere-32px");
    // Without the image the label stays empty, and the caller still gets a valid pointer.
    if (!image.isNull())
        icon->setPixmap(
            QPixmap::fromImage(image.scaled(place.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return icon;
}

QLabel* AddHelperErrorMark(QWidget* form, const QPoint& at)
{
    auto* mark = new QLabel(form);
    mark->setObjectName(QStringLiteral("imgErr"));
    mark->setGeometry(QRect(at, QSize(14, 14)));
    mark->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(14, 14));
    return mark;
}

QString TranslateLines(const char* text)
{
    const QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    QStringList out;
    // Empty lines bypass Translate and are kept: "a\r\n\r\nb" splits into three entries, the
    // middle one empty, and comes out as "a\n\nb".
    for (const QString& line : lines)
        out << (line.isEmpty() ? line : Translate(line.toUtf8().constData()));
    return out.join(u'\n');
}

} // namespace lm
