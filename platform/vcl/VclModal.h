// The one entry through which every nested event loop of the programs starts: it knows how deep
// the loops are nested and which site runs each, ends them all when the vault locks, and keeps
// the work that may not run inside them until the outermost has returned.
#pragma once

#include "platform/vcl/VclLoopSites.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QDialog;
class QDrag;
class QMenu;
class QPoint;
class QWidget;

namespace lm {

class TVclModal
{
  public:
    // How many loops run now through this entry; 0 in the program's own loop.
    static int Depth();
    static bool Running() { return Depth() > 0; }
    // The sites of the loops that run, the outermost first.
    static std::vector<TLoopSite> ActiveSites();

    // Runs `work` now when no loop runs; otherwise once the outermost loop has returned and the
    // program's own loop has it back. Work of the same context and key waiting already is
    // replaced by this, in its place; work whose context went is dropped with it.
    static void AfterLoops(const QObject* context, const QString& key, std::function<void()> work);
    // Whether work of the context and key waits.
    static bool Waits(const QObject* context, const QString& key);

    // Ends every loop that runs, innermost first: its window closes and the call that started it
    // answers as a Cancel would; so does every loop started before the outermost ended one has
    // returned.
    static void EndAll();

    // Told of each loop as it starts (entering true) and as it returns; tests drive the windows
    // from it. One at a time; empty to stop.
    static void SetObserver(std::function<void(TLoopSite, bool entering)> observer);

    // Runs `run` as a loop of the site; `end` ends it when the vault locks (may be empty). True
    // when it returned by itself, false when EndAll ended it.
    static bool Run(TLoopSite site, const std::function<void()>& run, std::function<void()> end);
};

// QDialog::exec (message boxes, file and input dialogs included); an ended dialog gives 0.
int ModalExec(TLoopSite site, QDialog& dialog);
// The message box statics: Cancel when the lock ended it.
QMessageBox::StandardButton ModalMessage(TLoopSite site, QWidget* parent, QMessageBox::Icon icon,
                                         const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// The file dialog statics: empty when the user or a lock cancelled.
QString ModalOpenFileName(TLoopSite site, QWidget* parent, const QString& caption, const QString& folder = {},
                          const QString& filter = {});
QStringList ModalOpenFileNames(TLoopSite site, QWidget* parent, const QString& caption,
                               const QString& folder = {}, const QString& filter = {});
QString ModalSaveFileName(TLoopSite site, QWidget* parent, const QString& caption, const QString& folder = {},
                          const QString& filter = {});
QString ModalExistingDirectory(TLoopSite site, QWidget* parent, const QString& caption,
                               const QString& folder = {});
// QInputDialog::getText.
QString ModalText(TLoopSite site, QWidget* parent, const QString& title, const QString& label,
                  QLineEdit::EchoMode mode, const QString& text, bool* ok);
// QMenu::exec; null when nothing was chosen or a lock closed it.
QAction* ModalMenu(TLoopSite site, QMenu& menu, const QPoint& at);
// QDrag::exec.
Qt::DropAction ModalDrag(TLoopSite site, QDrag& drag, Qt::DropActions actions, Qt::DropAction defaultAction);
// QEventLoop::exec of a wait for work; a lock does not end it.
int ModalLoop(TLoopSite site, QEventLoop& loop);
// One pass of the pending events, counted as a loop of the site while it runs.
void ModalProcessEvents(TLoopSite site, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
// The program's own loop (not nested); what waited runs in it.
int RunApplicationLoop();

} // namespace lm
