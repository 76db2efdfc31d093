// A foreign program on the display: maps a small window (over everything, unless "--below"
// keeps it an ordinary window) and prints "mapped" once shown and "key" for every key it gets.
#include <QApplication>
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
    TKeyWindow window(nullptr, below ? Qt::Window : Qt::Window | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(40, 40, 200, 120);
    window.show();
    window.activateWindow();
    QTimer::singleShot(50, [] {
        std::puts("mapped");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
