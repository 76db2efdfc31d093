// The main program's nested loops, as the loop entry knows them, against what can arrive while
// each runs: another program's write, text typed into the search box, the idle lock, the agent's
// lock message, a second start with another vault, and the agent's write notice. Each cell
// opens the site's window through the real main window over a real vault folder, as the user
// does, and checks what the user would: the program lives; exactly what the user confirmed
// changed, read back from the vault files; another writer's item is listed within 2 s of the
// window closing.
#include "foundation/uContact.h"
#include "foundation/uRandom.h"
#include "platform/vcl/VclModal.h"
#include "tests/shell/LoopSitesElsewhere.h"
#include "tests/shell/OpenEditorTable.h"
#include "ui/fLoginDetail.h"
#include "ui/uAttachments.h"
#include "vault/uItems.h"
#include "vault/uKeychainFormat.h"
#include "vault/uLoginFields.h"

#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace lm {
namespace {

using test::TEvent;

const QString kWritten = QStringLiteral("Written elsewhere");
const QString kNote = QStringLiteral("Alarm code");
const QString kBank = QStringLiteral("Bank of Avalon");
const QString kTrashed = QStringLiteral("Old Forum");

// What the vault files hold, read by a vault object of the test's own: per title, whether it is
// trashed, its attachments and its password history's length.
using TVaultState = QMap<QString, QString>;

TVaultState ReadVaultState(const QString& folder)
{
    TKeychain vault;
    vault.SetLockSound(nullptr);
    vault.SetAgentLink(nullptr);
    vault.Open(folder);
    TVaultState state;
    if (!vault.Unlock(NewSecureStringW(test::kPassword)))
        return state;
    TLmOverviews overviews;
    vault.GetOverviews(lmAll, overviews);
    for (const TLmOverview& overview : overviews) {
        // An item erased for good leaves a record without a title behind, for the other copies.
        if (overview.Title.isEmpty())
            continue;
        TLmAttachments attachments;
        vault.GetFormat()->GetAttachments(overview.Uuid, lmLive, attachments);
        QStringList names;
        for (const TLmAttachment& each : attachments)
            names << each.FileName;
        names.sort();
        int history = 0;
        if (overview.Kind == TLmLogin::ClassKind)
            if (const auto item = CreateItemFromOverview(&vault, overview, false))
                if (auto* login = dynamic_cast<TLmLogin*>(item.get()))
                    history = login->GetHistory().Count();
        state.insert(overview.Title, QStringLiteral("trashed=%1 attachments=%2 history=%3")
                                         .arg(overview.Trashed)
                                         .arg(names.join(u','))
                                         .arg(history));
    }
    vault.Lock(lcVault);
    return state;
}

void SetTrashed(TVaultState& state, const QString& title)
{
    state[title].replace(QStringLiteral("trashed=0"), QStringLiteral("trashed=1"));
}

void SetField(TVaultState& state, const QString& title, const QString& field, const QString& value)
{
    QStringList parts = state[title].split(u' ');
    for (QString& part : parts)
        if (part.startsWith(field + u'='))
            part = field + u'=' + value;
    state[title] = parts.join(u' ');
}

class LoopSites;

// A row: the site, how the user gets there, how the user answers, and what the answer changes.
struct TSiteRow
{
    const char* Name;
    TLoopSite Site;
    void (*Open)(LoopSites&);
    // Whether the user's answer is the one that acts (OK, a file); a Cancel otherwise.
    bool Acts;
    void (*Expect)(LoopSites&, TVaultState&);
    // The user's step through a window on the way to the site's, when there is one.
    void (*Step)(LoopSites&, QWidget*) = nullptr;
    // The change is made before the site's window shows (it only tells of it): a lock then
    // does not undo it.
    bool ChangedBefore = false;
    // The road leaves a user folder shown, where the other program's login is not listed.
    bool ShowsFolder = false;
};

// The services as the table needs them: the helper's restart succeeds, as on a desktop where it
// is installed.
class TLoopServices : public test::TIdleServices<TNullShellIntegration>
{
  public:
    bool RestartAgent() override { return true; }
};

class LoopSites : public test::OpenDialog
{
  protected:
    std::unique_ptr<IShellIntegration> MakeServices() override
    {
        auto services = std::make_unique<TLoopServices>();
        m_services = services.get();
        return services;
    }
    void SetUp() override
    {
        test::OpenDialog::SetUp();
        if (HasFatalFailure())
            return;
        m_interchange = WriteInterchange();
        // The bank login carries an attachment and an old password, as the user's own would.
        SelectItem(kBank);
        TLmItem* bank = m_main->Panes()->SelectedItem();
        ASSERT_NE(bank, nullptr);
        ASSERT_TRUE(m_main->Vault().GetFormat()->AddAttachment(bank->GetUUID(), NewUUID().toLatin1(),
                                                               QStringLiteral("scan.txt"), 0, 0, "contents"));
        auto* login = dynamic_cast<TLmLogin*>(bank);
        ASSERT_NE(login, nullptr);
        login->GetHistory().Add("an older password", 1262304000);
        m_empty = m_dir.filePath(QStringLiteral("empty.txt"));
        QFile empty(m_empty);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.close();
        m_attachment = m_dir.filePath(QStringLiteral("attach.txt"));
        QFile file(m_attachment);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("attached by the user");
        file.close();
        m_main->Panes()->Mail = [this](const QString& subject, const QString&) {
            m_mailed << subject;
            return true;
        };
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        TVclModal::SetObserver({});
        SetCmdConfirmation(nullptr);
        test::OpenDialog::TearDown();
    }

  public:
    void Select(const QString& title) { SelectItem(title); }
    TFrmDetailBase* ShownFrame()
    {
        for (TFrmDetailBase* each : m_main->findChildren<TFrmDetailBase*>())
            if (each->isVisible())
                return each;
        return nullptr;
    }
    void ClickFrameButton(const char* name)
    {
        TFrmDetailBase* frame = ShownFrame();
        ASSERT_NE(frame, nullptr);
        auto* button = frame->findChild<QToolButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void TriggerItemMenu(const char* name)
    {
        m_main->Panes()->UpdateItemsPopup();
        auto* action = m_main->findChild<QAction*>(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }
    void TriggerAction(const char* name)
    {
        QAction* action = m_main->Action(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }

    TFrmLmMain& Window() { return *m_main; }
    const QString& Folder() const { return m_folder; }
    QStringList m_mailed;
    QString m_attachment;
    QString m_interchange;
    QString m_empty;

  protected:
    void RunCell(const TSiteRow& row, TEvent event);
    // The user's answer to the site's window: the acting button, a file, or Cancel.
    void Answer(const TSiteRow& row, QWidget* window);
};

void OpenDeleteFromMenu(LoopSites& t)
{
    t.Select(kNote);
    t.TriggerItemMenu("mnuDelete");
}

void OpenShiftDelete(LoopSites& t)
{
    t.Select(kNote);
    // The shortcut reaches the window that has the keyboard.
    QApplication::setActiveWindow(&t.Window());
    t.Window().lvItems->setFocus();
    QTest::keyClick(t.Window().lvItems, Qt::Key_Delete, Qt::ShiftModifier);
}

void OpenDeleteFromFrame(LoopSites& t)
{
    t.Select(kNote);
    t.ClickFrameButton("btnDelete");
}

void OpenAttachFromMenu(LoopSites& t)
{
    t.Select(kNote);
    t.TriggerItemMenu("mnuAddAttachment");
}

void OpenAttachFromFrame(LoopSites& t)
{
    t.Select(kNote);
    t.ClickFrameButton("btnAttach");
}

void OpenShareCopy(LoopSites& t)
{
    t.Select(kNote);
    TFrmDetailBase* frame = t.ShownFrame();
    ASSERT_NE(frame, nullptr);
    frame->mnuCopy->trigger();
}

void OpenShareMail(LoopSites& t)
{
    t.Select(kNote);
    TFrmDetailBase* frame = t.ShownFrame();
    ASSERT_NE(frame, nullptr);
    frame->mnuMail->trigger();
}

void OpenAttachmentDelete(LoopSites& t)
{
    t.Select(kBank);
    TFrmDetailBase* frame = t.ShownFrame();
    ASSERT_NE(frame, nullptr);
    auto* list = frame->findChild<TTntListView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    list->setCurrentRow(0);
    QApplication::setActiveWindow(&t.Window());
    list->setFocus();
    t.TriggerAction("actDelete");
}

void OpenOldPasswordDelete(LoopSites& t)
{
    t.Select(kBank);
    TFrmDetailBase* frame = t.ShownFrame();
    ASSERT_NE(frame, nullptr);
    auto* button = frame->findChild<TSpeedButtonEx*>(QStringLiteral("btnDeleteOldPassword"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

void OpenEmptyTrash(LoopSites& t)
{
    t.Select(kNote);
    t.TriggerAction("actEmptyTrash");
}

void OpenEditor(LoopSites& t)
{
    t.Select(kNote);
    t.TriggerItemMenu("mnuEdit");
}

void OpenAction(LoopSites& t, const char* action)
{
    t.Select(kNote);
    t.TriggerAction(action);
}

void ExpectTrashedNote(LoopSites&, TVaultState& state)
{
    SetTrashed(state, kNote);
}

void ExpectErasedNote(LoopSites&, TVaultState& state)
{
    state.remove(kNote);
}

void ExpectNoteAttachment(LoopSites&, TVaultState& state)
{
    SetField(state, kNote, QStringLiteral("attachments"), QStringLiteral("attach.txt"));
}

void ExpectNothing(LoopSites&, TVaultState&) {}

void ExpectNoBankAttachment(LoopSites&, TVaultState& state)
{
    SetField(state, kBank, QStringLiteral("attachments"), QString());
}

void ExpectNoBankHistory(LoopSites&, TVaultState& state)
{
    SetField(state, kBank, QStringLiteral("history"), QStringLiteral("0"));
}

void ExpectTrashEmptied(LoopSites&, TVaultState& state)
{
    state.remove(kTrashed);
}

void OpenItemMenu(LoopSites& t, const char* entry)
{
    t.Select(kNote);
    t.TriggerItemMenu(entry);
}

void OpenFolderDelete(LoopSites& t)
{
    t.Select(kNote);
    QTreeView* tree = t.Window().tvFolders;
    const QModelIndexList home =
        tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("Work & Play"), 1,
                             Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(home.size(), 1);
    tree->setCurrentIndex(home.front());
    ASSERT_TRUE(t.Window().btnDel->isEnabled());
    QTest::mouseClick(t.Window().btnDel, Qt::LeftButton);
}

void StepToPasswordChange(LoopSites&, QWidget* window)
{
    if (auto* button = window->findChild<QPushButton*>(QStringLiteral("btnChangeMasterPassword"));
        button && qobject_cast<TFrmPreferences*>(window))
        QTimer::singleShot(0, button, &QPushButton::click);
}

// The user picks the interchange file for the import, and, on the way to the import's end,
// imports every item.
void StepImportFile(LoopSites& t, QWidget* window)
{
    if (auto* files = qobject_cast<QFileDialog*>(window)) {
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(t.m_interchange);
        QTest::keyClick(name, Qt::Key_Return);
    }
}

void StepThroughImport(LoopSites& t, QWidget* window)
{
    StepImportFile(t, window);
    if (auto* box = qobject_cast<QMessageBox*>(window); box && box->objectName() == "MsgImportQuestion")
        QTimer::singleShot(0, box->button(QMessageBox::YesToAll), &QAbstractButton::click);
}

void ExpectImported(LoopSites&, TVaultState& state)
{
    for (const char* title : {"Imported one", "Imported two"})
        state.insert(QString::fromLatin1(title), QStringLiteral("trashed=0 attachments= history=0"));
}

// The user presses a button of the window on the way, once.
void ClickIn(QWidget* window, const char* name)
{
    if (auto* button = window->findChild<QAbstractButton*>(QLatin1String(name)))
        QTimer::singleShot(0, button, &QAbstractButton::click);
}

// The bank login's address is a command link; the user double-clicks its row, and, as the
// start-up arranges, is asked before the command runs.
void OpenCommandLink(LoopSites& t)
{
    WriteSettingInteger(siDoubleClick, 1);
    SetCmdConfirmation([&t](const TCmdLaunch& launch) { return ConfirmCmdLaunch(&t.Window(), launch); });
    t.Select(kBank);
    TLmItem* bank = t.Window().Panes()->SelectedItem();
    ASSERT_NE(bank, nullptr);
    bank->SetURLs(true, QStringLiteral("cmd:///usr/bin/true --user={USERNAME}"));
    QAbstractItemView* list = t.Window().lvItems;
    const QModelIndexList row = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, kBank, 1,
                                                     Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(row.size(), 1);
    const QPoint at = list->visualRect(row.front()).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

void OpenBankEditor(LoopSites& t)
{
    t.Select(kBank);
    t.TriggerItemMenu("mnuEdit");
}

// The user picks a file in the file dialog on the way.
void PickFile(QWidget* window, const QString& path)
{
    if (auto* files = qobject_cast<QFileDialog*>(window)) {
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    }
}

void OpenAttachmentExport(LoopSites& t)
{
    t.Select(kBank);
    TFrmDetailBase* frame = t.ShownFrame();
    ASSERT_NE(frame, nullptr);
    auto* list = frame->findChild<TTntListView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    WriteSettingInteger(siAttachmentAction, 0);
    const QRect at = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at.center());
}

// The bank login gains an attachment that could run a program; the user, whose attachments
// open on a double-click, double-clicks it and is asked whether to export it instead.
void OpenRunnableAttachment(LoopSites& t)
{
    t.Select(kBank);
    TLmItem* bank = t.Window().Panes()->SelectedItem();
    ASSERT_NE(bank, nullptr);
    ASSERT_TRUE(t.Window().Vault().GetFormat()->AddAttachment(bank->GetUUID(), NewUUID().toLatin1(),
                                                              QStringLiteral("run.sh"), 0, 0, "#!/bin/sh\n"));
    WriteSettingInteger(siAttachmentAction, 1);
    t.Select(kNote);
    t.Select(kBank);
    TFrmDetailBase* frame = t.ShownFrame();
    ASSERT_NE(frame, nullptr);
    auto* list = frame->findChild<TTntListView*>();
    ASSERT_NE(list, nullptr);
    const QList<QListWidgetItem*> runs = list->findItems(QStringLiteral("run.sh"), Qt::MatchStartsWith);
    ASSERT_EQ(runs.size(), 1);
    const QRect at = list->visualItemRect(runs.front());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at.center());
}

void ExpectRunnableAttachment(LoopSites&, TVaultState& state)
{
    SetField(state, kBank, QStringLiteral("attachments"), QStringLiteral("run.sh,scan.txt"));
}

// The user declines the repair of the helper's autostart entry; the helper restarts.
void StepPastRepairQuestion(LoopSites&, QWidget* window)
{
    if (auto* box = qobject_cast<QMessageBox*>(window); box && box->button(QMessageBox::No))
        QTimer::singleShot(0, box->button(QMessageBox::No), &QAbstractButton::click);
}

// In the Preferences the user clicks Firefox's name to choose its program.
void StepToFirefoxProgram(LoopSites&, QWidget* window)
{
    if (auto* name = window->findChild<QLabel*>(QStringLiteral("lblFireFox1")))
        QTimer::singleShot(0, name, [name] { QTest::mouseClick(name, Qt::LeftButton); });
}

// On the way to a generator: the new-login warning is taken, and in a field of the login
// editor the type becomes password.
void StepToGenerator(LoopSites&, QWidget* window)
{
    if (window->objectName() == "FrmAgainMessageDlg")
        ClickIn(window, "btnOK");
    else if (window->objectName() == "FrmLoginNew")
        ClickIn(window, "btnGenerate");
    else if (auto* type = window->findChild<QComboBox*>(QStringLiteral("cboType"))) {
        type->setCurrentIndex(type->findData(2));
        ClickIn(window, "btnGenerate");
    } else
        ClickIn(window, "btnAddField");
}

const QString kRenamed = QStringLiteral("Alarm code (renamed)");

// While the delete question waits, another program renames the item it names; then the user
// answers OK.
void StepRenameMeanwhile(LoopSites& t, QWidget* window)
{
    auto* box = qobject_cast<QMessageBox*>(window);
    if (!box || !box->text().contains(kNote))
        return;
    ASSERT_TRUE(test::RetitleInPlace(t.Folder(), test::kPassword, kNote, kRenamed));
    QTimer::singleShot(0, box->button(QMessageBox::Ok), &QAbstractButton::click);
}

void ExpectRenamedOnly(LoopSites&, TVaultState& state)
{
    state.insert(kRenamed, state.take(kNote));
}

// On the way to the domain editor's question: the Preferences' domain matching, then its row
// button.
void StepToDomainQuestion(LoopSites&, QWidget* window)
{
    ClickIn(window, window->objectName() == "FrmDomains" ? "btnAddRow" : "btnDomains");
}

// The user names a public suffix for a row of the domain editor, which it refuses.
void StepToDomainRefusal(LoopSites& t, QWidget* window)
{
    if (auto* question = qobject_cast<QInputDialog*>(window)) {
        question->setTextValue(QStringLiteral("com"));
        QTimer::singleShot(0, question, &QDialog::accept);
        return;
    }
    StepToDomainQuestion(t, window);
}

// The user gives a wrong old password to the master password's change.
void StepToWrongOldPassword(LoopSites& t, QWidget* window)
{
    auto* change = qobject_cast<TFrmChangePassword*>(window);
    if (!change) {
        StepToPasswordChange(t, window);
        return;
    }
    for (const char* name : {"edtOld", "edtNew", "edtVerify"}) {
        auto* edit = change->findChild<QLineEdit*>(QLatin1String(name));
        ASSERT_NE(edit, nullptr) << name;
        QTest::keyClicks(edit, name == std::string_view("edtOld") ? QStringLiteral("not the password")
                                                                  : QStringLiteral("A new one, 2 words!"));
    }
    ASSERT_TRUE(change->btnOK->isEnabled());
    QTimer::singleShot(0, change->btnOK, &QAbstractButton::click);
}

const TSiteRow kSiteRows[] = {
    {"DeleteFromMenu", TLoopSite::DeleteItemsQuestion, OpenDeleteFromMenu, true, ExpectTrashedNote},
    {"ShiftDelete", TLoopSite::DeleteItemsQuestion, OpenShiftDelete, true, ExpectErasedNote},
    {"DeleteFromFrame", TLoopSite::DeleteItemsQuestion, OpenDeleteFromFrame, true, ExpectTrashedNote},
    {"AddAttachmentFromMenu", TLoopSite::EditorFiles, OpenAttachFromMenu, true, ExpectNoteAttachment},
    {"AddAttachmentFromFrame", TLoopSite::EditorFiles, OpenAttachFromFrame, true, ExpectNoteAttachment},
    {"ShareCopy", TLoopSite::AgainMessage, OpenShareCopy, true, ExpectNothing},
    {"ShareMail", TLoopSite::AgainMessage, OpenShareMail, true, ExpectNothing},
    {"AttachmentDelete", TLoopSite::AttachmentConfirm, OpenAttachmentDelete, true, ExpectNoBankAttachment},
    {"OldPasswordDelete", TLoopSite::DeleteOldPassword, OpenOldPasswordDelete, true, ExpectNoBankHistory},
    {"EmptyTrash", TLoopSite::MainEmptyTrash, OpenEmptyTrash, true, ExpectTrashEmptied},
    {"ItemEditor", TLoopSite::ItemEditor, OpenEditor, false, ExpectNothing},
    {"Preferences", TLoopSite::Preferences, [](LoopSites& t) { OpenAction(t, "actPreferences"); }, false,
     ExpectNothing},
    {"About", TLoopSite::MainAbout, [](LoopSites& t) { OpenAction(t, "actAbout"); }, false, ExpectNothing},
    {"ImportFile", TLoopSite::ImportFile, [](LoopSites& t) { OpenAction(t, "actImport"); }, false,
     ExpectNothing},
    {"NewWalletItem", TLoopSite::MainNewItemChooser, [](LoopSites& t) { OpenAction(t, "actNewWalletItem"); },
     false, ExpectNothing},
    {"NewNote", TLoopSite::EditCommandForm, [](LoopSites& t) { OpenAction(t, "actNewNote"); }, false,
     ExpectNothing},
    {"IconSummary", TLoopSite::IconSummary, [](LoopSites& t) { OpenAction(t, "actDownloadIcons"); }, true,
     ExpectNothing},
    {"WiFiSyncQuestion", TLoopSite::WiFiSyncQuestion, [](LoopSites& t) { OpenAction(t, "actWiFiSync"); },
     false, ExpectNothing},
    {"TuneForPerformance", TLoopSite::MainAgentTroubleshoot,
     [](LoopSites& t) { OpenAction(t, "actTuneForPerformance"); }, true, ExpectNothing},
    {"OpenVault", TLoopSite::FolderPicker, [](LoopSites& t) { OpenAction(t, "actOpenKeychain"); }, false,
     ExpectNothing},
    {"NewVault", TLoopSite::NewVaultSave, [](LoopSites& t) { OpenAction(t, "actNewKeychain"); }, false,
     ExpectNothing},
    {"RepairDone", TLoopSite::RepairDone, [](LoopSites& t) { OpenAction(t, "actRepairKeychain"); }, true,
     ExpectNothing},
    {"SelectIcon", TLoopSite::CustomIconFile, [](LoopSites& t) { OpenItemMenu(t, "mnuSelectIcon"); }, false,
     ExpectNothing},
    {"DeleteFolder", TLoopSite::DeleteFolderQuestion, OpenFolderDelete, false, ExpectNothing, nullptr, false,
     true},
    {"ImportQuestion", TLoopSite::ImportQuestion, [](LoopSites& t) { OpenAction(t, "actImport"); }, true,
     ExpectImported, StepImportFile},
    {"ImportDone", TLoopSite::ImportDone, [](LoopSites& t) { OpenAction(t, "actImport"); }, true,
     ExpectImported, StepThroughImport, true},
    {"DeleteChangedMeanwhile", TLoopSite::ItemChangedNotice, OpenDeleteFromMenu, true, ExpectRenamedOnly,
     StepRenameMeanwhile, true},
    {"AttachmentShortfall", TLoopSite::AttachmentError, OpenAttachFromMenu, true, ExpectNothing,
     [](LoopSites& t, QWidget* w) { PickFile(w, t.m_empty); }},
    {"IconNotAPicture", TLoopSite::CustomIconError, [](LoopSites& t) { OpenItemMenu(t, "mnuSelectIcon"); },
     true, ExpectNothing, [](LoopSites& t, QWidget* w) { PickFile(w, t.m_attachment); }},
    {"AttachmentExport", TLoopSite::AttachmentSave, OpenAttachmentExport, false, ExpectNothing},
    {"NewLoginGenerator", TLoopSite::LoginNewGenerator, [](LoopSites& t) { OpenAction(t, "actNewLogin"); },
     false, ExpectNothing, StepToGenerator},
    {"FieldGenerator", TLoopSite::LoginFieldGenerator, OpenBankEditor, false, ExpectNothing, StepToGenerator},
    {"RestartHelper", TLoopSite::MainAgentRestartQuestion,
     [](LoopSites& t) { OpenAction(t, "actRestartAgent"); }, false, ExpectNothing},
    {"PreferencesViewMenu", TLoopSite::PreferencesViewMenu,
     [](LoopSites& t) { OpenAction(t, "actPreferences"); }, false, ExpectNothing,
     [](LoopSites&, QWidget* w) { ClickIn(w, "btnView"); }},
    {"DomainMatching", TLoopSite::PreferencesEditor, [](LoopSites& t) { OpenAction(t, "actPreferences"); },
     false, ExpectNothing, [](LoopSites&, QWidget* w) { ClickIn(w, "btnDomains"); }},
    {"EditorAddURL", TLoopSite::EditorText, OpenBankEditor, false, ExpectNothing,
     [](LoopSites&, QWidget* w) { ClickIn(w, "btnAddURL"); }},
    {"EditorAddField", TLoopSite::LoginFieldDialog, OpenBankEditor, false, ExpectNothing,
     [](LoopSites&, QWidget* w) { ClickIn(w, "btnAddField"); }},
    {"ChangeMasterPassword", TLoopSite::ChangeMasterPassword,
     [](LoopSites& t) { OpenAction(t, "actPreferences"); }, false, ExpectNothing, StepToPasswordChange},
    {"CommandLink", TLoopSite::CmdLaunchQuestion, OpenCommandLink, false, ExpectNothing},
    {"RunnableAttachment", TLoopSite::AttachmentAsk, OpenRunnableAttachment, false, ExpectRunnableAttachment,
     nullptr, true},
    {"HelperRestarted", TLoopSite::MainAgentRestartInfo,
     [](LoopSites& t) { OpenAction(t, "actRestartAgent"); }, true, ExpectNothing, StepPastRepairQuestion},
    // The test user has no Dropbox: moving the vault there offers its download.
    {"DropboxMissing", TLoopSite::PreferencesConfirm, [](LoopSites& t) { OpenAction(t, "actPreferences"); },
     false, ExpectNothing, [](LoopSites&, QWidget* w) { ClickIn(w, "btnMoveToDropbox"); }},
    {"FirefoxProgram", TLoopSite::PreferencesOpenFile, [](LoopSites& t) { OpenAction(t, "actPreferences"); },
     false, ExpectNothing, StepToFirefoxProgram},
    {"IgnoredDomain", TLoopSite::PreferencesText, [](LoopSites& t) { OpenAction(t, "actPreferences"); },
     false, ExpectNothing, [](LoopSites&, QWidget* w) { ClickIn(w, "btnAddDomain"); }},
    {"DomainQuestion", TLoopSite::DomainsText, [](LoopSites& t) { OpenAction(t, "actPreferences"); }, false,
     ExpectNothing, StepToDomainQuestion},
    {"DomainRefusal", TLoopSite::DomainsRefusal, [](LoopSites& t) { OpenAction(t, "actPreferences"); }, true,
     ExpectNothing, StepToDomainRefusal},
    {"WrongOldPassword", TLoopSite::ChangePasswordWarning,
     [](LoopSites& t) { OpenAction(t, "actPreferences"); }, true, ExpectNothing, StepToWrongOldPassword},
};

bool IsWrite(TEvent event)
{
    return event == TEvent::FolderWatch || event == TEvent::AgentWrite;
}

void LoopSites::Answer(const TSiteRow& row, QWidget* window)
{
    // A menu run as a loop: the user closes it.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        menu->close();
        return;
    }
    if (!row.Acts) {
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        return;
    }
    if (auto* files = qobject_cast<QFileDialog*>(window)) {
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(m_attachment);
        QTest::keyClick(name, Qt::Key_Return);
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        QAbstractButton* yes = box->button(QMessageBox::YesToAll) ? box->button(QMessageBox::YesToAll)
                               : box->button(QMessageBox::Ok)     ? box->button(QMessageBox::Ok)
                                                                  : box->button(QMessageBox::Yes);
        ASSERT_NE(yes, nullptr);
        yes->click();
        return;
    }
    test::ClickButton(*window, "btnOK");
}

void LoopSites::RunCell(const TSiteRow& row, TEvent event)
{
    const TVaultState before = ReadVaultState(m_folder);
    ASSERT_FALSE(before.isEmpty());
    bool entered = false;
    bool fired = false;
    bool answered = false;
    QElapsedTimer since;
    QElapsedTimer closed;
    std::vector<TLoopSite> others;
    TVclModal::SetObserver([&](TLoopSite site, bool entering) {
        if (entering && site == row.Site && !entered)
            entered = true;
        else if (entering && site != row.Site)
            others.push_back(site);
        if (!entering && TVclModal::Depth() == 0 && entered && !closed.isValid())
            closed.start();
    });
    std::set<QWidget*> stepped;
    QStringList told;
    QTimer tick;
    QElapsedTimer road;
    road.start();
    tick.callOnTimeout([&] {
        // A road that never reaches the site fails the cell and closes what it left open.
        if (!entered && road.elapsed() > 30000) {
            if (QWidget* window = QApplication::activeModalWidget()) {
                if (auto* dialog = qobject_cast<QDialog*>(window))
                    dialog->reject();
                else
                    window->close();
            } else if (!closed.isValid()) {
                closed.start();
            }
            return;
        }
        if (!entered && row.Step)
            if (QWidget* window = QApplication::activeModalWidget(); window && stepped.insert(window).second)
                row.Step(*this, window);
        if (closed.isValid()) {
            // What the command tells once the window has gone (the import stopped by the lock):
            // the user reads it and closes it.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                told << box->text();
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            }
            return;
        }
        if (!entered)
            return;
        QWidget* window = QApplication::activeModalWidget();
        const std::vector<TLoopSite> active = TVclModal::ActiveSites();
        const bool rowOnTop = !active.empty() && active.back() == row.Site;
        if (!fired) {
            if (!rowOnTop || !window)
                return;
            fired = true;
            since.start();
            Fire(event);
            return;
        }
        if (!rowOnTop && !test::IsLock(event)) {
            // A window of another site after the answer (a notice, the window the road came
            // through): the user reads it and closes it.
            if (auto* box = qobject_cast<QMessageBox*>(window))
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            else if (auto* dialog = qobject_cast<QDialog*>(window))
                dialog->reject();
            return;
        }
        if (test::IsLock(event)) {
            // A lock ends the window at once; one still open after the time fails the cell.
            if (since.elapsed() > 20000) {
                ADD_FAILURE() << "the lock left the window open";
                if (auto* dialog = qobject_cast<QDialog*>(window))
                    dialog->reject();
            }
            return;
        }
        if (!answered && window && Settled(event) && since.elapsed() > 300) {
            answered = true;
            Answer(row, window);
        }
    });
    tick.start(20);
    row.Open(*this);
    EXPECT_TRUE(test::WaitUntil([&] { return closed.isValid() && TVclModal::Depth() == 0; }, 30000))
        << "awaited the end of the site's window";
    tick.stop();
    TVclModal::SetObserver({});
    ASSERT_TRUE(entered) << "the road did not reach " << LoopSiteName(row.Site);
    EXPECT_TRUE(fired);
    // The program lives and its window answers.
    ASSERT_NE(m_main, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    TVaultState expected = before;
    if (row.ChangedBefore)
        row.Expect(*this, expected);
    if (test::IsLock(event)) {
        EXPECT_TRUE(m_main->Vault().IsLocked() || m_main->Vault().Path() == m_other);
    } else {
        EXPECT_TRUE(answered);
        EXPECT_FALSE(m_main->Vault().IsLocked());
        if (row.Acts && !row.ChangedBefore)
            row.Expect(*this, expected);
        if (IsWrite(event)) {
            expected.insert(kWritten, QStringLiteral("trashed=0 attachments= history=0"));
            // What the other program wrote is listed soon after the window has gone (a user
            // folder shown does not list it).
            const bool listed =
                row.ShowsFolder ||
                test::WaitUntil([&] { return test::ListedTitles(*m_main).contains(kWritten); }, 10000);
            EXPECT_TRUE(listed) << "awaited the other program's item in the list";
            if (listed && !row.ShowsFolder) {
                EXPECT_LE(closed.elapsed(), 2000) << "listed only after " << closed.elapsed() << " ms";
            }
        }
    }
    // Exactly what the user confirmed changed in the files, and nothing else.
    const TVaultState after = ReadVaultState(m_folder);
    EXPECT_EQ(after.keys().join(u'|').toStdString(), expected.keys().join(u'|').toStdString());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        EXPECT_EQ(after.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
    }
    if (!test::IsLock(event) && row.Acts && row.Open == OpenShareMail) {
        EXPECT_EQ(m_mailed, QStringList{kNote});
    } else {
        EXPECT_TRUE(m_mailed.isEmpty());
    }
    const QString clip = QGuiApplication::clipboard()->text();
    if (!test::IsLock(event) && row.Acts && row.Open == OpenShareCopy) {
        EXPECT_TRUE(clip.startsWith(QStringLiteral("lockmere://share/1?d="))) << clip.toStdString();
    } else {
        EXPECT_TRUE(clip.isEmpty()) << clip.toStdString();
    }
}

const TEvent kColumns[] = {TEvent::FolderWatch, TEvent::SearchTimer, TEvent::IdleLock,
                           TEvent::AgentLock,   TEvent::OtherVault,  TEvent::AgentWrite};

TEST_P(LoopSites, TheProgramLivesAndChangesExactlyWhatTheUserConfirmed)
{
    RunCell(kSiteRows[std::get<0>(GetParam())], std::get<1>(GetParam()));
}

std::string SiteCellName(const ::testing::TestParamInfo<std::tuple<int, TEvent>>& info)
{
    return std::string(kSiteRows[std::get<0>(info.param)].Name) + "_" +
           test::EventName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Table, LoopSites,
                         ::testing::Combine(::testing::Range(0, int(std::size(kSiteRows))),
                                            ::testing::ValuesIn(kColumns)),
                         SiteCellName);

// The sites that have no row yet, each with why. The list only shrinks: a site that gains a row
// must leave it.
constexpr const char* kServiceWindows = "service windows of the integration room";
constexpr const char* kStartUp = "start-up and crash report";
constexpr const char* kMultiStep = "multi-step roads";
constexpr const char* kNoWindow = "waits that show no window of their own";

struct TSiteWithoutRow
{
    TLoopSite Site;
    const char* Why;
};

const TSiteWithoutRow kSitesWithoutRow[] = {
    {TLoopSite::ExportFile, kServiceWindows},
    {TLoopSite::ExportError, kServiceWindows},
    {TLoopSite::ExportInformation, kServiceWindows},
    {TLoopSite::ExportDialog, kServiceWindows},
    {TLoopSite::SecureDesktopAllow, kServiceWindows},
    {TLoopSite::WebUpdateWait, kServiceWindows},
    {TLoopSite::WebUpdateCancelPoll, kServiceWindows},
    {TLoopSite::WebUpdateError, kServiceWindows},
    {TLoopSite::WebUpdateLatest, kServiceWindows},
    {TLoopSite::WebUpdateCheckError, kServiceWindows},
    {TLoopSite::RestoreFile, kServiceWindows},
    {TLoopSite::ImportReport, kServiceWindows},
    {TLoopSite::ImportLegacyText, kServiceWindows},
    {TLoopSite::BrowserRetry, kServiceWindows},
    {TLoopSite::BrowserPaintWait, kServiceWindows},
    {TLoopSite::DropboxVault, kServiceWindows},
    {TLoopSite::UpdateAvailable, kServiceWindows},
    {TLoopSite::AgentProcsPump, kServiceWindows},
    {TLoopSite::ProxyDialog, kServiceWindows},
    {TLoopSite::StartupMissingComponents, kStartUp},
    {TLoopSite::StartupDropboxPrompt, kStartUp},
    {TLoopSite::StartupWelcome, kStartUp},
    {TLoopSite::StartupYesNo, kStartUp},
    {TLoopSite::StartupQuestionWait, kStartUp},
    {TLoopSite::StartupRetry, kStartUp},
    {TLoopSite::WelcomeFolder, kStartUp},
    {TLoopSite::ReportSave, kStartUp},
    {TLoopSite::ReportDialog, kStartUp},
    {TLoopSite::ReportWindowSave, kStartUp},
    {TLoopSite::ErrorDialog, kStartUp},
    {TLoopSite::ChangeMasterPasswordError, kMultiStep},
    {TLoopSite::MoveToDropbox, kMultiStep},
    {TLoopSite::NewVaultPassword, kMultiStep},
    {TLoopSite::PreferencesRetry, kMultiStep},
    {TLoopSite::MainMessageWarning, kMultiStep},
    {TLoopSite::MainMessageConfirm, kMultiStep},
    {TLoopSite::MainAskRestart, kMultiStep},
    {TLoopSite::MainWrongPassword, kMultiStep},
    {TLoopSite::ChromeUsers, kMultiStep},
    {TLoopSite::ImportLocked, kMultiStep},
    {TLoopSite::GeneratorDialog, kMultiStep},
    {TLoopSite::UriDialog, kMultiStep},
    {TLoopSite::EditorWarning, kMultiStep},
    {TLoopSite::AutoTypeConfirm, kMultiStep},
    {TLoopSite::AttachmentInformation, kMultiStep},
    {TLoopSite::ProgressPaint, kNoWindow},
    {TLoopSite::IconDownloadProgress, kNoWindow},
    {TLoopSite::ItemLinkDrag, kNoWindow},
};

// The table's rows, with those of the integration room's table of service windows, are the main
// program's sites as the loop entry knows them: a site that has neither a row nor a place among
// those without one fails, and so does one that has both.
TEST(LoopSiteTable, EveryMainProgramSiteHasARow)
{
    std::set<TLoopSite> rows;
    for (const TSiteRow& row : kSiteRows)
        rows.insert(row.Site);
    rows.insert(std::begin(test::kIntegrationTableSites), std::end(test::kIntegrationTableSites));
    std::set<TLoopSite> waiting;
    for (const TSiteWithoutRow& each : kSitesWithoutRow) {
        EXPECT_TRUE(waiting.insert(each.Site).second) << LoopSiteName(each.Site) << " is listed twice";
        EXPECT_TRUE(LoopSitePrograms(each.Site) & lpMain)
            << LoopSiteName(each.Site) << " is not a site of the main program";
        EXPECT_FALSE(rows.count(each.Site))
            << LoopSiteName(each.Site) << " has a row now: take it out of the sites without one";
    }
    for (const TLoopSite site : AllLoopSites())
        if ((LoopSitePrograms(site) & lpMain) && !rows.count(site) && !waiting.count(site))
            ADD_FAILURE() << LoopSiteName(site) << " has no row";
}

} // namespace
} // namespace lm
