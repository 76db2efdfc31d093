// The floor for the start-up benchmark: a bare widget window of the same Qt build, started and
// found the same way as the program.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Lockmere - Bench"));
    window.resize(766, 501);
    window.show();
    return QApplication::exec();
}
