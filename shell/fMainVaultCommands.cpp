// The main window's whole-vault commands: new and demo vault, import and export, back up,
// repair, restore, the Wi-Fi window and the rich-icon download.
#include "foundation/uDirectoryWatch.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uRandom.h"
#include "foundation/uSecureString.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "shell/fErrorDlg.h"
#include "shell/fMain.h"
#include "shell/uImportLoop.h"
#include "shell/uIntegrationApi.h"
#include "shell/uMainMessages.h"
#include "shell/uMainPanes.h"
#include "shell/uNewVault.h"
#include "shell/uSafetyBackup.h"
#include "shell/uVaultCommands.h"
#include "ui/fAgainMessageDlg.h"
#include "ui/fProgressDlg.h"
#include "vault/uCategories.h"
#include "vault/uCategoryLists.h"
#include "vault/uItems.h"
#include "vault/uKeychain.h"
#include "vault/uKeychainFormat.h"
#include "vault/uVaultFolder.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QMessageBox>
#include <QUrl>

namespace lm {

// State of one icon download run. The main window holds it through m_icons until the summary is
// shown, and the hooks of Run reach it through a plain pointer. The order of the fields matters:
// they are destroyed from the last to the first, so the dialog, whose cancel handler calls Run,
// goes before Run, and Run goes before the Logins its hooks index.
struct TLmIconDownload
{
    TLmOverviews Logins;
    std::unique_ptr<TIconDownloadRun> Run;
    std::unique_ptr<TFrmProgressDlg> Progress;
    int Downloaded = 0;
    int Failed = 0;
};

namespace {

QString MainVaultNoun()
{
    return Translate("Lockmere Vault");
}

// Auto-lock held off while a command runs.
class TAutoLockHold
{
  public:
    TAutoLockHold() { ShellIntegration().Suspend(); }
    ~TAutoLockHold() { ShellIntegration().Resume(); }
    // Not copyable, so each Suspend is matched by exactly one Resume.
    TAutoLockHold(const TAutoLockHold&) = delete;
    TAutoLockHold& operator=(const TAutoLockHold&) = delete;
};

// The folder watch off while a command writes, and back to what the window wants however the
// command ends.
class TFolderWatchOff
{
  public:
    explicit TFolderWatchOff(TFrmLmMain& main) : m_main(main) { DirectoryWatch().SetActive(false); }
    // The window is asked when the command ends, not when it starts, so a change of state during
    // the command is taken into account.
    ~TFolderWatchOff() { DirectoryWatch().SetActive(m_main.IsFolderWatchWanted()); }
    TFolderWatchOff(const TFolderWatchOff&) = delete;
    TFolderWatchOff& operator=(const TFolderWatchOff&) = delete;

  private:
    TFrmLmMain& m_main;
};

// Passed to the import run as its way to ask the user. The two "to all" buttons have answers of
// their own; No and every other result of the box fall to the default and give iaNo.
TImportAnswer AskImportQuestion(QWidget* owner, const QString& question)
{
    QMessageBox box(QMessageBox::Question, Translate("Confirmation"), QuestionAsRichText(question),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::YesToAll, owner);
    // Set explicitly because the question was converted to rich text above; the box is not left to
    // guess the format from the text.
    box.setTextFormat(Qt::RichText);
    box.setObjectName(QStringLiteral("MsgImportQuestion"));
    switch (ModalExec(TLoopSite::ImportQuestion, box)) {
    case QMessageBox::Yes:
        return iaYes;
    case QMessageBox::YesToAll:
        return iaYesToAll;
    case QMessageBox::NoToAll:
        return iaNoToAll;
    default:
        return iaNo;
    }
}

} // namespace

void TFrmLmMain::ConnectVaultCommands()
{
    // Looks the action up by its name and connects it with the window as context, so the
    // connection ends when the window is destroyed.
    auto on = [this](const char* name, auto handler) {
        connect(Action(QLatin1String(name)), &QAction::triggered, this, handler);
    };
    on("actNewKeychain", [this] { NewVaultExecute(false); });
    on("actNewDemoVault", [this] { NewVaultExecute(true); });
    on("actImport", [this] { ImportExecute(); });
    on("actExport", [this] { ExportExecute(); });
    on("actBackupKeychain", [this] { BackupExecute(); });
    on("actRepairKeychain", [this] { RepairExecute(); });
    on("actRestoreBackup", [this] { RestoreExecute(); });
    on("actWiFiSync", [this] { WiFiSyncExecute(); });
    on("actDownloadIcons", [this] { DownloadIconsExecute(); });
    AL->SetOnUpdate(Action(QStringLiteral("actBackupKeychain")),
                    [](QAction& action) { action.setEnabled(!ShellIntegration().IsBackupRunning()); });
}

// Creates and opens a vault and, for a demo, unlocks it at once and fills it with items. An
// ordinary new vault is left locked.
void TFrmLmMain::NewVaultExecute(bool demo)
{
    const QString title = demo ? TranslateFormat("New Demo %s", {MainVaultNoun()})
                               : TranslateFormat("New %s", {MainVaultNoun()});
    ISecureStringW password;
    try {
        // A false result ends the command before anything is opened. The password filled in here
        // is used again only by the demo branch, to unlock the vault.
        if (!PromptNewVault(this, title, *m_vault, password))
            return;
    } catch (const ELockmere& e) {
        ShowError(e.Message());
        return;
    }
    // The folder comes from the setting, read only after the prompt has returned.
    const QString folder = ReadSettingString(siLocation);
    m_vault->Open(folder);
    m_vault->Lock(lcVault);
    if (ReadSettingBool(siSetDropboxPointer))
        ShellIntegration().WriteDropboxVaultPointer(folder);
    if (!demo)
        return;
    std::unique_ptr<TFrmProgressDlg> progress = ShowProgressDlg(
        this, TranslateFormat("Please wait while we unlock your demo %s...", {MainVaultNoun()}), false);
    // When the unlock fails, no items are made, and leaving the method destroys the progress
    // dialog.
    if (!m_vault->Unlock(password))
        return;
    // The unlock hid it over the panes; the items still take their time. It reaches the screen
    // at once: the items are made before the loop runs again.
    progress->show();
    SetProgressMessage(progress.get(),
                       TranslateFormat("Please wait while we create your demo %s...", {MainVaultNoun()}));
    // Lets the dialog paint. User input stays queued, so no click or key can start another command
    // before the items are made.
    ModalProcessEvents(TLoopSite::ProgressPaint, QEventLoop::ExcludeUserInputEvents);
    {
        const TFolderWatchOff watchOff(*this);
        ImportDemoItems(*m_vault);
    }
    // The watch is already back on here, because its holder ended with the block above; the dialog
    // goes before the lists are rebuilt.
    progress.reset();
    RefreshAfterVaultChange(false);
}

// Rebuilds the side lists and reloads the items after a command changed the vault. With
// keepCategory the current category stays selected if it still exists; otherwise the logins are
// shown. Does nothing while the vault is locked or the panes do not exist.
void TFrmLmMain::RefreshAfterVaultChange(bool keepCategory)
{
    if (m_vault->IsLocked() || !m_panes)
        return;
    TLmCustomCategory* before = keepCategory ? m_panes->CurrentCategory() : nullptr;
    // Rebuilding the tree loads the user folders anew: a folder is found again by its identifier.
    auto* folder = dynamic_cast<TLmUserFolder*>(before);
    const QByteArray folderUuid = folder ? folder->Uuid() : QByteArray();
    // The old folder pointer must not be used after the rebuild. Clearing it also makes a folder
    // that is gone fall through to the logins below.
    if (folder)
        before = nullptr;
    // The category list is rebuilt unless both settings are on: with siWallet on and siAccounts
    // off it is rebuilt, with both on it is left alone.
    if (!(ReadSettingBool(siWallet) && ReadSettingBool(siAccounts)))
        m_panes->RebuildCategoryList(false);
    // A folder found again is selected and shown by the rebuild itself.
    m_panes->RebuildFolderTree(folderUuid);
    if (!folderUuid.isEmpty() && dynamic_cast<TLmUserFolder*>(m_panes->CurrentCategory())) {
        lbCategories->viewport()->update();
        return;
    }
    // A custom folder is kept without further test, while any other category must still be in the
    // list, since the rebuild may have dropped it.
    const bool kept = before && (dynamic_cast<TLmCustomFolder*>(before) || m_panes->IsListed(before));
    m_panes->ReloadCategory(kept ? before : m_categories->GetLogins(), {}, 2, true);
}

void TFrmLmMain::ImportExecute()
{
    if (m_vault->IsLocked())
        return;
    // Held until the method returns, so it covers the file dialog, the questions and the closing
    // messages as well as the import itself.
    TAutoLockHold hold;
    const QStringList filters = ShellIntegration().ImportFilters();
    QFileDialog dialog(this, Translate("Import"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (ModalExec(TLoopSite::ImportFile, dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().constFirst();
    // Importing only reads the file: a file the user may read but not write imports.
    if (QFile probe(file); !probe.open(QIODevice::ReadOnly)) {
        ShowError(TranslateFormat("Cannot open \"%s\": %s.", {file, probe.errorString()}));
        return;
    }
    // Filters count from one: the third filter has index 2 and gives 3. A name that is not in the
    // list gives -1 + 1 = 0.
    const int filterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
    const std::unique_ptr<ILmImportSource> source = ShellIntegration().OpenImport(this, file, filterIndex);
    if (!source)
        return;
    // Declared before the run because the run's callbacks refer to it; the run is therefore
    // destroyed first.
    std::unique_ptr<TFrmProgressDlg> progress;
    TImportRun run(*m_vault, [this](const QString& question) { return AskImportQuestion(this, question); });
    run.OnProgress = [&](int imported) {
        const QString text =
            TranslateFormat("Please wait while we import %d item(s)...", {QString::number(imported)});
        // The dialog is created by the first progress call, so an import that reports no progress
        // never shows one.
        if (!progress)
            progress = ShowProgressDlg(this, text, false);
        else
            progress->SetMessage(text);
    };
    // Lets the run hide and show the dialog. Before the first progress call there is none to
    // change.
    run.OnProgressVisible = [&](bool visible) {
        if (progress)
            progress->setVisible(visible);
    };
    {
        const TFolderWatchOff watchOff(*this);
        // Interchange data is handed over as one text together with the file name; other sources
        // are read by the run itself.
        if (source->IsInterchange()) {
            QByteArray text = source->InterchangeText();
            run.ImportInterchange(text, file);
            SecureZero(text.data(), size_t(text.size()));
        } else
            run.ImportLogins(*source);
    }
    // Closed before any of the messages below opens.
    progress.reset();
    // Items imported before the lock stay and are counted in the message. The report and the
    // refresh are skipped.
    if (run.StoppedByLock()) {
        ModalMessage(TLoopSite::ImportLocked, this, QMessageBox::Information, Translate("Information"),
                     TranslateFormat("The vault was locked, so the import stopped. You have "
                                     "imported %d new item(s).",
                                     {QString::number(run.Imported())}));
        return;
    }
    // The report takes the place of the plain count as soon as one item was skipped or changed.
    if (!run.Skipped().isEmpty() || !run.Changed().isEmpty())
        ShellIntegration().ShowImportReport(this, run.Imported(), run.Skipped(), run.Changed());
    else
        ModalMessage(TLoopSite::ImportDone, this, QMessageBox::Information, Translate("Information"),
                     TranslateFormat("You have imported %d new item(s).", {QString::number(run.Imported())}));
    // Shown in addition to the result above, not instead of it.
    if (!run.WriteFailure().isEmpty())
        ShowError(run.WriteFailure());
    if (run.Imported() > 0)
        RefreshAfterVaultChange(false);
}

void TFrmLmMain::ExportExecute()
{
    if (m_vault->IsLocked())
        return;
    // Identifiers are collected instead of item pointers, so the export does not depend on the
    // pane's item objects.
    QList<QByteArray> selected;
    if (m_panes)
        for (TLmItem* item : m_panes->SelectedItems())
            selected << item->GetUUID();
    // -1 stands for a missing category list, which keeps it apart from a real count of 0.
    const int logins = m_categories ? m_categories->GetLogins()->ItemsCount() : -1;
    DirectoryWatch().SetActive(false);
    ShellIntegration().ShowExport(this, *m_vault, selected, logins);
    DirectoryWatch().SetActive(IsFolderWatchWanted());
}

void TFrmLmMain::BackupExecute()
{
    if (m_vault->Path().isEmpty() || !IsExistingFolder(m_vault->Path()))
        return;
    // An empty string means the target can be used; otherwise the text is shown and no backup
    // starts.
    const QString problem = ShellIntegration().CheckBackupTarget(m_vault->Path());
    if (!problem.isEmpty()) {
        ShowError(problem);
        return;
    }
    // The window may be gone by the time the backup calls back. The guarded pointer is then null
    // and the callback does nothing.
    QPointer<TFrmLmMain> self(this);
    ShellIntegration().StartManualBackup(this, *m_vault, [self](bool succeeded) {
        if (!self || !succeeded)
            return;
        // The backup path is read when the user answers, so the folder opened is the one set at
        // that moment.
        if (AskAgainQuestion(self, 2) == 1)
            QDesktopServices::openUrl(QUrl::fromLocalFile(ReadSettingString(siBackupPath)));
    });
}

// Works on the vault's folder and does not ask for an unlocked vault. The outcome picks the
// message; a failure arrives as an exception and is shown.
void TFrmLmMain::RepairExecute()
{
    if (m_vault->Path().isEmpty())
        return;
    const int kind = IsCloudKeychainFolder(m_vault->Path()) ? LmVaultFormatKind : 0;
    try {
        const bool changed = RepairVaultFolder(*m_vault, kind);
        ModalMessage(TLoopSite::RepairDone, this, QMessageBox::Information, Translate("Information"),
                     RepairMessage(changed));
    } catch (const ELockmere& e) {
        ShowError(e.Message());
    }
}

// Unpacks a backup into choice.Target and checks it there. Then the window either moves to that
// folder or, for mode 1 with a vault open, replaces the current vault's folder with it.
void TFrmLmMain::RestoreExecute()
{
    TAutoLockHold hold;
    TLmRestoreChoice choice;
    if (!ShellIntegration().ChooseRestore(this, choice))
        return;
    const bool overCurrent = choice.Mode == 1 && !m_vault->Path().isEmpty();
    // Comes before the unpacking, so a refusal or failure here leaves everything as it was.
    if (overCurrent && !SafetyBackupBeforeStep(this, *m_vault, Translate("the restore replaces your vault")))
        return;
    {
        // The block ends the dialog's life before an error about the unpacked folder can be shown.
        const auto busy =
            ShowProgressDlg(this, TranslateFormat("Restore %s from Backup...", {MainVaultNoun()}), false);
        if (!ShellIntegration().UnpackRestore(this, choice))
            return;
    }
    // The unpacked folder must pass this check before the location or the current vault is
    // touched.
    const TVaultStatus status = CheckVaultFolder(choice.Target, true);
    if (status != vcsUsable) {
        QString message;
        VaultStatusMessage(status, choice.Target, message);
        ShowError(message);
        return;
    }
    CopyMissingFolderFiles(choice.Target, choice.Kind);
    // Mode 1 without an open vault has nothing to replace, so it is treated like the other modes:
    // the unpacked folder becomes the vault's location.
    if (choice.Mode != 1 || m_vault->Path().isEmpty()) {
        WriteSettingString(siLocation, choice.Target);
        m_vault->Open(choice.Target);
        m_vault->Lock(lcVault);
        if (ReadSettingBool(siSetDropboxPointer))
            ShellIntegration().WriteDropboxVaultPointer(choice.Target);
        return;
    }
    const QString folder = m_vault->Path();
    // The vault is locked and the watch is off before its files are swapped underneath it.
    m_vault->Lock(lcVault);
    DirectoryWatch().SetActive(false);
    const bool replaced = ReplaceVaultFolder(folder, choice.Target, DefaultFolderOps());
    // The format and the keys file are read again whether or not the replacement succeeded, so the
    // vault in memory follows what is in the folder now.
    m_vault->ChooseFormat(folder);
    m_vault->LoadKeysFile(folder + m_vault->GetFormat()->KeysFilePath());
    DirectoryWatch().SetActive(IsFolderWatchWanted());
    if (!replaced)
        ShowError(TranslateFormat("Cannot copy %s to %s.", {choice.Target, folder}));
}

void TFrmLmMain::WiFiSyncExecute()
{
    if (m_vault->IsLocked())
        return;
    if (!ShellIntegration().IsMdnsDaemonRunning()) {
        // Linux has Avahi where the design had Bonjour for Windows.
        QMessageBox box(QMessageBox::Critical, Translate("Avahi for Linux not found."),
                        Translate("Would you like to read how to install Avahi now?"),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("MsgAvahiMissing"));
        if (ModalExec(TLoopSite::WiFiSyncQuestion, box) == QMessageBox::Ok)
            QDesktopServices::openUrl(QUrl(QStringLiteral("https://avahi.org/")));
        return;
    }
    // Taken only once the daemon is known to run, and held while the sync window is open.
    TAutoLockHold hold;
    QStringList log;
    const bool ok = ShellIntegration().ShowWiFiSyncLog(this, *m_vault, log);
    // A lock ends the window too: what it logged is kept, the lists wait for the next unlock.
    if (!log.isEmpty())
        WriteWiFiLog(log);
    if (ok && !m_vault->IsLocked())
        RefreshAfterVaultChange(true);
}

void TFrmLmMain::DownloadIconsExecute()
{
    // m_icons stays set from the start of a run until its summary is taken, which keeps a second
    // run from starting.
    if (m_vault->IsLocked() || m_icons)
        return;
    auto icons = std::make_shared<TLmIconDownload>();
    m_vault->GetOverviewsByTypes(KindBit(TLmLogin::ClassKind), true, icons->Logins);
    if (icons->Logins.empty())
        return;
    // Paired with the Resume in the Finished hook. A scoped hold would end with this method, while
    // the run ends in that hook.
    ShellIntegration().Suspend();
    m_icons = icons;
    // A plain pointer, because the state owns the run and the run owns the hooks. A shared pointer
    // in a hook would close that circle, and the state would never be freed.
    TLmIconDownload* state = icons.get();
    TIconDownloadRun::THooks hooks;
    // Fills in the target for one login and tells whether its icon must be fetched. A login
    // without a site, or a vault locked in the meantime, needs nothing.
    hooks.Needs = [this, state](size_t index, TIconTarget& target) {
        const TLmOverview& login = state->Logins[index];
        target.Location = login.Location;
        target.Site = IconSiteOfLocation(login.Location);
        if (target.Site.isEmpty() || m_vault->IsLocked())
            return false;
        TCloudKeychainFormat* format = m_vault->GetFormat();
        target.IconFile = format->ItemIconFile(login.Uuid, true);
        target.Age = format->ItemFileAge(login.Uuid);
        // An icon is current when its file has the same age as the item's file. If both were 100
        // and the item is saved at 120, the ages differ and the icon is fetched again.
        return !(QFileInfo::exists(target.IconFile) && GetFileAge(target.IconFile) == target.Age);
    };
    hooks.Start = [](const TIconTarget& target, TThumbDownloadDone done) {
        return ShellIntegration().StartThumbDownload(target.Site, target.IconFile, std::move(done),
                                                     target.Age);
    };
    // Success is judged by the file on disk with the same test as Needs, so an icon counted here
    // is not fetched again until its item changes.
    hooks.Succeeded = [](const TIconTarget& target) {
        return QFileInfo::exists(target.IconFile) && GetFileAge(target.IconFile) == target.Age;
    };
    hooks.Progress = [this, state](int position, int total, const QString& location) {
        const QString text = TranslateFormat("Downloading icon %d of %d. Please wait...",
                                             {QString::number(position), QString::number(total)});
        if (!state->Progress) {
            state->Progress = std::make_unique<TFrmProgressDlg>(this, location, text);
            state->Progress->AddCancelButton(true);
            // Cancelling only asks the run to stop. The dialog stays open with the new text until
            // the summary closes it.
            state->Progress->OnCancel = [state](TFrmProgressDlg* sender) {
                sender->SetMessage(Translate("Cancelling... Please wait..."));
                state->Run->Cancel();
            };
            state->Progress->show();
        } else {
            state->Progress->SetMessage(text);
            state->Progress->SetProgressSecondLine(location);
        }
    };
    QPointer<TFrmLmMain> self(this);
    hooks.Finished = [self, state](int downloaded, int failed) {
        ShellIntegration().Resume();
        state->Downloaded = downloaded;
        state->Failed = failed;
        // Posted, not called directly: showing the summary releases the state, and with it the run
        // that is still executing this hook.
        if (self)
            PostMessage(self->m_messages->Handle(), WM_LM_ICONSUMMARY, 0, 0);
    };
    // The run is stored before it begins, because the cancel handler reaches it through the state.
    state->Run = std::make_unique<TIconDownloadRun>(state->Logins.size(), std::move(hooks));
    state->Run->Begin();
}

void TFrmLmMain::ShowIconSummary()
{
    // Moving the pointer out leaves m_icons empty, so a new download may start and a repeated call
    // returns at once. The state is freed when this method ends.
    const std::shared_ptr<TLmIconDownload> icons = std::move(m_icons);
    if (!icons)
        return;
    icons->Progress.reset();
    ModalMessage(TLoopSite::IconSummary, this, QMessageBox::Information, Translate("Information"),
                 IconSummaryText(icons->Downloaded, icons->Failed));
    // The pane is redrawn only if at least one icon arrived and a category is being shown.
    if (icons->Downloaded > 0 && m_panes && m_panes->CurrentCategory())
        m_panes->RefreshCurrent({}, 2);
}

} // namespace lm
