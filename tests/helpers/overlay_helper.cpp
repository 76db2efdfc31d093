// A foreign program on the display: maps a small window (over everything, unless "--below"
// keeps it an ordinary window), prints "mapped <epoch ms>" once it is shown and "key" for every
// key it gets.
#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

class TKeyWindow : public QWidget
{
  public:
    using QWidget::QWidget;

  protected:
    void keyPressEvent(QKeyEvent*) override
    {
        std::puts("key");
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    const bool below = argc > 1 && std::strcmp(argv[1], "--below") == 0;
    QApplication app(argc, argv);
    TKeyWindow window(
        nullptr, below ? Qt::Window : Qt::Window | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(40, 40, 200, 120);
    window.show();
    window.activateWindow();
    QTimer::singleShot(0, [] {
        std::printf("mapped %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stdout);
    });
    return QApplication::exec();
}
