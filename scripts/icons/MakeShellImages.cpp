// Draws the main window's own pictures into resources/icons/: the unlock frame's lock steps
// ("Unlock1" closed to "Unlock10" open, "Error1" to "Error10" shaking red), its background
// "LockScreen" and the "padlock" glyph, the toolbar and folder-button glyphs, the empty detail
// pane's "details-empty", the audit and list images. Run once through scripts/make-shell-images;
// the PNGs are committed.
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// main sets this once before anything is drawn, and Save reads it for each picture, so no drawing
// function has to pass a folder along.
QString g_dir;

// A failed write prints the path to stderr and returns normally, so the pictures that follow are
// still drawn.
void Save(const QImage& image, const QString& name)
{
    const QString path = g_dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!image.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// A new QImage holds undefined pixels until it is filled, so the transparent fill has to come
// before any painting.
QImage Canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The round cap does more than soften line ends: with it, drawPoint leaves a round dot as wide as
// the pen, which the "weak-passwords" glyph uses for the dot of its exclamation mark.
QPen Stroke(const QColor& c, double w)
{
    QPen pen(c, w);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A padlock in a 128 px box: `open` 0 (closed) to 1 (shackle lifted and turned), `shake` moves
// the lock sideways, `tint` colours the body.
QImage Lock(double open, double shake, const QColor& tint)
{
    QImage image = Canvas(128, 128);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything painted after this call is shifted, so shackle, body and keyhole move as one
    // piece and the coordinates below stay those of a lock at rest.
    p.translate(shake, 0);
    // The shackle rises by up to 18 px and swings its free leg to the left.
    const double lift = 18 * open;
    QPainterPath shackle;
    const double left = 38 - 26 * open, right = 90 - 26 * open * 0.0;
    shackle.moveTo(right, 62 - lift);
    shackle.lineTo(right, 40 - lift);
    // The arc starts at angle 0, the right end of its box, which is (90, 40 - lift), just where
    // the line before it stopped. It runs counter-clockwise over the top and ends at (38, 40 -
    // lift), where the left leg begins.
    shackle.arcTo(QRectF(38 + (left - 38) * 0.0, 14 - lift, 52, 52), 0, 180);
    shackle.lineTo(38, 62 - lift - (open > 0.05 ? 10 * open : 0));
    // The same path is stroked twice: 10 px dark, then 4 px light on top, which leaves a 3 px dark
    // rim on both sides and makes the bar look round.
    p.setPen(Stroke(QColor(150, 156, 165), 10));
    p.drawPath(shackle);
    p.setPen(Stroke(QColor(205, 210, 216), 4));
    p.drawPath(shackle);
    // Body.
    QLinearGradient body(0, 58, 0, 118);
    body.setColorAt(0, tint.lighter(130));
    body.setColorAt(1, tint.darker(125));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(24, 58, 80, 60), 10, 10);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(QRectF(28, 61, 72, 18), 7, 7);
    // Keyhole.
    p.setBrush(QColor(30, 34, 40, 200));
    p.drawEllipse(QPointF(64, 84), 7, 7);
    QPainterPath slot;
    slot.moveTo(60, 86);
    slot.lineTo(68, 86);
    slot.lineTo(66, 102);
    slot.lineTo(62, 102);
    slot.closeSubpath();
    p.drawPath(slot);
    return image;
}

void UnlockFrames()
{
    const QColor gold(214, 160, 48);
    // Dividing by 9.0 spreads ten frames over the full range: i = 1 gives open 0, i = 4 gives 0.33
    // and i = 10 gives 1. The last frame alone is green.
    for (int i = 1; i <= 10; ++i)
        Save(Lock((i - 1) / 9.0, 0, i == 10 ? QColor(96, 170, 80) : gold), QStringLiteral("Unlock%1").arg(i));
    // The error steps shake and redden, and end still, red.
    for (int i = 1; i <= 10; ++i) {
        // The sine flips the side from frame to frame while (10 - i) shrinks the swing: i = 1
        // gives about +6.9 px and i = 2 about -6.2 px.
        const double shake = i == 10 ? 0 : 8 * std::sin(i * 2.1) * (10 - i) / 9.0;
        // Green falls from 0.585 to 0.18 and blue from 0.185 to 0.14 over the ten frames. fromRgbF
        // expects parts between 0 and 1, so steeper steps need a check against the last frame.
        const QColor red = QColor::fromRgbF(0.84, 0.63 - 0.045 * i, 0.19 - 0.005 * i);
        Save(Lock(0, shake, red), QStringLiteral("Error%1").arg(i));
    }
}

// The disc behind the lock: 156 px, a soft light circle with a ring.
void LockScreen()
{
    QImage image = Canvas(156, 156);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The radius 78 is half the canvas, and the last stop has alpha 0 there, so the disc fades out
    // at the picture's edge without a hard rim.
    QRadialGradient glow(78, 78, 78);
    glow.setColorAt(0, QColor(255, 255, 255, 235));
    glow.setColorAt(0.8, QColor(240, 242, 245, 200));
    glow.setColorAt(1, QColor(220, 224, 230, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QRectF(0, 0, 156, 156));
    // The brush must be cleared first, or the ring's ellipse would paint the glow a second time.
    // The ring has radius 70, about 0.9 of the glow, so it lies in the part that is fading out.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(190, 196, 205), 2));
    p.drawEllipse(QRectF(8, 8, 140, 140));
    Save(image, QStringLiteral("LockScreen"));
}

using Draw = std::function<void(QPainter&)>;

// Callbacks draw in a 24 x 24 box whatever the pixel size, and pen widths scale too: at size 16 a
// 3 unit stroke comes out 2 px wide. Each callback gets a new painter, so no pen or brush carries
// over from the glyph before. It runs before Glyph returns, which is why the callers may capture
// locals by reference.
void Glyph(const QString& name, int size, const Draw& draw)
{
    QImage image = Canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The divisor has to be a floating value, since 16 / 24 in integers would be 0 and shrink the
    // drawing to nothing.
    p.scale(size / 24.0, size / 24.0);
    draw(p);
    Save(image, name);
}

// At namespace scope the glyph lambdas can use it without capturing it.
const QColor Ink(70, 76, 86);

void Glyphs()
{
    Glyph(QStringLiteral("padlock"), 16, [](QPainter& p) {
        p.setPen(Stroke(Ink, 2.4));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // 0 and 180 * 16 give the upper half. The box is centred on y 9, where the two legs start,
        // and they end at y 11, the top of the body.
        p.drawArc(QRectF(7, 3, 10, 12), 0, 180 * 16);
        p.drawLine(QPointF(7, 9), QPointF(7, 11));
        p.drawLine(QPointF(17, 9), QPointF(17, 11));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(214, 160, 48));
        p.drawRoundedRect(QRectF(4, 11, 16, 11), 2, 2);
    });
    // Shared by "add" and "toolbar-add". Both strokes run from 5 to 19, centred on 12, and the
    // colour is passed in because one plus stands alone and the other lies on a blue disc.
    auto plus = [](QPainter& p, const QColor& c) {
        p.setPen(Stroke(c, 3));
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
    };
    Glyph(QStringLiteral("add"), 16, [&](QPainter& p) { plus(p, QColor(240, 240, 240)); });
    Glyph(QStringLiteral("delete"), 16, [](QPainter& p) {
        p.setPen(Stroke(QColor(240, 240, 240), 3));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
    });
    Glyph(QStringLiteral("toolbar-add"), 24, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(74, 144, 226));
        p.drawEllipse(QRectF(2, 2, 20, 20));
        plus(p, Qt::white);
    });
    Glyph(QStringLiteral("toolbar-vault"), 24, [](QPainter& p) {
        p.setPen(Stroke(Ink, 1.8));
        p.setBrush(QColor(200, 205, 212));
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(8, 7, 8, 8));
        p.drawLine(QPointF(12, 11), QPointF(14.5, 9));
        p.drawLine(QPointF(6, 20), QPointF(6, 22));
        p.drawLine(QPointF(18, 20), QPointF(18, 22));
    });
    Glyph(QStringLiteral("toolbar-lock"), 24, [](QPainter& p) {
        p.setPen(Stroke(Ink, 2.4));
        p.drawArc(QRectF(7, 3, 10, 12), 0, 180 * 16);
        p.drawLine(QPointF(7, 9), QPointF(7, 11));
        p.drawLine(QPointF(17, 9), QPointF(17, 11));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(214, 160, 48));
        p.drawRoundedRect(QRectF(4, 11, 16, 11), 2, 2);
    });
    // A 16 px picture in the same 24 unit box, so the disc's far edge at 22 lands at about 14.7
    // px.
    Glyph(QStringLiteral("toolbar-close"), 16, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(150, 155, 162));
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.setPen(Stroke(Qt::white, 2.6));
        p.drawLine(QPointF(8, 8), QPointF(16, 16));
        p.drawLine(QPointF(16, 8), QPointF(8, 16));
    });
    Glyph(QStringLiteral("toolbar-preferences"), 24, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Ink);
        // Eight teeth, 45 degrees apart. save and restore undo the move and turn after each tooth,
        // as they would otherwise add up. A tooth reaches from 5 to 10 units off the centre and
        // the disc drawn next has radius 7.5, so 2.5 units stick out.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(12, 12);
            p.rotate(i * 45);
            p.drawRect(QRectF(-2, -10, 4, 5));
            p.restore();
        }
        p.drawEllipse(QRectF(4.5, 4.5, 15, 15));
        p.setBrush(QColor(235, 236, 238));
        p.drawEllipse(QRectF(9, 9, 6, 6));
    });
    Glyph(QStringLiteral("toolbar-autotype"), 24, [](QPainter& p) {
        p.setPen(Stroke(Ink, 1.6));
        p.setBrush(QColor(235, 236, 238));
        p.drawRoundedRect(QRectF(2, 6, 20, 13), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(Ink);
        // Two rows of five keys at a pitch of 3.2. The last column covers x 17.3 to 19.3, inside
        // the frame's edge at 22, and the second row ends at y 13.7, above the space bar at 15.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 5; ++c)
                p.drawRect(QRectF(4.5 + c * 3.2, 8.5 + r * 3.2, 2, 2));
        p.drawRect(QRectF(7, 15, 10, 2));
    });
    Glyph(QStringLiteral("toolbar-search"), 24, [](QPainter& p) {
        p.setPen(Stroke(Ink, 2.4));
        p.drawEllipse(QRectF(4, 4, 11, 11));
        p.drawLine(QPointF(14, 14), QPointF(20, 20));
    });
    Glyph(QStringLiteral("Tag16"), 16, [](QPainter& p) {
        QPainterPath tag;
        tag.moveTo(3, 12);
        tag.lineTo(12, 3);
        tag.lineTo(21, 3);
        tag.lineTo(21, 12);
        tag.lineTo(12, 21);
        tag.closeSubpath();
        p.setPen(Qt::NoPen);
        // fillPath takes its own brush and draws no outline. The pen is switched off for the hole
        // below, which drawEllipse would otherwise outline.
        p.fillPath(tag, QColor(232, 176, 64));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(15, 6, 3, 3));
    });
    Glyph(QStringLiteral("Trash"), 24, [](QPainter& p) {
        p.setPen(Stroke(QColor(230, 232, 236), 1.8));
        p.setBrush(QColor(150, 155, 165));
        p.drawRect(QRectF(6, 7, 12, 14));
        p.drawLine(QPointF(4, 6), QPointF(20, 6));
        p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
        p.drawLine(QPointF(10, 10), QPointF(10, 18));
        p.drawLine(QPointF(14, 10), QPointF(14, 18));
    });
    Glyph(QStringLiteral("Unassigned"), 24, [](QPainter& p) {
        p.setPen(Stroke(QColor(230, 232, 236), 2));
        p.setBrush(QColor(120, 128, 140));
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 3, 3);
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
    });
    Glyph(QStringLiteral("FolderItem"), 16, [](QPainter& p) {
        QPainterPath folder;
        folder.moveTo(2, 6);
        folder.lineTo(9, 6);
        folder.lineTo(11, 8);
        folder.lineTo(22, 8);
        folder.lineTo(22, 20);
        folder.lineTo(2, 20);
        folder.closeSubpath();
        p.fillPath(folder, QColor(236, 186, 80));
    });
    // The security audits of the category list.
    Glyph(QStringLiteral("Favorites"), 24, [](QPainter& p) {
        QPainterPath star;
        // Ten points, 36 degrees apart, switch between radius 10 for the tips and 4.5 for the
        // notches. The start angle of -90 degrees points up because y grows downwards: i = 0 gives
        // (12, 2.5) and i = 1 about (14.6, 8.9).
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 4.5 : 10, a = -M_PI / 2 + i * M_PI / 5;
            const QPointF at(12 + r * std::cos(a), 12.5 + r * std::sin(a));
            // The first point must be a moveTo, because a path with no start yet would draw a line
            // from (0, 0).
            i ? star.lineTo(at) : star.moveTo(at);
        }
        star.closeSubpath();
        p.fillPath(star, QColor(246, 196, 56));
    });
    // The second curve mirrors the first about x = 12, for example (21, 14) against (3, 14), so a
    // change on one side needs its twin. The painter's pen and brush stay untouched, and the
    // callers set a pen for their own marks afterwards.
    auto shield = [](QPainter& p, const QColor& c) {
        QPainterPath s;
        s.moveTo(12, 2);
        s.lineTo(21, 5);
        s.cubicTo(21, 14, 17, 19, 12, 22);
        s.cubicTo(7, 19, 3, 14, 3, 5);
        s.closeSubpath();
        p.fillPath(s, c);
    };
    Glyph(QStringLiteral("weak-passwords"), 24, [&](QPainter& p) {
        shield(p, QColor(220, 80, 60));
        p.setPen(Stroke(Qt::white, 2.4));
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.drawPoint(QPointF(12, 17));
    });
    Glyph(QStringLiteral("duplicate-passwords"), 24, [](QPainter& p) {
        p.setPen(Stroke(Qt::white, 1.4));
        p.setBrush(QColor(232, 140, 40));
        p.drawRoundedRect(QRectF(7, 3, 14, 14), 2, 2);
        // Painted second and moved 4 units left and down, so it covers part of the first card, and
        // its white outline keeps the two apart.
        p.drawRoundedRect(QRectF(3, 7, 14, 14), 2, 2);
    });
    Glyph(QStringLiteral("heartbleed"), 24, [](QPainter& p) {
        QPainterPath heart;
        heart.moveTo(12, 21);
        // Four curves run clockwise from the bottom tip and return to it, so the outline closes by
        // itself. The right half mirrors the left about x = 12.
        heart.cubicTo(2, 14, 1, 7, 6, 4.5);
        heart.cubicTo(9, 3, 11, 5, 12, 7);
        heart.cubicTo(13, 5, 15, 3, 18, 4.5);
        heart.cubicTo(23, 7, 22, 14, 12, 21);
        p.fillPath(heart, QColor(204, 40, 56));
    });
    Glyph(QStringLiteral("beaconry"), 24, [](QPainter& p) {
        p.setPen(Stroke(QColor(60, 130, 210), 2));
        // Starting at 30 degrees and sweeping 120 centres both arcs on the top. Their boxes share
        // the centre (12, 12), with radii 9 and 5, and the dot sits on the same point.
        p.drawArc(QRectF(3, 3, 18, 18), 30 * 16, 120 * 16);
        p.drawArc(QRectF(7, 7, 10, 10), 30 * 16, 120 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 130, 210));
        p.drawEllipse(QRectF(10, 10, 4, 4));
        p.drawRect(QRectF(11, 13, 2, 8));
    });
    Glyph(QStringLiteral("HIBP"), 24, [&](QPainter& p) {
        shield(p, QColor(90, 100, 116));
        p.setPen(Stroke(Qt::white, 2.2));
        p.drawLine(QPointF(8, 8), QPointF(16, 16));
        p.drawLine(QPointF(16, 8), QPointF(8, 16));
    });
}

// The empty detail pane: a large pale card with lines, drawn at 400 px and scaled down by
// the scroll box.
void DetailsEmpty()
{
    QImage image = Canvas(400, 300);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(214, 218, 224), 6));
    p.setBrush(QColor(246, 247, 249));
    p.drawRoundedRect(QRectF(20, 20, 360, 260), 24, 24);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(222, 226, 231));
    p.drawEllipse(QRectF(52, 56, 72, 72));
    // Bars beside the disc, 190, 160, 130 and 100 wide. The last one ends at y 162, above the next
    // group, which starts at 176.
    for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(QRectF(150, 64 + i * 28, 190 - i * 30, 14), 7, 7);
    // The first bar ends at x 340, in line with the longest bar above (150 + 190), and the third
    // ends at y 246, inside the card's bottom edge at 280.
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(52, 176 + i * 28, 288 - i * 50, 14), 7, 7);
    Save(image, QStringLiteral("details-empty"));
}

} // namespace

// No QGuiApplication is created. Shapes painted on a QImage do without one, but a glyph that draws
// text would need it for the fonts.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-shell-images <folder>\n");
        return 2;
    }
    g_dir = QString::fromLocal8Bit(argv[1]);
    // mkpath also creates missing parent folders and accepts a folder that exists. It has to come
    // before the drawing calls, since QImage::save creates no folders.
    QDir().mkpath(g_dir);
    UnlockFrames();
    LockScreen();
    Glyphs();
    DetailsEmpty();
    return 0;
}
