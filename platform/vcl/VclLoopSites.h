// Every place in the programs that runs a nested event loop, by name, with the programs that
// reach it: the loop entry names the site of each loop it runs, and the tables of open windows
// take their rows from this list.
#pragma once

#include <span>

namespace lm {

// Programs that reach a site (a mask).
constexpr unsigned lpMain = 1;   // TervaLockmere
// The program values are single bits, so that one row of the list can name several programs by
// joining them with |. A further program needs the next free bit, 8; a value such as 3 would read
// as main and agent together.
constexpr unsigned lpAgent = 2;  // TervaLmAgent
// This bit lies outside lpBoth: lpBoth & lpHelper is 3 & 4, which is 0. A row marked lpBoth
// therefore does not count for the helper, and a site the helper reaches has to name lpHelper
// itself, for example lpBoth | lpHelper, which is 7.
constexpr unsigned lpHelper = 4; // TervaLmLogin, the secure-desktop login
// The value is 1 | 2 = 3. Test a mask with & and not with ==: for a row marked lpBoth, such as
// GeneratorDialog, 3 & lpAgent is 2 and so true, while 3 == lpAgent is false and would drop the
// site from the agent's set. "Both" means the main program and the agent; it is not a mask of all
// programs.
constexpr unsigned lpBoth = lpMain | lpAgent;

// clang-format off
#define LM_LOOP_SITES(X) \
    X(ChangeMasterPassword,       "shell.ChangeMasterPassword",         lpMain) \
    X(ChangeMasterPasswordError,  "shell.ChangeMasterPassword.Error",   lpMain) \
    X(EditCommandForm,            "shell.EditCommand.Form",             lpMain) \
    X(MainAgentRestartQuestion,   "shell.Main.AgentRestartQuestion",    lpMain) \
    X(MainAgentRestartInfo,       "shell.Main.AgentRestartInfo",        lpMain) \
    X(MainAgentTroubleshoot,      "shell.Main.AgentTroubleshoot",       lpMain) \
    X(MainAbout,                  "shell.Main.About",                   lpMain) \
    X(MainNewItemChooser,         "shell.Main.NewItemChooser",          lpMain) \
    X(ChangePasswordWarning,      "shell.ChangePassword.Warning",       lpMain) \
    X(WelcomeFolder,              "shell.Welcome.Folder",               lpMain) \
    X(DeleteFolderQuestion,       "shell.DeleteFolder.Question",        lpMain) \
    X(MoveToDropbox,              "shell.MoveToDropbox",                lpMain) \
    X(StartupMissingComponents,   "shell.Startup.MissingComponents",    lpMain) \
    X(StartupDropboxPrompt,       "shell.Startup.DropboxPrompt",        lpMain) \
    X(StartupWelcome,             "shell.Startup.Welcome",              lpMain) \
    X(StartupYesNo,               "shell.Startup.YesNo",                lpMain) \
    X(StartupQuestionWait,        "shell.Startup.QuestionWait",         lpMain) \
    X(StartupRetry,               "shell.Startup.Retry",                lpMain) \
    X(ReportSave,                 "shell.Report.Save",                  lpMain) \
    X(ReportDialog,               "shell.Report.Dialog",                lpMain) \
    X(ReportWindowSave,           "shell.Report.WindowSave",            lpMain) \
    X(NewVaultSave,               "shell.NewVault.Save",                lpMain) \
    X(NewVaultPassword,           "shell.NewVault.Password",            lpMain) \
    X(SafetyBackupQuestion,       "shell.SafetyBackup.Question",        lpMain) \
    X(PreferencesOpenFile,        "shell.Preferences.OpenFile",         lpMain) \
    X(PreferencesText,            "shell.Preferences.Text",             lpMain) \
    X(PreferencesRetry,           "shell.Preferences.Retry",            lpMain) \
    X(PreferencesConfirm,         "shell.Preferences.Confirm",          lpMain) \
    X(PreferencesEditor,          "shell.Preferences.Editor",           lpMain) \
    X(PreferencesViewMenu,        "shell.Preferences.ViewMenu",         lpMain) \
    X(Preferences,                "shell.Preferences",                  lpMain) \
    X(MainMessageWarning,         "shell.Main.MessageWarning",          lpMain) \
    X(MainMessageConfirm,         "shell.Main.MessageConfirm",          lpMain) \
    X(MainAskRestart,             "shell.Main.AskRestart",              lpMain) \
    X(MainWrongPassword,          "shell.Main.WrongPassword",           lpMain) \
    X(MainEmptyTrash,             "shell.Main.EmptyTrash",              lpMain) \
    X(ErrorDialog,                "shell.ErrorDialog",                  lpMain) \
    X(ChromeUsers,                "shell.ChromeUsers",                  lpMain) \
    X(ImportQuestion,             "shell.Import.Question",              lpMain) \
    X(ImportFile,                 "shell.Import.File",                  lpMain) \
    X(ImportLocked,               "shell.Import.Locked",                lpMain) \
    X(ImportDone,                 "shell.Import.Done",                  lpMain) \
    X(RepairDone,                 "shell.Repair.Done",                  lpMain) \
    X(WiFiSyncQuestion,           "shell.WiFiSync.Question",            lpMain) \
    X(IconSummary,                "shell.IconSummary",                  lpMain) \
    X(DomainsText,                "shell.Domains.Text",                 lpMain) \
    X(DomainsRefusal,             "shell.Domains.Refusal",              lpMain) \
    X(ItemEditor,                 "shell.Panes.ItemEditor",             lpMain) \
    X(DeleteItemsQuestion,        "shell.Panes.DeleteItems",            lpMain) \
    X(ItemChangedNotice,          "shell.Panes.ItemChanged",            lpMain) \
    X(ItemLinkDrag,               "shell.Panes.ItemLinkDrag",           lpMain) \
    X(GeneratorDialog,            "ui.Generator",                       lpBoth) \
    X(UriDialog,                  "ui.Controls.Uri",                    lpMain) \
    X(CustomIconFile,             "ui.CustomIcon.File",                 lpMain) \
    X(CustomIconError,            "ui.CustomIcon.Error",                lpMain) \
    X(ProgressPaint,              "ui.Progress.Paint",                  lpBoth) \
    X(LoginNewGenerator,          "ui.LoginNew.Generator",              lpMain) \
    X(EditorText,                 "ui.Editor.Text",                     lpMain) \
    X(EditorFiles,                "ui.Editor.Files",                    lpMain) \
    X(EditorWarning,              "ui.Editor.Warning",                  lpMain) \
    X(AgainMessage,               "ui.AgainMessage",                    lpBoth) \
    X(LoginFieldDialog,           "ui.LoginEdit.FieldDialog",           lpMain) \
    X(IconDownloadProgress,       "ui.LoginEdit.IconDownload",          lpMain) \
    X(CmdLaunchQuestion,          "ui.LoginDetail.CmdLaunch",           lpMain) \
    X(DeleteOldPassword,          "ui.LoginDetail.DeleteOldPassword",   lpMain) \
    X(AutoTypeConfirm,            "ui.AutoType.Confirm",                lpBoth) \
    X(LoginFieldGenerator,        "ui.LoginField.Generator",            lpMain) \
    X(ProxyDialog,                "ui.Proxy",                           lpBoth) \
    X(AttachmentError,            "ui.Attachments.Error",               lpMain) \
    X(AttachmentInformation,      "ui.Attachments.Information",         lpMain) \
    X(AttachmentConfirm,          "ui.Attachments.Confirm",             lpMain) \
    X(AttachmentAsk,              "ui.Attachments.Ask",                 lpMain) \
    X(AttachmentSave,             "ui.Attachments.Save",                lpMain) \
    X(ExportFile,                 "integration.Export.File",            lpMain) \
    X(ExportError,                "integration.Export.Error",           lpMain) \
    X(ExportInformation,          "integration.Export.Information",     lpMain) \
    X(ExportDialog,               "integration.Export.Dialog",          lpMain) \
    X(SecureDesktopLogin,         "integration.SecureDesktop.Login",    lpBoth) \
    X(SecureDesktopAllow,         "integration.SecureDesktop.Allow",    lpBoth) \
    X(WebUpdateWait,              "integration.WebUpdate.Wait",         lpMain) \
    X(WebUpdateCancelPoll,        "integration.WebUpdate.CancelPoll",   lpMain) \
    X(WebUpdateError,             "integration.WebUpdate.Error",        lpMain) \
    X(WebUpdateLatest,            "integration.WebUpdate.Latest",       lpMain) \
    X(WebUpdateCheckError,        "integration.WebUpdate.CheckError",   lpMain) \
    X(RestoreFile,                "integration.Restore.File",           lpMain) \
    X(ImportReport,               "integration.ImportReport",           lpMain) \
    X(ImportLegacyText,           "integration.Import.LegacyText",      lpMain) \
    X(ImportColumns,              "integration.Import.Columns",         lpMain) \
    X(WiFiSyncPassword,           "integration.WiFiSync.Password",      lpMain) \
    X(WiFiSync,                   "integration.WiFiSync",               lpMain) \
    X(RestoreMode,                "integration.Restore.Mode",           lpMain) \
    X(BrowserRetry,               "integration.Browser.Retry",          lpMain) \
    X(DropboxVault,               "integration.Dropbox.Vault",          lpMain) \
    X(UpdateAvailable,            "integration.UpdateAvailable",        lpMain) \
    X(AgentProcsPump,             "integration.AgentProcs.Pump",        lpMain) \
    X(BrowserPaintWait,           "integration.Browser.PaintWait",      lpMain) \
    X(FolderPicker,               "foundation.FolderPicker",            lpMain) \
    X(AgentPairing,               "agent.Pairing",                      lpAgent) \
    X(AgentOutOfDate,             "agent.OutOfDate",                    lpAgent) \
    X(AgentInvalidSignature,      "agent.InvalidSignature",             lpAgent) \
    X(AgentRetryUnlock,           "agent.AutoSave.RetryUnlock",         lpAgent) \
    X(AgentSaveLogin,             "agent.AutoSave.SaveLogin",           lpAgent) \
    X(AgentLoginError,            "agent.Login.Error",                  lpAgent) \
    X(AgentLoginErrorOk,          "agent.Login.ErrorOk",                lpAgent) \
    X(AgentUnlock,                "agent.Login.Unlock",                 lpAgent) \
    X(AgentSaveFromForm,          "agent.AutoSave.FromForm",            lpAgent) \
    X(AgentSaveBox,               "agent.AutoSave.Box",                 lpAgent) \
    X(AgentCopiedNotice,          "agent.CopiedNotice",                 lpAgent) \
    X(AgentPopupMenu,             "agent.Popup.Menu",                   lpAgent) \
    X(AgentPopupPageLogin,        "agent.Popup.PageLogin",              lpAgent) \
    X(AgentPopupGenerator,        "agent.Popup.Generator",              lpAgent) \
    X(AgentPopupAbout,            "agent.Popup.About",                  lpAgent) \
    X(AgentPopupSearch,           "agent.Popup.Search",                 lpAgent) \
    X(AgentMissingComponent,      "agent.MissingComponent",             lpAgent) \
    X(AgentCloseWarning,          "agent.CloseWarning",                 lpAgent) \
    X(AgentErrorDialog,           "agent.ErrorDialog",                  lpAgent) \
    X(AgentPendingMessages,       "agent.PendingMessages",              lpAgent) \
    X(AgentTrayGenerator,         "agent.Tray.Generator",               lpAgent)
// clang-format on

enum class TLoopSite : int {
// Takes the three columns of a row and keeps the first, so X(MainAbout, "shell.Main.About",
// lpMain) becomes "MainAbout,". A macro handed to LM_LOOP_SITES must accept three arguments even
// if it uses one, because each row passes three. The comma after the last row is allowed in an
// enum. The enum is scoped, so short ids such as Preferences or ErrorDialog need TLoopSite:: in
// front and do not clash with other names in the namespace. The helper macro is undefined again
// below, so it does not leak into files that include this header.
#define LM_LOOP_SITE_ENUM(id, name, programs) id,
    // No row sets a value, so the sites number from 0 in list order without gaps:
    // ChangeMasterPassword is 0, ChangeMasterPasswordError 1, EditCommandForm 2. Inserting,
    // removing or moving a row renumbers those after it, so a number kept outside the program
    // would come to mean another site. An id used twice does not compile, but a name text used
    // twice passes here unnoticed. The list is one macro joined by backslashes: a row added after
    // AgentTrayGenerator needs a backslash on that row first, and a // comment between rows would
    // swallow the rest of the list.
    LM_LOOP_SITES(LM_LOOP_SITE_ENUM)
#undef LM_LOOP_SITE_ENUM
};

// The list pairs each id with a dotted text whose first part is an area such as shell, ui,
// integration, foundation or agent. The text cannot be worked out from the id: ItemEditor goes
// with "shell.Panes.ItemEditor", DeleteItemsQuestion with "shell.Panes.DeleteItems", and
// AgentSaveFromForm with "agent.AutoSave.FromForm". Renaming an id therefore leaves its text as it
// was, and changing a text affects whatever matches sites by name, without any compile error.
const char* LoopSiteName(TLoopSite site);
// The result is a mask of the lp values, to be tested bit by bit. The list states the programs row
// by row, and neither the id nor the area in the name settles them: AgentProcsPump and
// MainAgentRestartInfo are lpMain despite the word Agent, and among the ui sites ProxyDialog is
// lpBoth while UriDialog is lpMain. When a further program starts to reach a site, its row needs
// that program's bit added.
unsigned LoopSitePrograms(TLoopSite site);
// Every site, in the list's order.
std::span<const TLoopSite> AllLoopSites();

} // namespace lm
