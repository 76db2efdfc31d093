// Runs one silent backup of a vault folder into a backup folder, for the tests that kill a
// backup in the middle: backup_helper <vault> <backup folder>; exit 0 when the file is whole.
#include "foundation/uSettings.h"
#include "integration/uBackup.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    lm::WriteSettingString(lm::siBackupPath, QString::fromLocal8Bit(argv[2]));
    return lm::RunBackupAndWait(QString::fromLocal8Bit(argv[1]), lm::kBackupModeZip) ? 0 : 1;
}
