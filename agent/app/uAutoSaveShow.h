// The save road with its windows: runs the decision over a "saveLogin" and shows the unlock,
// save or change-password window it chooses.
#pragma once

#include "agent/app/uAgentLookups.h"
#include "agent/app/uAutoSaveRoad.h"
#include "agent/app/uAutoSaveWrites.h"

#include <QRect>

#include <functional>

class QObject;
class QWidget;

namespace lm {

// What the agent's window gives the save windows; each unset hook is skipped.
struct TSaveDialogHooks
{
    // The master password on the secure desktop (the integration launcher): -1 not usable, 0
    // cancelled, else `password` holds the answer. Unset: the unlock window is used.
    std::function<int(quintptr owner, const QString& title, ISecureStringW& password)> secureDesktopLogin;
    std::function<void()> suspendAutoLock;
    std::function<void()> resumeAutoLock;
    // The vault folder is usable for writing; the main-program link's check when unset.
    std::function<bool(TKeychain& vault)> vaultUsable;
    // The program's components are there; the files' check when unset.
    std::function<bool()> componentsPresent;
    TSaveNotices notices;
    // The save or change-password window just shown (tests and benchmarks watch for it).
    std::function<void(QWidget* window)> onShown;
    // The unlock window, run modally; tests answer it. Its position when it closed with OK.
    std::function<std::optional<QPoint>(const TSave1Args& args)> showSave1;
};

struct TSaveLoginContext
{
    TKeychain* vault = nullptr;
    TSaveLoginRequest request;
    QRect browserRect;
    std::function<void()> beginModal;
    std::function<void()> endModal;
    std::function<void(quintptr window)> forceForeground;
    TSaveDialogHooks hooks;
};

// The window shown (it frees itself on close); nullptr when none.
QWidget* ShowSaveLogin(const TSaveLoginContext& context);
// The window as an object, for the rooms that know no widgets.
QObject* SaveWindowObject(QWidget* window);
// The question after a refused password at a save window's unlock; true for Retry.
bool AskRetryUnlock();

} // namespace lm
