// Makes a vault for the run-command test and the start-up benchmark:
// lm_make_vault <folder.lmvault|folder.tervakeychain> <password> [items]
// and, as another program writing into a vault, lm_make_vault --add <folder> <password> <title>
#include "tests/shell/MainTestVault.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--add"))
        return lm::test::AddTestLogin(args[2], args[3], args[4]).isEmpty() ? 1 : 0;
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: lm_make_vault <folder> <password> [items]\n");
        return 2;
    }
    const int items = args.size() > 3 ? args[3].toInt() : 0;
    return lm::test::MakeTestVault(args[1], args[2], items) ? 0 : 1;
}
