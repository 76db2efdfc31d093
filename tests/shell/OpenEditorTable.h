// The tables of the main window's own loops over a real vault folder: every item editor, opened
// as the user opens it, and the window's own questions and dialogs, each cell an event that
// arrives meanwhile. In each cell the program lives, what was typed is saved, and the window
// ends as a user would expect: at once for a lock, by the user's answer for a refill.
#pragma once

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

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>

namespace lm::test {

inline const QString kPassword = QStringLiteral("window password");
inline const QString kTyped = QStringLiteral(" (typed)");

// How the user opens the editor.
enum class TOpen { Menu, FrameButton };

struct TRow
{
    const char* Title;
    int Kind;
    TOpen Open;
};

inline const TRow kRows[] = {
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

// The auto-lock watcher's handler as the window installs it: the test says when the user was
// idle. Over the null services, or over the installed ones, whose watcher hears the session.
struct TIdleHook
{
    std::function<void()> Idle;
};

template <class TBase> class TIdleServices : public TBase, public TIdleHook
{
  public:
    using TBase::TBase;
    void SetAutoLockHandler(std::function<void()> handler) override
    {
        Idle = handler;
        TBase::SetAutoLockHandler(std::move(handler));
    }

    QStringList ImportFilters() override { return {QStringLiteral("Lockmere Interchange (*.lmif)")}; }
    std::unique_ptr<ILmImportSource> OpenImport(QWidget*, const QString& file, int) override
    {
        return std::make_unique<TInterchangeSource>(file);
    }
};

class OpenWindowTable : public ::testing::TestWithParam<std::tuple<int, TEvent>>, protected TOpenWindowWorld
{
  protected:
    void TearDown() override { CloseMainWindow(); }

    void SetUp() override
    {
        std::unique_ptr<IShellIntegration> services = MakeServices();
        const auto make = [this] {
            ASSERT_TRUE(MakePaneVault(m_folder, kPassword));
            AddItems();
        };
        ASSERT_TRUE(OpenMainWindow(m_extension, make, std::move(services), kPassword));
        m_main->ShowPanels(false);
    }
    virtual std::unique_ptr<IShellIntegration> MakeServices()
    {
        auto services = std::make_unique<TIdleServices<TNullShellIntegration>>();
        m_services = services.get();
        return services;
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
        ASSERT_TRUE(ClickRow(m_main->lvItems, title)) << title.toStdString();
        ASSERT_EQ(SelectedTitle(*m_main), title);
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
    TOpenWindowEvents Events()
    {
        TOpenWindowEvents events{*m_main, m_services->Idle, m_folder, m_other, kPassword};
        events.SessionLock = m_sessionLock;
        return events;
    }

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
        EXPECT_TRUE(WaitUntil([&] { return done; }, 20000));
        tick.stop();
        EXPECT_TRUE(!editor || !editor->isVisible());
        return shown;
    }

    bool FolderHas(const QString& folder, const QString& title)
    {
        return FolderHasTitle(folder, kPassword, title);
    }

    // The editor's cell: the program lives, the typed title is saved, and the editor ended as
    // the user expects.
    void CheckEditorCell(int index, TEvent event);

    QString m_extension = QStringLiteral(".lmvault");
    TLmOverview m_seen;
    TIdleHook* m_services = nullptr;
    // logind locking the session, where the cell's world has one.
    std::function<void()> m_sessionLock;
};

inline void OpenWindowTable::CheckEditorCell(int index, TEvent event)
{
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
    EXPECT_TRUE(ListedTitles(*m_main).contains(typed));
    // A link that came meanwhile was served once the editor ended, from the program's own loop.
    if (event == TEvent::ItemLink) {
        const QString linked = Events().FirstLoginTitle();
        EXPECT_TRUE(WaitUntil([&] { return SelectedTitle(*m_main) == linked; }, 2000))
            << "awaited the link's item, selected: " << SelectedTitle(*m_main).toStdString();
    } else if (event != TEvent::SearchTimer) {
        EXPECT_EQ(SelectedTitle(*m_main), typed);
    }
}

inline std::string CellName(const ::testing::TestParamInfo<std::tuple<int, TEvent>>& info)
{
    const TRow& row = kRows[std::get<0>(info.param)];
    std::string name = std::string(ItemClassOfKind(row.Kind)->Name) +
                       (row.Open == TOpen::Menu ? "FromMenu_" : "FromFrame_") +
                       EventName(std::get<1>(info.param));
    std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; });
    return name;
}

// The main window's own questions and dialogs, against the events that lock the vault: each
// ends, so that nothing of the vault stays on the locked window, and the command that asked
// says what happened.
enum class TDialog { ImportQuestion, Preferences, PasswordChange };

inline const TDialog kDialogs[] = {TDialog::ImportQuestion, TDialog::Preferences, TDialog::PasswordChange};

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

    // The dialog's cell for a lock: it ended, nothing was imported, the import said why.
    void CheckLockedDialog(int index, TEvent event);
    // The dialog's cell for what waits for the user (a refill, a lock held off): the user's
    // answer counts, and the list shows what another program wrote once the dialog is gone.
    void CheckAnsweredDialog(int index, TEvent event);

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
    // Opens the row's dialog and, every 20 ms until its road has ended, hands `step` each modal
    // window that is not one of the user's steps towards it.
    template <class Step> void DriveRow(TDialog dialog, Step step)
    {
        const QString file = WriteInterchange();
        QTimer tick;
        tick.callOnTimeout([&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && !StepTowards(dialog, modal, file))
                step(modal);
        });
        tick.start(20);
        OpenRow(dialog);
        tick.stop();
    }
};

inline void OpenDialog::CheckLockedDialog(int index, TEvent event)
{
    const TDialog dialog = kDialogs[index];
    bool fired = false;
    QString lastMessage;
    QElapsedTimer since;
    DriveRow(dialog, [&](QWidget* modal) {
        // A lock that never came leaves the dialog to the user, who gives up on it.
        if (fired && since.elapsed() > 20000) {
            ADD_FAILURE() << "left open: " << modal->metaObject()->className();
            if (auto* open = qobject_cast<QDialog*>(modal))
                open->reject();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && fired) {
            lastMessage = box->text();
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            return;
        }
        if (IsRow(dialog, modal) && !fired) {
            fired = true;
            since.start();
            Fire(event);
        }
    });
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

inline void OpenDialog::CheckAnsweredDialog(int index, TEvent event)
{
    const TDialog dialog = kDialogs[index];
    bool fired = false;
    bool answered = false;
    QStringList told;
    QElapsedTimer since;
    DriveRow(dialog, [&](QWidget* modal) {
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
    ASSERT_TRUE(answered);
    EXPECT_FALSE(m_main->Vault().IsLocked());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    const bool imported = dialog == TDialog::ImportQuestion;
    EXPECT_EQ(FolderHas(m_folder, QStringLiteral("Imported one")), imported);
    if (imported) {
        EXPECT_EQ(told, QStringList{QStringLiteral("You have imported 2 new item(s).")});
    }
    if (event == TEvent::FolderWatch || event == TEvent::AgentWrite) {
        SelectItem(QStringLiteral("Written elsewhere"));
    }
    // A link served once the dialog is gone, from the program's own loop, shows its item; the
    // import's end lists the logins anew.
    if (event == TEvent::ItemLink) {
        const QString linked = Events().FirstLoginTitle();
        if (imported) {
            EXPECT_TRUE(WaitUntil([&] { return ListedTitles(*m_main).contains(linked); }, 2000));
        } else {
            EXPECT_TRUE(WaitUntil([&] { return SelectedTitle(*m_main) == linked; }, 2000))
                << "awaited the link's item, selected: " << SelectedTitle(*m_main).toStdString();
        }
    }
}

inline std::string DialogCellName(const ::testing::TestParamInfo<std::tuple<int, TEvent>>& info)
{
    static const char* const dialogs[] = {"ImportQuestion", "Preferences", "PasswordChange"};
    return std::string(dialogs[std::get<0>(info.param)]) + "_" + EventName(std::get<1>(info.param));
}

} // namespace lm::test
