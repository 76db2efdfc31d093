// The other program of the settings tests: it reads or writes one numbered setting, as its
// command line asks, with a cache of its own, and prints what it read.
//   lm_settings_peer get int|str|dt <number>
//   lm_settings_peer set int|str|dt <number> <value>
#include "foundation/uExceptions.h"
#include "foundation/uSettings.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace lm;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3)
        return 2;
    const QString& verb = args[0];
    const QString& type = args[1];
    const int number = args[2].toInt();
    try {
        if (verb == u"set" && args.size() == 4) {
            if (type == u"int")
                WriteSettingInteger(number, args[3].toInt());
            else if (type == u"str")
                WriteSettingString(number, args[3]);
            else if (type == u"dt")
                WriteSettingDateTime(number, args[3].toDouble());
            else
                return 2;
            return 0;
        }
        if (verb != u"get")
            return 2;
        QString value;
        if (type == u"int")
            value = QString::number(ReadSettingInteger(number));
        else if (type == u"str")
            value = ReadSettingString(number);
        else if (type == u"dt")
            value = QString::number(ReadSettingDateTime(number), 'g', 17);
        else
            return 2;
        std::printf("%s\n", qPrintable(value));
        return 0;
    } catch (const ELockmere& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
