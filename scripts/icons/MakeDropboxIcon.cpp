// Draws the picture of the Dropbox vault picker (an open blue box holding the padlock tile) at
// 45 pixels into resources/icons/dropbox-Lm-45.png. Run once through scripts/make-dropbox-icon;
// the PNG is committed.
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// Drawn on a 45-unit grid.
QImage Draw()
{
    QImage image(45, 45, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The padlock tile, rising out of the box.
    QPainterPath tile;
    tile.addRoundedRect(QRectF(13.5, 3, 18, 18), 4, 4);
    QLinearGradient blue(0, 3, 0, 21);
    blue.setColorAt(0, QColor(64, 162, 255));
    blue.setColorAt(1, QColor(18, 112, 214));
    p.fillPath(tile, blue);
    QPen shackle(Qt::white, 2);
    shackle.setCapStyle(Qt::FlatCap);
    p.setPen(shackle);
    QPainterPath arc;
    arc.moveTo(19.5, 12);
    arc.lineTo(19.5, 9.5);
    arc.arcTo(QRectF(19.5, 6.5, 6, 6), 180, -180);
    arc.lineTo(25.5, 12);
    p.drawPath(arc);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(17.5, 11.5, 10, 7.5), 1.5, 1.5);

    // The box: two open flaps and its front.
    const QColor front(0, 97, 254);
    const QColor flap(72, 142, 255);
    p.setBrush(flap);
    p.drawPolygon(QPolygonF({QPointF(4, 18), QPointF(14, 23), QPointF(9, 29), QPointF(0, 24)}));
    p.drawPolygon(QPolygonF({QPointF(41, 18), QPointF(31, 23), QPointF(36, 29), QPointF(45, 24)}));
    p.setBrush(front);
    p.drawPolygon(QPolygonF({QPointF(8, 23), QPointF(22.5, 28), QPointF(37, 23), QPointF(37, 36),
                             QPointF(22.5, 43), QPointF(8, 36)}));
    p.setBrush(QColor(0, 78, 210));
    p.drawPolygon(QPolygonF({QPointF(22.5, 28), QPointF(37, 23), QPointF(37, 36), QPointF(22.5, 43)}));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-dropbox-icon <folder>\n");
        return 2;
    }
    const QString path = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("dropbox-Lm-45.png"));
    if (!Draw().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}
