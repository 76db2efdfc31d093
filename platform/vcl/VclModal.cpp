/*
 * Each nested event loop runs under a frame on a stack. The dialog, menu and drag helpers hand
 * TVclModal::Run one callback that executes the window and one that ends it, and turn an ended run
 * into the answer of a cancel. EndAll marks the frames ended from the innermost outwards, and Run
 * reads the mark once its callback returns. Work given to AfterLoops under a loop is queued, and
 * removing the last frame posts a timer that runs the queue. Stack, queue, observer and flag are
 * statics without a lock, so the calls belong on one thread.
 */
#include "platform/vcl/VclModal.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <array>
#include <utility>

namespace lm {

namespace {

struct TSiteInfo
{
    TLoopSite Site;
    const char* Name;
    unsigned Programs;
};

// LoopSiteName and LoopSitePrograms index this table by the site's numeric value without a range
// check, so entry n must describe the site whose value is n.
constexpr TSiteInfo kSites[] = {
#define LM_LOOP_SITE_INFO(id, name, programs) {TLoopSite::id, name, programs},
    LM_LOOP_SITES(LM_LOOP_SITE_INFO)
#undef LM_LOOP_SITE_INFO
};

constexpr auto kSiteList = [] {
    std::array<TLoopSite, std::size(kSites)> list{};
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i] = kSites[i].Site;
    return list;
}();

// Lives in the stack frame of Run; Frames() holds only its address, which is valid until TPop
// takes it out.
struct TFrame
{
    TLoopSite Site;
    std::function<void()> End;
    bool Ended = false;
};

struct TWaiting
{
    // Compared by address only, to find waiting work; whether the object still exists is read from
    // Alive.
    const QObject* Context;
    QPointer<QObject> Alive;
    QString Key;
    std::function<void()> Work;
};

std::vector<TFrame*>& Frames()
{
    static std::vector<TFrame*> frames;
    return frames;
}

std::vector<TWaiting>& Waiting()
{
    static std::vector<TWaiting> waiting;
    return waiting;
}

std::function<void(TLoopSite, bool)>& Observer()
{
    static std::function<void(TLoopSite, bool)> observer;
    return observer;
}

// True from posting the timer until RunWaiting starts, so loops that end in quick succession share
// one timer.
bool g_flushPosted = false;

void RunWaiting()
{
    g_flushPosted = false;
    // A new loop may have started before the timer fired. The queue is then left alone, and the
    // end of that loop posts it again.
    if (TVclModal::Running())
        return;
    // Emptied before anything runs: work that starts a loop and queues more adds to a fresh
    // vector, not to the one being walked.
    std::vector<TWaiting> batch = std::exchange(Waiting(), {});
    // Tested just before each call, since earlier work can delete the context of later work. A
    // null context counts as gone.
    for (TWaiting& each : batch)
        if (each.Alive)
            each.Work();
}

void PostWaiting()
{
    if (g_flushPosted || Waiting().empty() || !QCoreApplication::instance())
        return;
    g_flushPosted = true;
    // Run from the program's own loop, once the command that ran the loop has returned too.
    QTimer::singleShot(0, QCoreApplication::instance(), &RunWaiting);
}

// A dialog the lock ends: closed as its close box does, and ended when it refuses.
std::function<void()> EndDialog(QDialog& dialog)
{
    return [open = QPointer<QDialog>(&dialog)] {
        if (open)
            open->close();
        // close() may have destroyed the dialog, so the pointer is tested again before done().
        if (open && open->isVisible())
            open->done(QDialog::Rejected);
    };
}

QFileDialog& Prepare(QFileDialog& dialog, const QString& folder)
{
    // A path that names a file opens its folder with the file's name filled in.
    const QFileInfo info(folder);
    // For "/home/u/a.txt" this opens "/home/u" with "a.txt" filled in. A path where nothing exists
    // yet is treated as a file too, as a save needs.
    if (!folder.isEmpty() && !info.isDir() && !info.fileName().isEmpty()) {
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    return dialog;
}

QStringList RunFileDialog(TLoopSite site, QFileDialog& dialog)
{
    return ModalExec(site, dialog) == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

} // namespace

const char* LoopSiteName(TLoopSite site)
{
    return kSites[std::size_t(site)].Name;
}

unsigned LoopSitePrograms(TLoopSite site)
{
    return kSites[std::size_t(site)].Programs;
}

std::span<const TLoopSite> AllLoopSites()
{
    return kSiteList;
}

int TVclModal::Depth()
{
    return int(Frames().size());
}

std::vector<TLoopSite> TVclModal::ActiveSites()
{
    std::vector<TLoopSite> sites;
    for (const TFrame* frame : Frames())
        sites.push_back(frame->Site);
    return sites;
}

void TVclModal::AfterLoops(const QObject* context, const QString& key, std::function<void()> work)
{
    // Once the last loop has returned, new work runs at once, ahead of older work still waiting
    // for its timer.
    if (!Running()) {
        work();
        return;
    }
    std::vector<TWaiting>& waiting = Waiting();
    const auto same = std::find_if(waiting.begin(), waiting.end(), [&](const TWaiting& each) {
        return each.Context == context && each.Key == key;
    });
    if (same != waiting.end()) {
        same->Work = std::move(work);
        return;
    }
    waiting.push_back({context, QPointer<QObject>(const_cast<QObject*>(context)), key, std::move(work)});
}

bool TVclModal::Waits(const QObject* context, const QString& key)
{
    return std::any_of(Waiting().begin(), Waiting().end(),
                       [&](const TWaiting& each) { return each.Context == context && each.Key == key; });
}

void TVclModal::EndAll()
{
    // Copied: ending a loop may start or end others.
    const std::vector<TFrame*> frames = Frames();
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        // The live stack is searched before the frame is read: a frame in the copy may have
        // returned meanwhile, and its address would then be dangling. Frames already ended are
        // skipped, so End is called once.
        if (std::find(Frames().begin(), Frames().end(), *it) == Frames().end() || (*it)->Ended)
            continue;
        (*it)->Ended = true;
        // Ended is set first, so a window asked for by a close handler finds an ended frame in Run
        // and is not shown.
        if ((*it)->End)
            (*it)->End();
    }
}

void TVclModal::SetObserver(std::function<void(TLoopSite, bool)> observer)
{
    Observer() = std::move(observer);
}

// `pop` removes the frame on every way out, an exception from `run` included. The observer's
// entering call comes with the frame counted in Depth(), its leaving call with the frame already
// gone. A run that is refused still makes both calls.
bool TVclModal::Run(TLoopSite site, const std::function<void()>& run, std::function<void()> end)
{
    TFrame frame{site, std::move(end)};
    struct TPop
    {
        TFrame* Frame;
        ~TPop()
        {
            std::vector<TFrame*>& frames = Frames();
            frames.erase(std::remove(frames.begin(), frames.end(), Frame), frames.end());
            if (Observer())
                Observer()(Frame->Site, false);
            // With loop B inside loop A, the end of B leaves one frame and posts nothing; the end
            // of A leaves none and posts the queue.
            if (frames.empty())
                PostWaiting();
        }
    } pop{&frame};
    // A window asked for under a loop that a lock ended (a command's next question, on its way out)
    // is answered Cancel without showing.
    frame.Ended =
        std::any_of(Frames().begin(), Frames().end(), [](const TFrame* each) { return each->Ended; });
    Frames().push_back(&frame);
    if (Observer())
        Observer()(site, true);
    // When `run` is skipped, results captured by the caller keep their initial values, and the
    // false returned tells it to disregard them.
    if (!frame.Ended)
        run();
    return !frame.Ended;
}

int ModalExec(TLoopSite site, QDialog& dialog)
{
    int result = QDialog::Rejected;
    // The ended flag outranks the dialog's own result: one accepted while the lock ends it still
    // answers Rejected.
    if (!TVclModal::Run(
            site, [&] { result = dialog.exec(); }, EndDialog(dialog)))
        return QDialog::Rejected;
    return result;
}

QMessageBox::StandardButton ModalMessage(TLoopSite site, QWidget* parent, QMessageBox::Icon icon,
                                         const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    int result = -1;
    // Run must come first in the condition, because it fills `result` before the comparison with
    // -1, which stands for no answer.
    if (!TVclModal::Run(
            site, [&] { result = box.exec(); }, EndDialog(box)) ||
        result == -1)
        return QMessageBox::Cancel;
    // Cancel can come back even from a box that offers only Ok, so callers should test for the
    // button they want.
    return box.clickedButton() ? box.standardButton(box.clickedButton()) : QMessageBox::Cancel;
}

QString ModalOpenFileName(TLoopSite site, QWidget* parent, const QString& caption, const QString& folder,
                          const QString& filter)
{
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // value(0) gives an empty string for the empty list of a cancelled dialog, where at(0) would
    // be out of range.
    return RunFileDialog(site, Prepare(dialog, folder)).value(0);
}

QStringList ModalOpenFileNames(TLoopSite site, QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter)
{
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    return RunFileDialog(site, Prepare(dialog, folder));
}

QString ModalSaveFileName(TLoopSite site, QWidget* parent, const QString& caption, const QString& folder,
                          const QString& filter)
{
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    return RunFileDialog(site, Prepare(dialog, folder)).value(0);
}

QString ModalExistingDirectory(TLoopSite site, QWidget* parent, const QString& caption, const QString& folder)
{
    QFileDialog dialog(parent, caption, folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Prepare is left out here: for a folder that doesn't exist it would open the parent and fill
    // in the last part as a file name.
    return RunFileDialog(site, dialog).value(0);
}

QString ModalText(TLoopSite site, QWidget* parent, const QString& title, const QString& label,
                  QLineEdit::EchoMode mode, const QString& text, bool* ok)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(mode);
    dialog.setTextValue(text);
    const bool accepted = ModalExec(site, dialog) == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    // An accepted empty text and a cancel both give an empty string; only `ok` tells them apart.
    return accepted ? dialog.textValue() : QString();
}

QAction* ModalMenu(TLoopSite site, QMenu& menu, const QPoint& at)
{
    QAction* chosen = nullptr;
    const bool returned = TVclModal::Run(
        site, [&] { chosen = menu.exec(at); },
        [open = QPointer<QMenu>(&menu)] {
            if (open)
                open->close();
        });
    return returned ? chosen : nullptr;
}

Qt::DropAction ModalDrag(TLoopSite site, QDrag& drag, Qt::DropActions actions, Qt::DropAction defaultAction)
{
    Qt::DropAction result = Qt::IgnoreAction;
    const bool returned = TVclModal::Run(
        site, [&] { result = drag.exec(actions, defaultAction); }, [] { QDrag::cancel(); });
    return returned ? result : Qt::IgnoreAction;
}

int ModalLoop(TLoopSite site, QEventLoop& loop)
{
    // A loop that waits for work ends with the work: its caller joins the worker afterwards.
    int result = 0;
    // With an empty end, EndAll marks the frame but the loop runs on and its own result is
    // returned. Until then, windows asked for under it are refused.
    TVclModal::Run(site, [&] { result = loop.exec(); }, {});
    return result;
}

void ModalProcessEvents(TLoopSite site, QEventLoop::ProcessEventsFlags flags)
{
    TVclModal::Run(site, [flags] { QCoreApplication::processEvents(flags); }, {});
}

int RunApplicationLoop()
{
    // Not started through Run, so Depth() stays 0 here and queued work is free to run.
    return QCoreApplication::exec();
}

} // namespace lm
