#include "platform/vcl/VclForm.h"
#include "platform/vcl/VclModal.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace lm;

namespace {

struct TObserved
{
    TObserved(std::function<void(TLoopSite)> inside)
    {
        TVclModal::SetObserver([this, inside = std::move(inside)](TLoopSite site, bool entering) {
            if (!entering)
                return;
            entered.push_back(site);
            depths.push_back(TVclModal::Depth());
            // The loop's window is up once its exec runs.
            QTimer::singleShot(0, [inside, site] { inside(site); });
        });
    }
    ~TObserved() { TVclModal::SetObserver({}); }
    std::vector<TLoopSite> entered;
    std::vector<int> depths;
};

TEST(VclModal, EverySiteHasAUniqueName)
{
    std::set<std::string> names;
    for (const TLoopSite site : AllLoopSites()) {
        const std::string name = LoopSiteName(site);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_NE(LoopSitePrograms(site), 0u) << name;
    }
}

// Nested loops are counted with their sites; work queued inside runs once, coalesced by key,
// after the outermost has returned, and not before the program's own loop has it back.
TEST(VclModal, WorkQueuedInsideRunsOnceAfterTheOutermostLoop)
{
    QObject context;
    std::vector<std::string> ran;
    std::vector<TLoopSite> activeInside;
    QDialog outer;
    QDialog inner;
    TObserved observed([&](TLoopSite site) {
        if (site == TLoopSite::MainAbout) {
            TVclModal::AfterLoops(&context, QStringLiteral("refill"), [&] { ran.push_back("first"); });
            ModalExec(TLoopSite::ErrorDialog, inner);
            EXPECT_TRUE(ran.empty()) << "ran inside the outer loop";
            outer.accept();
            return;
        }
        activeInside = TVclModal::ActiveSites();
        TVclModal::AfterLoops(&context, QStringLiteral("refill"), [&] { ran.push_back("second"); });
        TVclModal::AfterLoops(&context, QStringLiteral("counts"), [&] { ran.push_back("counts"); });
        inner.accept();
    });
    EXPECT_EQ(ModalExec(TLoopSite::MainAbout, outer), QDialog::Accepted);
    EXPECT_EQ(TVclModal::Depth(), 0);
    EXPECT_EQ(activeInside, (std::vector<TLoopSite>{TLoopSite::MainAbout, TLoopSite::ErrorDialog}));
    EXPECT_EQ(observed.depths, (std::vector<int>{1, 2}));
    // The caller that ran the loop goes on first: what waited comes from the program's loop.
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.size() == 2; }, 10000)) << "awaited the queued work";
    QTest::qWait(50);
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "counts"}));
}

TEST(VclModal, WorkRunsAtOnceWhenNoLoopRuns)
{
    QObject context;
    int runs = 0;
    TVclModal::AfterLoops(&context, QStringLiteral("refill"), [&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST(VclModal, WorkOfAContextThatWentIsDropped)
{
    int runs = 0;
    QDialog dialog;
    TObserved observed([&](TLoopSite) {
        {
            QObject gone;
            TVclModal::AfterLoops(&gone, QStringLiteral("refill"), [&] { ++runs; });
        }
        dialog.reject();
    });
    ModalExec(TLoopSite::MainAbout, dialog);
    QTest::qWait(100);
    EXPECT_EQ(runs, 0);
}

// A lock ends every loop at once, innermost first, and each call answers as a Cancel would, also
// where the window refuses to close (a box without a cancel button) or the user had not answered.
TEST(VclModal, EndAllEndsEveryLoopAndEachAnswersCancel)
{
    TVclForm form;
    auto* ok = new QPushButton(QStringLiteral("OK"), &form);
    SetModalResult(ok, mrOk);
    QMenu menu;
    menu.addAction(QStringLiteral("Open"));
    QMessageBox::StandardButton boxAnswer = QMessageBox::NoButton;
    QString file = QStringLiteral("unset");
    QString text = QStringLiteral("unset");
    bool textOk = true;
    QAction* chosen = reinterpret_cast<QAction*>(1);
    TObserved observed([&](TLoopSite site) {
        switch (site) {
        case TLoopSite::MainAbout:
            boxAnswer =
                ModalMessage(TLoopSite::MainWrongPassword, &form, QMessageBox::Warning, QStringLiteral("t"),
                             QStringLiteral("No cancel here"), QMessageBox::Yes | QMessageBox::No);
            break;
        case TLoopSite::MainWrongPassword:
            file = ModalOpenFileName(TLoopSite::ImportFile, &form, QStringLiteral("Open"));
            break;
        case TLoopSite::ImportFile:
            text = ModalText(TLoopSite::DomainsText, &form, QStringLiteral("t"), QStringLiteral("l"),
                             QLineEdit::Normal, QStringLiteral("typed"), &textOk);
            break;
        case TLoopSite::DomainsText:
            chosen = ModalMenu(TLoopSite::PreferencesViewMenu, menu, QPoint(10, 10));
            break;
        case TLoopSite::PreferencesViewMenu:
            EXPECT_EQ(TVclModal::Depth(), 5);
            TVclModal::EndAll();
            break;
        default:
            break;
        }
    });
    form.show();
    EXPECT_EQ(form.ShowModal(TLoopSite::MainAbout), mrCancel);
    EXPECT_EQ(TVclModal::Depth(), 0);
    EXPECT_EQ(boxAnswer, QMessageBox::Cancel);
    EXPECT_TRUE(file.isEmpty());
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(textOk);
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The user's own answers come through unchanged.
// A command that asks again once a lock ended its question (the domain editor's loop over a
// refused name) gets Cancel at once, without the window, until the ended loops have returned.
TEST(VclModal, ALoopStartedUnderAnEndedOneAnswersCancelWithoutShowing)
{
    QDialog outer;
    int asked = 0;
    int again = QDialog::Accepted;
    bool shown = false;
    TObserved observed([&](TLoopSite site) {
        if (site == TLoopSite::MainAbout) {
            TVclModal::EndAll();
            QDialog second;
            QTimer::singleShot(0, &second, [&] {
                shown = second.isVisible();
                second.accept();
            });
            ++asked;
            again = ModalExec(TLoopSite::DomainsText, second);
        }
    });
    EXPECT_EQ(ModalExec(TLoopSite::MainAbout, outer), QDialog::Rejected);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(again, QDialog::Rejected);
    EXPECT_FALSE(shown);
    // Once they have returned, windows show again.
    QDialog later;
    QTimer::singleShot(0, &later, &QDialog::accept);
    TObserved none([](TLoopSite) {});
    EXPECT_EQ(ModalExec(TLoopSite::MainAbout, later), QDialog::Accepted);
}

TEST(VclModal, TheUsersAnswersComeThrough)
{
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    TObserved observed([](TLoopSite) {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::No)->click();
    });
    answer = ModalMessage(TLoopSite::MainAskRestart, nullptr, QMessageBox::Question, QStringLiteral("t"),
                          QStringLiteral("Restart?"), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(answer, QMessageBox::No);
}

} // namespace
