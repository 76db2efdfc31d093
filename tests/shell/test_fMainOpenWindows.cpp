// What arrives while the real main window runs one of its own loops (an item editor) over a
// real vault folder: a table of every editor, opened as the user opens it, against every event
// that can come meanwhile. In each cell the program lives, what was typed is saved, and the
// editor ends as a user would expect: at once for a lock, by the user's OK for a refill.
#include "foundation/uAgentServices.h"
#include "foundation/uSettings.h"
#include "foundation/uShellServices.h"
#include "shell/fChangePassword.h"
#include "shell/fMain.h"
#include "shell/fPreferences.h"
#include "shell/uIntegrationApi.h"
#include "shell/uMainControls.h"
#include "shell/uMainPanes.h"
#include "tests/shell/MainWindowDriver.h"
#include "tests/shell/OpenWindowEvents.h"
#include "tests/shell/PaneTestVault.h"
#include "ui/fDetailBase.h"
#include "ui/fEditBase.h"
#include "ui/uEdit.h"
#include "vault/uCategories.h"
#include "vault/uIdentity.h"
#include "vault/uItemFactory.h"
#include "vault/uItems.h"
#include "vault/uVaultFolder.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <string>

namespace lm {
namespace {

const QString kPassword = QStringLiteral("window password");
const QString kTyped = QStringLiteral(" (typed)");

// How the user opens the editor.
enum class TOpen { Menu, FrameButton };
using test::IsLock;
using test::TEvent;

struct TRow
{
    const char* Title;
    int Kind;
    TOpen Open;
};

const TRow kRows[] = {
    {"Bank of Avalon", TLmLogin::ClassKind, TOpen::Menu},
    {"Bank of Avalon", TLmLogin::ClassKind, TOpen::FrameButton},
    {"Alarm code", TLmNote::ClassKind, TOpen::Menu},
    {"Alarm code", TLmNote::ClassKind, TOpen::FrameButton},
    {"Sam Doe", TLmIdentity::ClassKind, TOpen::Menu},
    {"Sam Doe", TLmIdentity::ClassKind, TOpen::FrameButton},
    {"Router key", TLmPassword::ClassKind, TOpen::Menu},
    {"Router key", TLmPassword::ClassKind, TOpen::FrameButton},
    {"Gym card", TLmWalletItem::ClassKind, TOpen::Menu},
    {"Gym card", TLmWalletItem::ClassKind, TOpen::FrameButton},
    {"Savings account", TLmAccountItem::ClassKind, TOpen::Menu},
    {"Savings account", TLmAccountItem::ClassKind, TOpen::FrameButton},
    {"Office suite", TLmSoftwareItem::ClassKind, TOpen::Menu},
    {"Office suite", TLmSoftwareItem::ClassKind, TOpen::FrameButton},
};

const TEvent kEvents[] = {TEvent::IdleLock,         TEvent::AgentLock,   TEvent::OtherVault,
                          TEvent::SecondOtherVault, TEvent::SearchTimer, TEvent::FolderWatch,
                          TEvent::AgentWrite};

// The auto-lock watcher as the window installs it: the test says when the user was idle.
class TIdleServices : public TNullShellIntegration
{
  public:
    void SetAutoLockHandler(std::function<void()> handler) override { Idle = std::move(handler); }
    std::function<void()> Idle;

    QStringList ImportFilters() override { return {QStringLiteral("Lockmere Interchange (*.lmif)")}; }
    std::unique_ptr<ILmImportSource> OpenImport(QWidget*, const QString& file, int) override
    {
        return std::make_unique<test::TInterchangeSource>(file);
    }
};

class OpenWindowTable : public ::testing::TestWithParam<std::tuple<int, TEvent>>,
                        protected test::TOpenWindowWorld
{
  protected:
    void TearDown() override { CloseMainWindow(); }

    void SetUp() override
    {
        auto services = std::make_unique<TIdleServices>();
        m_services = services.get();
        const auto make = [this] {
            ASSERT_TRUE(test::MakePaneVault(m_folder, kPassword));
            AddItems();
        };
        ASSERT_TRUE(OpenMainWindow(m_extension, make, std::move(services), kPassword));
        m_main->ShowPanels(false);
    }

    void AddItems()
    {
        TKeychain vault;
        vault.SetLockSound(nullptr);
        vault.SetAgentLink(nullptr);
        vault.Open(m_folder);
        ASSERT_TRUE(vault.Unlock(NewSecureStringW(kPassword)));
        for (const TRow& row : kRows) {
            if (row.Kind == TLmLogin::ClassKind ||
                vault.FindOverviewByTitle(QString::fromLatin1(row.Title), m_seen))
                continue;
            TLmItemFactory item(&vault, {}, {}, QString::fromLatin1(row.Title), row.Kind);
            ASSERT_NE(item.Item(), nullptr) << row.Title;
            ASSERT_TRUE(item.Commit()) << row.Title;
        }
        vault.Lock(lcVault);
    }

    // The All list, the row selected with a click, its frame shown.
    void SelectItem(const QString& title)
    {
        m_main->Panes()->RebuildCategoryList(false);
        m_main->Panes()->SelectCategory(m_main->Categories().GetAll());
        m_main->Panes()->RefreshCurrent();
        ASSERT_TRUE(test::ClickRow(m_main->lvItems, title)) << title.toStdString();
        ASSERT_EQ(test::SelectedTitle(*m_main), title);
    }

    void Open(TOpen open)
    {
        if (open == TOpen::Menu) {
            m_main->Panes()->UpdateItemsPopup();
            auto* edit = m_main->findChild<QAction*>(QStringLiteral("mnuEdit"));
            ASSERT_NE(edit, nullptr);
            edit->trigger();
            return;
        }
        TFrmDetailBase* frame = nullptr;
        for (TFrmDetailBase* each : m_main->findChildren<TFrmDetailBase*>())
            if (each->isVisible())
                frame = each;
        ASSERT_NE(frame, nullptr);
        auto* button = frame->findChild<QToolButton*>(QStringLiteral("btnEdit"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void Fire(TEvent event) { Events().Fire(event); }
    bool Settled(TEvent event) { return Events().Settled(event); }
    test::TOpenWindowEvents Events() { return {*m_main, m_services->Idle, m_folder, m_other, kPassword}; }

    // Types into the editor's title when it shows, lets the event arrive, and presses OK once
    // the event is through when the editor is still open. What the editor showed.
    QString RunCell(const TRow& row, TEvent event, bool type = true)
    {
        QPointer<TFrmEditBase> editor;
        QString shown;
        bool fired = false;
        bool done = false;
        QElapsedTimer since;
        QTimer tick;
        tick.callOnTimeout([&] {
            if (done)
                return;
            if (!fired) {
                auto* form = qobject_cast<TFrmEditBase*>(QApplication::activeModalWidget());
                if (!form)
                    return;
                editor = form;
                shown = form->edtTitle->ReadText();
                form->edtTitle->setFocus();
                form->edtTitle->end(false);
                if (type)
                    QTest::keyClicks(form->edtTitle, kTyped);
                fired = true;
                since.start();
                Fire(event);
                return;
            }
            if (!editor || !editor->isVisible()) {
                done = true;
                return;
            }
            if (Settled(event) && since.elapsed() > 300) {
                done = true;
                editor->btnOK->click();
            }
        });
        tick.start(20);
        Open(row.Open);
        EXPECT_TRUE(test::WaitUntil([&] { return done; }, 20000));
        tick.stop();
        EXPECT_TRUE(!editor || !editor->isVisible());
        return shown;
    }

    bool FolderHas(const QString& folder, const QString& title)
    {
        return test::FolderHasTitle(folder, kPassword, title);
    }

    QString m_extension = QStringLiteral(".lmvault");
    TLmOverview m_seen;
    TIdleServices* m_services = nullptr;
};

using OpenEditor = OpenWindowTable;

TEST_P(OpenEditor, TheProgramLivesAndKeepsWhatWasTyped)
{
    const auto [index, event] = GetParam();
    const TRow& row = kRows[index];
    const QString title = QString::fromLatin1(row.Title);
    SelectItem(title);
    EXPECT_EQ(RunCell(row, event), title);
    const QString typed = title + kTyped;
    if (IsLock(event)) {
        EXPECT_TRUE(m_main->Vault().IsLocked());
        EXPECT_EQ(m_main->Panes()->ShownItem(), nullptr);
        // The editors went with the lock; the next unlock shows the saved title.
        QApplication::processEvents();
        EXPECT_TRUE(m_main->findChildren<TFrmEditBase*>().isEmpty());
        EXPECT_TRUE(FolderHas(m_folder, typed));
        if (event != TEvent::OtherVault && event != TEvent::SecondOtherVault) {
            ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
            SelectItem(typed);
        }
        return;
    }
    EXPECT_FALSE(m_main->Vault().IsLocked());
    EXPECT_TRUE(FolderHas(m_folder, typed));
    // The list that waited for the editor shows the saved item; a new search selects anew.
    EXPECT_TRUE(test::ListedTitles(*m_main).contains(typed));
    if (event != TEvent::SearchTimer) {
        EXPECT_EQ(test::SelectedTitle(*m_main), typed);
    }
}

std::string CellName(const ::testing::TestParamInfo<std::tuple<int, TEvent>>& info)
{
    const TRow& row = kRows[std::get<0>(info.param)];
    std::string name = std::string(ItemClassOfKind(row.Kind)->Name) +
                       (row.Open == TOpen::Menu ? "FromMenu_" : "FromFrame_") +
                       test::EventName(std::get<1>(info.param));
    std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; });
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, OpenEditor,
                         ::testing::Combine(::testing::Range(0, int(std::size(kRows))),
                                            ::testing::ValuesIn(kEvents)),
                         CellName);

// Every file of the folder with its inode, modification time in nanoseconds and size: a file
// written anew, in place or renamed over, differs.
QMap<QString, std::tuple<quint64, qint64, qint64>> FolderFiles(const QString& folder)
{
    QMap<QString, std::tuple<quint64, qint64, qint64>> files;
    QDirIterator each(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (each.hasNext()) {
        const QString path = each.next();
        struct stat status = {};
        if (::stat(QFile::encodeName(path).constData(), &status) == 0)
            files.insert(path, {quint64(status.st_ino),
                                qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                                qint64(status.st_size)});
    }
    return files;
}

// An editor the user opened and left as it was, over a vault of either format (the int of the
// parameter: 0 the older folder, 1 the lmvault): the lock that ends it writes nothing.
class UnchangedEditor : public OpenWindowTable
{
  protected:
    UnchangedEditor() { m_extension = VaultFolderExtension(std::get<0>(GetParam()) ? LmVaultFormatKind : 0); }
};

TEST_P(UnchangedEditor, ALockWritesNothing)
{
    const TEvent event = std::get<1>(GetParam());
    for (const TRow& row : kRows) {
        if (row.Open != TOpen::Menu)
            continue;
        SCOPED_TRACE(row.Title);
        const QString title = QString::fromLatin1(row.Title);
        SelectItem(title);
        const auto before = FolderFiles(m_folder);
        // Time enough that a rewrite would show in the files' times.
        QTest::qWait(20);
        EXPECT_EQ(RunCell(row, event, false), title);
        ASSERT_TRUE(m_main->Vault().IsLocked());
        EXPECT_EQ(FolderFiles(m_folder), before);
        EXPECT_TRUE(FolderHas(m_folder, title));
        ASSERT_TRUE(m_main->Vault().Unlock(NewSecureStringW(kPassword)));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, UnchangedEditor,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::Values(TEvent::IdleLock, TEvent::AgentLock)),
                         [](const ::testing::TestParamInfo<std::tuple<int, TEvent>>& info) {
                             return std::string(std::get<0>(info.param) ? "LmVault_" : "TervaKeychain_") +
                                    (std::get<1>(info.param) == TEvent::IdleLock ? "IdleLock" : "AgentLock");
                         });

// The main window's own questions and dialogs, against the events that lock the vault: each
// ends, so that nothing of the vault stays on the locked window, and the command that asked
// says what happened.
enum class TDialog { ImportQuestion, Preferences, PasswordChange };

const TDialog kDialogs[] = {TDialog::ImportQuestion, TDialog::Preferences, TDialog::PasswordChange};
const TEvent kLocks[] = {TEvent::IdleLock, TEvent::AgentLock, TEvent::OtherVault, TEvent::SecondOtherVault};

class OpenDialog : public OpenWindowTable
{
  protected:
    QString WriteInterchange()
    {
        const QString file = m_dir.filePath(QStringLiteral("two.lmif"));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        for (const auto& [uuid, title] : {std::pair{"B", "Imported one"}, {"C", "Imported two"}})
            out.write(QByteArray(R"({"uuid":")") + QByteArray(uuid).repeated(32) +
                      R"(","typeName":"webforms.WebForm","title":")" + title +
                      R"(","location":"https://import.example/","createdAt":1262304000,)"
                      R"("updatedAt":1262304000,"secureContents":{"fields":[]}})"
                      "\n***5642bee8-a5ff-11dc-8314-0800200c9a66***\n");
        return file;
    }

    // The user's steps on the way to the row's dialog: the import's file chosen, the password
    // change opened from the Preferences once. True when the modal window was one of them.
    static bool StepTowards(TDialog dialog, QWidget* modal, const QString& file)
    {
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(file);
            QTest::keyClick(name, Qt::Key_Return);
            return true;
        }
        if (dialog != TDialog::PasswordChange || !qobject_cast<TFrmPreferences*>(modal) ||
            modal->property("asked").toBool())
            return false;
        modal->setProperty("asked", true);
        QTimer::singleShot(0, modal->findChild<QPushButton*>(QStringLiteral("btnChangeMasterPassword")),
                           &QPushButton::click);
        return true;
    }
    static bool IsRow(TDialog dialog, QWidget* modal)
    {
        return (dialog == TDialog::ImportQuestion && modal->objectName() == "MsgImportQuestion") ||
               (dialog == TDialog::Preferences && qobject_cast<TFrmPreferences*>(modal)) ||
               (dialog == TDialog::PasswordChange && qobject_cast<TFrmChangePassword*>(modal));
    }
    void OpenRow(TDialog dialog)
    {
        m_main
            ->Action(dialog == TDialog::ImportQuestion ? QStringLiteral("actImport")
                                                       : QStringLiteral("actPreferences"))
            ->trigger();
    }
};

TEST_P(OpenDialog, ALockEndsItAndTheProgramLives)
{
    // Plain names, not a structured binding: the lambdas below take the event.
    const int index = std::get<0>(GetParam());
    const TEvent event = std::get<1>(GetParam());
    const TDialog dialog = kDialogs[index];
    const QString file = WriteInterchange();
    bool fired = false;
    QString lastMessage;
    QTimer tick;
    tick.callOnTimeout([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || StepTowards(dialog, modal, file))
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && fired) {
            lastMessage = box->text();
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            return;
        }
        if (IsRow(dialog, modal) && !fired) {
            fired = true;
            Fire(event);
        }
    });
    tick.start(20);
    OpenRow(dialog);
    tick.stop();
    EXPECT_TRUE(fired);
    EXPECT_TRUE(m_main->Vault().IsLocked());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (dialog == TDialog::ImportQuestion) {
        EXPECT_EQ(
            lastMessage,
            QStringLiteral("The vault was locked, so the import stopped. You have imported 0 new item(s)."));
    }
    // Nothing was imported behind the user's back.
    EXPECT_FALSE(FolderHas(m_folder, QStringLiteral("Imported one")));
}

std::string DialogCellName(const ::testing::TestParamInfo<std::tuple<int, TEvent>>& info)
{
    static const char* const dialogs[] = {"ImportQuestion", "Preferences", "PasswordChange"};
    return std::string(dialogs[std::get<0>(info.param)]) + "_" + test::EventName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Table, OpenDialog,
                         ::testing::Combine(::testing::Range(0, int(std::size(kDialogs))),
                                            ::testing::ValuesIn(kLocks)),
                         DialogCellName);

// The same dialogs against the refills: each waits for the user's answer, which counts, and the
// list shows what another program wrote once the dialog is gone.
const TEvent kRefills[] = {TEvent::SearchTimer, TEvent::FolderWatch, TEvent::AgentWrite};

using RefillDialog = OpenDialog;

TEST_P(RefillDialog, ARefillWaitsForTheUsersAnswer)
{
    const int index = std::get<0>(GetParam());
    const TEvent event = std::get<1>(GetParam());
    const TDialog dialog = kDialogs[index];
    const QString file = WriteInterchange();
    bool fired = false;
    bool answered = false;
    QStringList told;
    QElapsedTimer since;
    QTimer tick;
    tick.callOnTimeout([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || StepTowards(dialog, modal, file))
            return;
        const bool wanted = IsRow(dialog, modal);
        if (wanted && !fired) {
            fired = true;
            since.start();
            Fire(event);
            return;
        }
        // The row's dialog is answered once the refill is through, and only then.
        if (wanted && !answered) {
            if (!Settled(event) || since.elapsed() < 300)
                return;
            answered = true;
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                box->button(QMessageBox::YesToAll)->click();
            else
                static_cast<QDialog*>(modal)->reject();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            told << box->text();
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
        } else if (qobject_cast<TFrmPreferences*>(modal) && answered) {
            static_cast<QDialog*>(modal)->reject();
        }
    });
    tick.start(20);
    OpenRow(dialog);
    tick.stop();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(m_main->Vault().IsLocked());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    const bool imported = dialog == TDialog::ImportQuestion;
    EXPECT_EQ(FolderHas(m_folder, QStringLiteral("Imported one")), imported);
    if (imported) {
        EXPECT_EQ(told, QStringList{QStringLiteral("You have imported 2 new item(s).")});
    }
    if (event != TEvent::SearchTimer) {
        SelectItem(QStringLiteral("Written elsewhere"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefillDialog,
                         ::testing::Combine(::testing::Range(0, int(std::size(kDialogs))),
                                            ::testing::ValuesIn(kRefills)),
                         DialogCellName);

// The secure desktop's login for the locked vault, answered only after the user opened another
// vault meanwhile: the password typed for the first unlocks nothing, and the frame shows the
// vault now open.
class TLoginWhileAnotherOpens : public ILmSecureDesktop
{
  public:
    explicit TLoginWhileAnotherOpens(std::function<void()> meanwhile) : m_meanwhile(std::move(meanwhile)) {}
    ISecureStringW RunSecureDesktopLogin(const QString&) override
    {
        m_meanwhile();
        return NewSecureStringW(kPassword);
    }
    bool HasSecureDesktop() const override { return true; }

  private:
    std::function<void()> m_meanwhile;
};

using SecureDesktopUnlockFrame = OpenWindowTable;

TEST_F(SecureDesktopUnlockFrame, AnswerUnlocksOnlyTheVaultItWasAskedFor)
{
    m_main->Vault().Lock(lcVault);
    TLoginWhileAnotherOpens login([this] {
        Fire(TEvent::OtherVault);
        EXPECT_TRUE(test::WaitUntil([this] { return m_main->Vault().Path() == m_other; }));
    });
    m_main->Login()->SetSecureDesktop(&login);
    m_main->Login()->UnlockOnSecureDesktop();
    m_main->Login()->SetSecureDesktop(nullptr);
    EXPECT_EQ(m_main->Vault().Path(), m_other);
    EXPECT_TRUE(m_main->Vault().IsLocked());
}

} // namespace
} // namespace lm
