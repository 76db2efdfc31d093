// The shell's error windows: the error window with a long message and the report window.
#include "shell/fErrorDlg.h"
#include "shell/fExceptionDlg.h"
#include "tests/ui/ShotRegistry.h"

#include <QPushButton>

LM_SCREENSHOT("errordlg-long-message")
{
    auto dialog = std::make_unique<lm::TFrmErrorDlg>();
    // One paragraph with no line breaks of its own and two file paths in it, so the picture shows
    // how the window copes with text it must lay out by itself.
    dialog->SetErrorText(QStringLiteral(
        "The vault at /home/user/Dropbox/Lockmere/Personal.lmvault could not be opened because its profile "
        "file is damaged or was written by a newer version of Lockmere. Restore the vault from a backup, or "
        "choose another vault in Preferences, and then try again. The backup folder is "
        "/home/user/Documents/Lockmere Backups."));
    return dialog;
}

LM_SCREENSHOT("exceptiondlg-report")
{
    // The heading alone stands in for a report, so no crash is needed for this picture.
    return std::make_unique<lm::TFrmExceptionDlg>(QStringLiteral("Application:\r\n------------\r\n"));
}
