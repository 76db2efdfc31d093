// The backup a destructive step (a restore over the open vault, a master password change) waits
// for, and the user's say when none can be made.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace lm {

class TKeychain;

// Why no safety backup was made (empty when one was), from the backup folder's check and the
// backup's own result.
QString SafetyBackupProblem(const std::function<QString()>& checkTarget,
                            const std::function<bool()>& runBackup);

// Makes the safety backup; when none can be made, tells the user why and asks whether `step`
// goes on without one (No by default). True when the step may go on.
bool SafetyBackupBeforeStep(QWidget* owner, TKeychain& vault, const QString& step);

} // namespace lm
