// Draws the application icon (a brand-blue tile with a white padlock) at 16, 32, 48 and 256
// pixels into resources/icons/. Run once through scripts/make-app-icon; the PNGs are committed.
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// Drawn on a 32-unit grid and scaled.
QImage Draw(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(1, 1, 30, 30), 6.5, 6.5);
    QLinearGradient blue(0, 1, 0, 31);
    blue.setColorAt(0, QColor(64, 162, 255));
    blue.setColorAt(1, QColor(18, 112, 214));
    p.fillPath(tile, blue);

    // The shackle, then the body with its keyhole.
    QPen shackle(Qt::white, 3.2);
    shackle.setCapStyle(Qt::FlatCap);
    p.setPen(shackle);
    QPainterPath arc;
    arc.moveTo(11, 15);
    arc.lineTo(11, 11.5);
    arc.arcTo(QRectF(11, 6.5, 10, 10), 180, -180);
    arc.lineTo(21, 15);
    p.drawPath(arc);
    p.setPen(Qt::NoPen);
    QPainterPath body;
    body.addRoundedRect(QRectF(7.5, 14, 17, 12.5), 2.5, 2.5);
    p.fillPath(body, Qt::white);
    // The keyhole in the tile's colour at the body's height.
    p.setBrush(QColor(36, 132, 232));
    p.drawEllipse(QPointF(16, 19), 2.1, 2.1);
    p.drawRoundedRect(QRectF(15, 19.5, 2, 4), 0.6, 0.6);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-app-icon <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (int size : {16, 32, 48, 256}) {
        const QString path = folder.filePath(QStringLiteral("lockmere-%1px.png").arg(size));
        if (!Draw(size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
