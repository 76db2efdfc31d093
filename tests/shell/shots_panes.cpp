// The main window's small dialogs: About, the column choice and the folder-deletion question.
#include "shell/fAbout.h"
#include "shell/fColumns.h"
#include "shell/fDeleteDlg.h"
#include "tests/ui/ShotRegistry.h"

#include <QComboBox>

LM_SCREENSHOT("about")
{
    return std::make_unique<lm::TFrmAbout>();
}

LM_SCREENSHOT("columns-chosen")
{
    auto dialog = std::make_unique<lm::TFrmColumns>();
    dialog->SetColumnNames({"Name", "Login", "Secret", "Web Site", "Notes"});
    dialog->cboTitle->setCurrentIndex(0);
    dialog->cboUserName->setCurrentIndex(1);
    dialog->cboPassword->setCurrentIndex(2);
    dialog->cboLocation->setCurrentIndex(3);
    return dialog;
}

LM_SCREENSHOT("delete-folder-question")
{
    auto dialog = std::make_unique<lm::TFrmDeleteDlg>();
    dialog->SetFolderTitle("Tom & Jerry's Accounts");
    return dialog;
}
