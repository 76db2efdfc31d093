// The main window's small dialogs: About, the column choice and the folder-deletion question.
#include "shell/fAbout.h"
#include "shell/fColumns.h"
#include "shell/fDeleteDlg.h"
#include "tests/ui/ShotRegistry.h"

#include <QComboBox>
#include <QMessageBox>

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

// What a command tells when the item its question named changed or went before the answer, as
// the panes show it.
LM_SCREENSHOT("item-changed-notice")
{
    return std::make_unique<QMessageBox>(
        QMessageBox::Information, QStringLiteral("Lockmere"),
        QStringLiteral("Alarm code changed or went meanwhile, so it was left "
                       "as it is."),
        QMessageBox::Ok);
}

#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "shell/uMainPanes.h"
#include "tests/shell/PaneTestVault.h"

#include <QListView>
#include <QTreeView>

namespace {

// The main window unlocked over a pane vault of its own in `folder`, showing the Logins.
std::unique_ptr<lm::TFrmLmMain> LoginsWindow(const QString& folder)
{
    const QString path = QDir::tempPath() + QStringLiteral("/%1-%2/Family.lmvault").arg(folder).arg(getpid());
    QDir(path).removeRecursively();
    lm::test::MakePaneVault(path, u"shot password");
    lm::WriteSettingBool(lm::siSounds, false);
    lm::WriteSettingBool(lm::siViewItemCounts, true);
    lm::WriteSettingBool(lm::siShowPasswordStrength, true);
    lm::WriteSettingBool(lm::siSelectFirstItem, true);
    lm::WriteSettingString(lm::siDefaultCategory, QStringLiteral("Logins"));
    lm::WriteSettingString(lm::siLocation, path, true);
    auto main = std::make_unique<lm::TFrmLmMain>();
    main->resize(900, 600);
    (void)main->Vault().Unlock(lm::NewSecureStringW(u"shot password"));
    main->Login()->FinishAnimation();
    main->Login()->hide();
    return main;
}

} // namespace

LM_SCREENSHOT("main-panes-logins")
{
    return LoginsWindow(QStringLiteral("lmshots-panes"));
}

#include "vault/uCategories.h"
#include "vault/uItemFactory.h"

// The Logins sorted by strength, strongest first (two clicks on the column's header), the
// selection kept on its login.
LM_SCREENSHOT("main-panes-logins-by-strength")
{
    auto main = LoginsWindow(QStringLiteral("lmshots-strength"));
    const lm::TLmColumns& columns = main->Categories().GetLogins()->Columns();
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (columns[c].DataType == lm::TLmDataType::dtPassword) {
            main->Panes()->ColumnClicked(int(c));
            main->Panes()->ColumnClicked(int(c));
        }
    return main;
}

#include <QLineEdit>

// A secure note selected: its details below the list, a search in the box with its blink frame.
LM_SCREENSHOT("main-panes-note-detail")
{
    const QString path = QDir::tempPath() + QStringLiteral("/lmshots-notes-%1/Family.lmvault").arg(getpid());
    QDir(path).removeRecursively();
    lm::test::MakePaneVault(path, u"shot password");
    lm::WriteSettingBool(lm::siSounds, false);
    lm::WriteSettingBool(lm::siViewItemCounts, true);
    lm::WriteSettingBool(lm::siSelectFirstItem, true);
    lm::WriteSettingString(lm::siDefaultCategory, QStringLiteral("Secure Notes"));
    lm::WriteSettingString(lm::siLocation, path, true);
    auto main = std::make_unique<lm::TFrmLmMain>();
    main->resize(900, 640);
    (void)main->Vault().Unlock(lm::NewSecureStringW(u"shot password"));
    for (const char* title : {"Alarm code", "Boat papers"}) {
        lm::TLmItemFactory note(&main->Vault(), {}, {}, QString::fromLatin1(title), lm::TLmNote::ClassKind);
        note.Item()->SetNotes(QStringLiteral("The alarm panel is behind the coat rack.\nCall the installer "
                                             "before changing the code."));
        note.Commit();
    }
    main->Login()->FinishAnimation();
    main->Login()->hide();
    main->Panes()->RebuildCategoryList(false);
    main->Panes()->SelectCategory(main->Categories().GetSecureNotes());
    main->Panes()->RefreshCurrent({}, 2);
    main->lvItems->setCurrentIndex(main->lvItems->model()->index(0, 0));
    return main;
}

// The Weak Passwords audit with its strength filter, and a search that matches nothing.
LM_SCREENSHOT("main-panes-weak-no-match")
{
    const QString path = QDir::tempPath() + QStringLiteral("/lmshots-weak-%1/Family.lmvault").arg(getpid());
    QDir(path).removeRecursively();
    lm::test::MakePaneVault(path, u"shot password");
    lm::WriteSettingBool(lm::siSounds, false);
    lm::WriteSettingBool(lm::siViewItemCounts, true);
    lm::WriteSettingBool(lm::siWeakPasswords, true);
    lm::WriteSettingInteger(lm::siWeakPasswordStrength, 30);
    lm::WriteSettingString(lm::siDefaultCategory, QStringLiteral("Logins"));
    lm::WriteSettingString(lm::siLocation, path, true);
    auto main = std::make_unique<lm::TFrmLmMain>();
    main->resize(900, 600);
    (void)main->Vault().Unlock(lm::NewSecureStringW(u"shot password"));
    main->Login()->FinishAnimation();
    main->Login()->hide();
    main->Panes()->RebuildCategoryList(false);
    main->Panes()->SelectCategory(main->Categories().GetWeakPasswords());
    main->edtFind->setText(QStringLiteral("no such login"));
    main->Panes()->RefreshCurrent({}, 2);
    return main;
}
