// The export window on the interchange format, and the import report expanded over a list of
// titles left out.
#include "integration/fExport.h"
#include "integration/fImportReport.h"
#include "tests/ui/ShotRegistry.h"

#include <QComboBox>

LM_SCREENSHOT("export")
{
    // The callback returns the reverse of the flag it is given, so true yields false whatever the
    // number.
    auto dialog = std::make_unique<lm::TFrmExport>(nullptr, [](int, bool selected) { return !selected; });
    dialog->cboFormat->setCurrentIndex(2);
    return dialog;
}

LM_SCREENSHOT("importreport-expanded")
{
    auto dialog = std::make_unique<lm::TFrmImportReport>();
    // Twelve items imported and five titles left out, enough rows to fill the opened list.
    dialog->SetReport(12, {"Home Wi-Fi", "Passport", "Visa Gold", "Dentist (secure note)", "Router admin"});
    dialog->SetExpanded(true);
    return dialog;
}

LM_SCREENSHOT("importreport")
{
    auto dialog = std::make_unique<lm::TFrmImportReport>();
    dialog->SetReport(3, {"Passport"});
    return dialog;
}

LM_SCREENSHOT("importreport-changed")
{
    auto dialog = std::make_unique<lm::TFrmImportReport>();
    // The second list, of titles left out, is empty here; the line about changed values goes in
    // the third.
    dialog->SetReport(
        2, {}, {"Broken: the line breaks in its username and password became the two characters \\n."});
    dialog->SetExpanded(true);
    return dialog;
}
