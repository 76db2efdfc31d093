// Temporary files for decrypted attachments and intermediate import and export data: each
// run keeps them in its own locked folder inside the user's private runtime folder (0700,
// tmpfs where the system has one). Recorded files are overwritten and deleted when the vault
// locks and when the program ends; the folders of runs that crashed or were killed are swept
// at the next start.
#pragma once

#include <QString>

namespace lm {

class TTemp
{
  public:
    // Makes a new empty file "LMW<random><extension>" of mode 0600 in this run's folder and
    // gives its name, which stays reserved until the file is deleted. `extension` may come
    // with or without its dot. With `record` the file is deleted by DeleteTempFiles. False
    // and an empty name when there is no private folder or the extension would leave the
    // folder (it holds "/").
    static bool GetTempFileName(QString& name, const QString& extension = {}, bool record = false);
    // As GetTempFileName with another prefix and without recording.
    static bool MakeTempFile(QString& name, const QString& prefix, const QString& extension);
    // This run's folder, made and locked on first use; empty when it cannot be had.
    static QString RunFolder();
};

// Overwrites and deletes every recorded file that still exists (plainly deleted when it
// cannot be overwritten) and empties the record.
void DeleteTempFiles();

// Overwrites and deletes the files that runs which ended without cleaning up (a crash, a
// kill) left in the private temporary folder, and removes their folders. Folders of running
// programs are left alone. Called at start-up; the number of files removed.
int SweepTempFiles();

} // namespace lm
