// The stand-in browser host: opens each address of its command line (a file path, a file: or
// an http: address) in a tab of one browser window.
#include "platform/ie/host/IeHostWindow.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("IEFrame"));
    lm::TBrowserFrame frame;
    QStringList pages = QApplication::arguments().mid(1);
    if (pages.isEmpty())
        pages << QStringLiteral("about:blank");
    for (const QString& page : pages)
        frame.AddTab(QUrl::fromUserInput(page, QDir::currentPath(), QUrl::AssumeLocalFile).toString());
    frame.show();
    return QApplication::exec();
}
