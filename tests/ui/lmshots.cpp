// Renders every registered window to <folder>/<name>.png under the offscreen platform and
// fails for an image that is blank or not of the window's size.
//     lmshots <folder> [name...]
#include "tests/ui/ShotRegistry.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

namespace lm::shots {

std::vector<TShot>& Shots()
{
    static std::vector<TShot> shots;
    return shots;
}

namespace {

// Blank: one colour (or nothing but transparency) over the whole image.
bool IsBlank(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = argb.pixel(0, 0);
    bool anyOpaque = false;
    bool differs = false;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            anyOpaque = anyOpaque || qAlpha(line[x]) != 0;
            differs = differs || line[x] != first;
        }
    }
    return !anyOpaque || !differs;
}

QString Render(const TShot& shot, const QDir& folder)
{
    const std::unique_ptr<QWidget> window = shot.Build();
    if (!window)
        return QStringLiteral("no window");
    window->show();
    QApplication::processEvents();
    const QImage image = window->grab().toImage();
    const QSize expected = shot.Expected.isEmpty() ? window->size() : shot.Expected;
    if (image.isNull())
        return QStringLiteral("no image");
    const QSize got = image.size() / image.devicePixelRatio();
    if (got != expected)
        return QStringLiteral("%1x%2 instead of %3x%4")
            .arg(got.width())
            .arg(got.height())
            .arg(expected.width())
            .arg(expected.height());
    if (IsBlank(image))
        return QStringLiteral("blank image");
    const QString path = folder.filePath(shot.Name + QStringLiteral(".png"));
    if (!image.save(path, "PNG"))
        return QStringLiteral("cannot write ") + path;
    return {};
}

} // namespace

} // namespace lm::shots

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The windows read settings: never the user's own.
    QTemporaryDir config;
    if (config.isValid())
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // An option such as "--help" is no folder: taking it as one left a folder of that name behind.
    if (args.isEmpty() || args.first().startsWith(u'-')) {
        std::fprintf(stderr, "usage: lmshots <folder> [name...]\n");
        return 2;
    }
    const QDir folder(args.first());
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "lmshots: cannot make %s\n", qPrintable(folder.path()));
        return 1;
    }
    const QSet<QString> wanted(args.begin() + 1, args.end());
    int failures = 0;
    for (const lm::shots::TShot& shot : lm::shots::Shots()) {
        if (!wanted.isEmpty() && !wanted.contains(shot.Name))
            continue;
        const QString problem = lm::shots::Render(shot, folder);
        std::printf("%s: %s\n", qPrintable(shot.Name), problem.isEmpty() ? "ok" : qPrintable(problem));
        failures += problem.isEmpty() ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
