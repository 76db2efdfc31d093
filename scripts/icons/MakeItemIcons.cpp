// Draws the item-kind icons (a coloured tile with a white glyph) at 16, 24 and 32 pixels into
// resources/icons/. Run once through scripts/make-item-icons; the PNGs are committed.
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Glyph = std::function<void(QPainter&, const QColor& tile)>;

// One row of the table in main: Draw turns the colour and the glyph into a picture, and main
// builds the file name from the stem. The rows are filled by position, so the order of these
// fields matters.
struct Icon
{
    const char* stem;
    QColor colour;
    // When false, main writes the 16 pixel picture and skips 24 and 32.
    bool allSizes;
    // Called with the painter already scaled to a 32-unit grid, so its coordinates run from 0 to
    // 32 at any pixel size.
    Glyph glyph;
};

const QColor White(255, 255, 255);

// The width is in grid units and scales with the icon: 1.6 gives 0.8 pixels at 16 and 1.6 at 32.
// Round caps reach half the width past each end point, which lines close to an edge must allow
// for.
QPen Stroke(const QColor& c, double w)
{
    QPen pen(c, w);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// fillPath ignores the painter's pen and brush, so a glyph can call this after setting a pen for
// its lines and still get a shape without an outline.
void Fill(QPainter& p, const QPainterPath& path, const QColor& c)
{
    p.fillPath(path, c);
}

QPainterPath RoundRect(double x, double y, double w, double h, double r)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

QPainterPath Circle(double cx, double cy, double r)
{
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

// The hole is tile colour painted over the white bow, not a real opening. It ends at x 11.8, so
// the shaft, which starts at 16 inside the bow's edge at 17.5, joins the bow without covering the
// hole.
void Key(QPainter& p, const QColor& tile)
{
    Fill(p, Circle(11, 16, 6.5), White);
    Fill(p, Circle(9.5, 16, 2.3), tile);
    QPainterPath shaft;
    shaft.addRect(16, 14.3, 11, 3.4);
    shaft.addRect(21, 17, 2.6, 4.5);
    shaft.addRect(24.4, 17, 2.6, 3.2);
    Fill(p, shaft, White);
}

void Card(QPainter& p, const QColor& tile)
{
    Fill(p, RoundRect(4, 8, 24, 16, 2.5), White);
    QPainterPath stripe;
    // The stripe runs the card's full width, which works because it starts at 11.5, below the
    // rounded corners that end at 8 + 2.5 = 10.5.
    stripe.addRect(4, 11.5, 24, 3.5);
    Fill(p, stripe, tile);
    Fill(p, RoundRect(7, 18, 6, 3, 0.8), tile);
}

void Note(QPainter& p, const QColor& tile)
{
    QPainterPath page;
    page.moveTo(8, 5);
    page.lineTo(19, 5);
    page.lineTo(24, 10);
    page.lineTo(24, 27);
    page.lineTo(8, 27);
    page.closeSubpath();
    Fill(p, page, White);
    p.setPen(Stroke(tile, 1.8));
    for (double y : {13.0, 17.0, 21.0})
        p.drawLine(QPointF(11, y), QPointF(21, y));
    // The triangle fills the inner side of the page's cut corner. It ends at y 10, clear of the
    // first text line, whose stroke begins at 13 - 0.9 = 12.1.
    QPainterPath fold;
    fold.moveTo(19, 5);
    fold.lineTo(19, 10);
    fold.lineTo(24, 10);
    fold.closeSubpath();
    Fill(p, fold, tile.lighter(140));
}

// At scale 1 the figure reaches 8.5 to each side of cx, 8.5 above cy and 10 below it, so it is not
// centred on cy. In DriversLicense, scale 0.42 at (10.5, 16.5) gives x 6.9 to 14.1 and y 12.9 to
// 20.7, just inside the photo field.
void Person(QPainter& p, double cx, double cy, double scale, const QColor& c)
{
    Fill(p, Circle(cx, cy - 4 * scale, 4.5 * scale), c);
    QPainterPath body;
    body.moveTo(cx - 8.5 * scale, cy + 10 * scale);
    body.cubicTo(cx - 8.5 * scale, cy + 2 * scale, cx - 4 * scale, cy + 1.5 * scale, cx, cy + 1.5 * scale);
    body.cubicTo(cx + 4 * scale, cy + 1.5 * scale, cx + 8.5 * scale, cy + 2 * scale, cx + 8.5 * scale,
                 cy + 10 * scale);
    body.closeSubpath();
    Fill(p, body, c);
}

void Identity(QPainter& p, const QColor&)
{
    Person(p, 16, 15, 1.0, White);
}

void Password(QPainter& p, const QColor& tile)
{
    Fill(p, RoundRect(4, 10.5, 24, 11, 3), White);
    for (double x : {10.0, 16.0, 22.0})
        Fill(p, Circle(x, 16, 2.2), tile);
}

void License(QPainter& p, const QColor& tile)
{
    Fill(p, RoundRect(5, 6, 22, 17, 1.5), White);
    p.setPen(Stroke(tile, 1.6));
    p.drawLine(QPointF(9, 11), QPointF(23, 11));
    p.drawLine(QPointF(9, 15), QPointF(17, 15));
    // The ribbon's top edge at y 20 lies under the white seal drawn next, so both merge into one
    // shape; the tile-coloured centre has to come last to stay visible.
    QPainterPath ribbon;
    ribbon.moveTo(19.5, 20);
    ribbon.lineTo(18, 28);
    ribbon.lineTo(21, 26);
    ribbon.lineTo(24, 28);
    ribbon.lineTo(22.5, 20);
    ribbon.closeSubpath();
    Fill(p, ribbon, White);
    Fill(p, Circle(21, 19, 4), White);
    Fill(p, Circle(21, 19, 2.4), tile);
}

// Roof, base and columns can share one path because they don't touch: the roof ends at 12.5, the
// columns span 14 to 22.5 and the base starts at 23.5.
void Bank(QPainter& p, const QColor&)
{
    QPainterPath roof;
    roof.moveTo(4, 12.5);
    roof.lineTo(16, 5);
    roof.lineTo(28, 12.5);
    roof.closeSubpath();
    roof.addRect(5, 23.5, 22, 3.5);
    for (double x : {7.0, 12.0, 17.5, 22.5})
        roof.addRect(x, 14, 2.5, 8.5);
    Fill(p, roof, White);
}

void Database(QPainter& p, const QColor& tile)
{
    QPainterPath body;
    body.addRect(7, 9, 18, 15);
    body.addEllipse(QRectF(7, 5, 18, 8));
    body.addEllipse(QRectF(7, 20, 18, 8));
    // The ellipses overlap the rectangle, and the default odd-even rule would leave those overlaps
    // unpainted.
    body.setFillRule(Qt::WindingFill);
    Fill(p, body, White);
    p.setPen(Stroke(tile, 1.5));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: starting at 180
    // and sweeping 180 draws the lower half, the front edge of a disc.
    p.drawArc(QRectF(7, 5, 18, 8), 180 * 16, 180 * 16);
    p.drawArc(QRectF(7, 11, 18, 8), 180 * 16, 180 * 16);
    p.drawArc(QRectF(7, 16.5, 18, 8), 180 * 16, 180 * 16);
}

void Folder(QPainter& p, const QColor&)
{
    QPainterPath f;
    f.moveTo(4, 9);
    f.lineTo(12, 9);
    f.lineTo(14.5, 11.5);
    f.lineTo(28, 11.5);
    f.lineTo(28, 25);
    f.lineTo(4, 25);
    f.closeSubpath();
    Fill(p, f, White);
}

void Email(QPainter& p, const QColor& tile)
{
    Fill(p, RoundRect(4, 8, 24, 16, 2), White);
    p.setPen(Stroke(tile, 2));
    p.drawPolyline(QPolygonF({QPointF(6, 10.5), QPointF(16, 17.5), QPointF(26, 10.5)}));
}

void Messenger(QPainter& p, const QColor& tile)
{
    QPainterPath bubble = RoundRect(4, 6, 24, 16, 5);
    QPainterPath tail;
    tail.moveTo(9, 20);
    tail.lineTo(7, 27);
    tail.lineTo(15, 21);
    tail.closeSubpath();
    // The tail starts inside the bubble; uniting the paths keeps their overlap filled, where
    // simply adding one to the other would cut it out under the odd-even rule.
    Fill(p, bubble.united(tail), White);
    for (double x : {10.5, 16.0, 21.5})
        Fill(p, Circle(x, 14, 1.9), tile);
}

void Server(QPainter& p, const QColor& tile)
{
    for (double y : {6.0, 13.5, 21.0}) {
        Fill(p, RoundRect(5, y, 22, 5.5, 1.2), White);
        Fill(p, Circle(9, y + 2.75, 1.2), tile);
        p.setPen(Stroke(tile, 1.2));
        p.drawLine(QPointF(14, y + 2.75), QPointF(23, y + 2.75));
    }
}

void Cloud(QPainter& p, const QColor&)
{
    QPainterPath c;
    c.addEllipse(QPointF(11, 18), 6, 6);
    c.addEllipse(QPointF(17.5, 14), 7.5, 7.5);
    c.addEllipse(QPointF(23, 19), 5, 5);
    c.addRoundedRect(QRectF(8, 17, 18, 7), 3, 3);
    // Must be set before simplified(), which uses the rule to decide what is inside when it merges
    // the overlapping parts into one outline.
    c.setFillRule(Qt::WindingFill);
    Fill(p, c.simplified(), White);
}

void Bucket(QPainter& p, const QColor& tile)
{
    QPainterPath b;
    b.moveTo(6, 9);
    b.lineTo(26, 9);
    b.lineTo(23, 26);
    b.lineTo(9, 26);
    b.closeSubpath();
    Fill(p, b, White);
    // Filled separately from the body, as the two overlap between y 9 and 11.5.
    QPainterPath rim;
    rim.addEllipse(QRectF(6, 6.5, 20, 5));
    Fill(p, rim, White);
    p.setPen(Stroke(tile, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(7.5, 7.5, 17, 3));
    // At y 17 the sloping sides stand at about 7.4 and 24.6; with its round caps the line covers
    // 7.6 to 24.4 and so stays on the bucket.
    p.drawLine(QPointF(8.3, 17), QPointF(23.7, 17));
}

void Globe(QPainter& p, const QColor&)
{
    p.setPen(Stroke(White, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 10, 10);
    p.drawEllipse(QPointF(16, 16), 4.5, 10);
    p.drawLine(QPointF(6, 16), QPointF(26, 16));
    // The ends, 8 units from the middle, run into the circle's stroke, so no gap shows.
    p.drawLine(QPointF(8, 10.5), QPointF(24, 10.5));
    p.drawLine(QPointF(8, 21.5), QPointF(24, 21.5));
}

void Router(QPainter& p, const QColor& tile)
{
    Fill(p, RoundRect(4, 17, 24, 9, 2), White);
    p.setPen(Stroke(White, 2));
    p.drawLine(QPointF(9, 17), QPointF(7, 6));
    p.drawLine(QPointF(23, 17), QPointF(25, 6));
    for (double x : {9.0, 13.0, 17.0})
        Fill(p, Circle(x, 21.5, 1.3), tile);
}

// Ten points, 36 degrees apart, alternate between the outer and inner radius. The start angle of
// -90 degrees points up because y grows downwards: for Reward the first point is (16, 5.5).
QPainterPath StarPath(double cx, double cy, double outer, double inner)
{
    QPainterPath s;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(cx + r * std::cos(a), cy + r * std::sin(a));
        // The first point has to be a moveTo, or the outline would begin with a line from the
        // origin.
        i ? s.lineTo(pt) : s.moveTo(pt);
    }
    s.closeSubpath();
    return s;
}

void Reward(QPainter& p, const QColor&)
{
    // A five-pointed star reaches less far down than up: about 26.3 against 5.5 here, so a centre
    // at 17 puts its middle near 16.
    Fill(p, StarPath(16, 17, 11.5, 5), White);
}

void Membership(QPainter& p, const QColor& tile)
{
    Fill(p, RoundRect(4, 8, 24, 16, 2.5), White);
    Person(p, 11.5, 16.5, 0.5, tile);
    p.setPen(Stroke(tile, 1.6));
    p.drawLine(QPointF(17, 13.5), QPointF(24, 13.5));
    p.drawLine(QPointF(17, 17.5), QPointF(22, 17.5));
}

void Passport(QPainter& p, const QColor& tile)
{
    Fill(p, RoundRect(8, 4, 16, 24, 2), White);
    p.setPen(Stroke(tile, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 14), 4.8, 4.8);
    p.drawEllipse(QPointF(16, 14), 2, 4.8);
    p.drawLine(QPointF(11.2, 14), QPointF(20.8, 14));
    p.drawLine(QPointF(12, 23), QPointF(20, 23));
}

void DriversLicense(QPainter& p, const QColor& tile)
{
    Fill(p, RoundRect(4, 8, 24, 16, 2.5), White);
    Fill(p, RoundRect(6.5, 11, 8, 10, 1), tile);
    Person(p, 10.5, 16.5, 0.42, White);
    p.setPen(Stroke(tile, 1.6));
    for (double y : {13.0, 16.5, 20.0})
        p.drawLine(QPointF(17.5, y), QPointF(25, y));
}

void Shield(QPainter& p, const QColor& tile)
{
    QPainterPath s;
    s.moveTo(16, 4);
    s.lineTo(26, 8);
    s.cubicTo(26, 18, 22, 24, 16, 28);
    s.cubicTo(10, 24, 6, 18, 6, 8);
    s.closeSubpath();
    Fill(p, s, White);
    p.setPen(Stroke(tile, 2.2));
    p.drawPolyline(QPolygonF({QPointF(11.5, 16), QPointF(15, 19.5), QPointF(21, 12.5)}));
}

void Tree(QPainter& p, const QColor&)
{
    QPainterPath t;
    t.moveTo(16, 4);
    t.lineTo(22, 12);
    t.lineTo(19.5, 12);
    t.lineTo(25, 19);
    t.lineTo(22, 19);
    t.lineTo(27, 25);
    t.lineTo(5, 25);
    t.lineTo(10, 19);
    t.lineTo(7, 19);
    t.lineTo(12.5, 12);
    t.lineTo(10, 12);
    t.closeSubpath();
    t.addRect(14.5, 24, 3, 4);
    // The trunk overlaps the foliage between y 24 and 25. The foliage points run clockwise, as
    // addRect does, so the windings add up; listed the other way round they would cancel and leave
    // a gap there.
    t.setFillRule(Qt::WindingFill);
    Fill(p, t, White);
}

// Each call has its own painter, so a pen or brush that a glyph leaves set does not reach the next
// icon.
QImage Draw(const Icon& icon, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    QLinearGradient g(0, 0, 0, 32);
    g.setColorAt(0, icon.colour.lighter(118));
    g.setColorAt(1, icon.colour.darker(112));
    p.fillPath(RoundRect(0.5, 0.5, 31, 31, 6), g);
    p.setPen(Qt::NoPen);
    // The glyph gets the flat colour, not the gradient, so details painted in it differ slightly
    // from the tile around them.
    icon.glyph(p, icon.colour);
    // The painter must let go of the image before it is converted.
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Returns 2 for wrong arguments and 1 at the first picture that can't be saved, leaving those
// already written in place. The folder must exist, as saving does not create it.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::vector<Icon> icons{
        {"login", QColor(0x2F, 0x7B, 0xD8), true, Key},
        {"credit-card", QColor(0x1E, 0x9E, 0x75), true, Card},
        {"secure-note", QColor(0xE0, 0xA2, 0x1B), true, Note},
        {"identity", QColor(0x7B, 0x57, 0xC8), true, Identity},
        {"password", QColor(0x5A, 0x6B, 0x7D), true, Password},
        {"app-license", QColor(0x3F, 0x51, 0xB5), true, License},
        {"bank-account", QColor(0x2E, 0x7D, 0x32), true, Bank},
        {"database", QColor(0xE8, 0x6A, 0x1A), true, Database},
        {"folder", QColor(0xC9, 0x8A, 0x1B), false, Folder},
        {"email", QColor(0xD8, 0x4B, 0x3A), true, Email},
        {"im", QColor(0x1F, 0xA2, 0xC9), true, Messenger},
        {"server", QColor(0x45, 0x5A, 0x64), true, Server},
        {"apple", QColor(0x6C, 0x7A, 0xE0), true, Cloud},
        {"amazon", QColor(0xF0, 0x8C, 0x00), true, Bucket},
        {"isp", QColor(0x00, 0x97, 0xA7), true, Globe},
        {"network", QColor(0x00, 0x89, 0x7B), true, Router},
        {"reward", QColor(0xE5, 0xA1, 0x00), true, Reward},
        {"membership", QColor(0xAD, 0x14, 0x57), true, Membership},
        {"passport", QColor(0x1A, 0x23, 0x7E), true, Passport},
        {"drivers-license", QColor(0x6D, 0x4C, 0x41), true, DriversLicense},
        {"social-security", QColor(0x28, 0x35, 0x93), true, Shield},
        {"outdoor", QColor(0x55, 0x8B, 0x2F), true, Tree},
    };
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const Icon& icon : icons)
        for (int size : {16, 24, 32}) {
            if (size != 16 && !icon.allSizes)
                continue;
            // For example, "type-login-24px.png".
            const QString name =
                QStringLiteral("type-%1-%2px.png").arg(QLatin1StringView(icon.stem)).arg(size);
            if (!Draw(icon, size).save(out.filePath(name), "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
                return 1;
            }
        }
    return 0;
}
