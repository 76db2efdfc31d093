/*
 * Registers two pictures of the update window for version 4.6.3, one as it first appears and one
 * opened on its release notes. The second form gets a notes loader that ignores its address
 * argument and returns fixed HTML, so its text comes from here.
 */
#include "integration/fUpdateAvailable.h"
#include "tests/ui/ShotRegistry.h"

LM_SCREENSHOT("FrmUpdateAvailable")
{
    return std::make_unique<lm::TFrmUpdateAvailable>(nullptr, QStringLiteral("https://notes.example/4.6.3"),
                                                     QStringLiteral("4.6.3"));
}

LM_SCREENSHOT("FrmUpdateAvailableExpanded")
{
    auto form = std::make_unique<lm::TFrmUpdateAvailable>(
        nullptr, QStringLiteral("https://notes.example/4.6.3"), QStringLiteral("4.6.3"));
    form->LoadNotes = [](const QString&) {
        return lm::TReleaseNotes{
            QStringLiteral("<h3>Lockmere 4.6.3</h3><ul><li>Phones that hang up mid-sync are handled.</li>"
                           "<li>Browsers started through a wrapper are found running.</li>"
                           "<li>Interchange exports of lmvault vaults import again.</li></ul>"
                           "<p>See <a href=\"https://notes.example/4.6.3\">the full notes</a>.</p>"),
            true,
            {}};
    };
    // Expanded last, when the fixed loader is already in place.
    form->SetExpanded(true);
    return form;
}
