/*
 * Runs a backup ahead of a destructive step and turns the outcome into a yes or no for the caller.
 * The target check and the backup come in as functions and are boiled down to one message: an
 * empty one lets the step go on unasked, any other is shown with a question whose answer decides.
 */
#include "shell/uSafetyBackup.h"

#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "shell/uIntegrationApi.h"
#include "vault/uKeychain.h"

#include <QMessageBox>

namespace lm {

QString SafetyBackupProblem(const std::function<QString()>& checkTarget,
                            const std::function<bool()>& runBackup)
{
    // The target is checked first, so a bad folder ends here with its own message and no backup is
    // started.
    const QString problem = checkTarget();
    if (!problem.isEmpty())
        return problem;
    return runBackup() ? QString() : Translate("The backup of your vault could not be written.");
}

bool SafetyBackupBeforeStep(QWidget* owner, TKeychain& vault, const QString& step)
{
    const QString problem =
        SafetyBackupProblem([&] { return ShellIntegration().CheckBackupTarget(vault.Path()); },
                            [&] { return ShellIntegration().RunBackupAndWait(vault); });
    if (problem.isEmpty())
        return true;
    QMessageBox box(
        QMessageBox::Warning, Translate("Lockmere"),
        problem + QStringLiteral("\r\n\r\n") +
            TranslateFormat("No safety backup could be made before %s. Go on without one?", {step}),
        QMessageBox::Yes | QMessageBox::No, owner);
    box.setObjectName(QStringLiteral("MsgNoSafetyBackup"));
    box.setDefaultButton(QMessageBox::No);
    return ModalExec(TLoopSite::SafetyBackupQuestion, box) == QMessageBox::Yes;
}

} // namespace lm
