// The other program of the temporary-file tests: "hold <text>" makes a recorded temporary
// file holding the text, says its name and waits to be killed; "exit <text>" does the same and
// ends normally; "start" sweeps as a program does at start-up and says how many files went.
#include "foundation/uTemp.h"

#include <QFile>

#include <cstdio>
#include <cstring>

#include <unistd.h>

using namespace lm;

namespace {

void Say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

bool MakeFile(const char* text)
{
    QString name;
    if (!TTemp::GetTempFileName(name, QStringLiteral(".txt"), true))
        return false;
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != qint64(std::strlen(text)))
        return false;
    file.close();
    Say(QStringLiteral("file ") + name);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "start") {
        Say(QStringLiteral("swept %1").arg(SweepTempFiles()));
        return 0;
    }
    if ((mode == "hold" || mode == "exit") && argc > 2) {
        if (!MakeFile(argv[2]))
            return 1;
        if (mode == "exit")
            return 0;
        for (;;)
            ::pause();
    }
    return 2;
}
