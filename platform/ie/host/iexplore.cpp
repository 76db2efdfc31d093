// The stand-in browser host: opens each address of its command line (a file path, a file: or
// an http: address) in a tab of one browser window, with the helper libraries the registry
// names. "-register" writes the host's own entries into the machine hive and ends;
// "-protected" runs the tabs in protected mode, so their helpers go through the broker.
#include "platform/ie/host/IeHostWindow.h"

#include <QApplication>
#include <QDir>

#include <cstring>

int main(int argc, char** argv)
{
    // Registering needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-register") == 0) {
            QCoreApplication app(argc, argv);
            return lm::RegisterHost(QCoreApplication::applicationFilePath()) ? 0 : 1;
        }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("IEFrame"));
    QStringList pages = QApplication::arguments().mid(1);
    const bool protectedMode = pages.removeAll(QStringLiteral("-protected")) > 0;
    const lm::TBrowserHelpers helpers = lm::LoadBrowserHelpers();
    int result = 0;
    {
        lm::TBrowserFrame frame(&helpers, protectedMode);
        if (pages.isEmpty())
            pages << QStringLiteral("about:blank");
        for (const QString& page : pages)
            frame.AddTab(QUrl::fromUserInput(page, QDir::currentPath(), QUrl::AssumeLocalFile).toString());
        frame.show();
        result = QApplication::exec();
    }
    return result;
}
