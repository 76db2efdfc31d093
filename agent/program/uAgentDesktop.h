// The agent window's reach into the desktop: the websocket agent's clipboard, copied-notice,
// one-time-code and auto-type seams over the program's own units, and the secure-desktop
// login on the monitor nearest the window a request is about.
#pragma once

#include "agent/server/uLmAgent4.h"
#include "foundation/uSecureString.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QRect>
#include <QString>

#include <functional>

namespace lm {

class IAutoTypeInput;
class TAutoTyper;
class TCopyTOTP;
class TLmClipboard;

// The units behind the seams; tests give fakes.
struct TAgentDesktopUnits
{
    std::function<TLmClipboard&()> clipboard;
    std::function<TCopyTOTP*()> copyTOTP;
    std::function<TAutoTyper&()> typer;
    std::function<IAutoTypeInput&()> input;
    // The copied notice centred on the browser's frame and owned by its window; an empty frame:
    // the primary monitor.
    std::function<void(const QRect& frame, TXWindow owner)> copiedNotice;
    // Around the notice, which runs a nested event loop.
    std::function<void()> beginModal;
    std::function<void()> endModal;
};
// The program's clipboard, one-time-password copy, X11 typer and again-message notice.
TAgentDesktopUnits ProgramDesktopUnits();

// Fills the services' unset clipboard, copied-notice, one-time-code and auto-type seams.
void AddDesktopServices(TAgent4Services& services, const TAgentDesktopUnits& units);

// The current code of an otpauth address or a bare secret, with its own digits, period and
// algorithm; empty when it gives none.
QByteArray OneTimeCodeOf(QByteArrayView uri);

// The secure-desktop login: a monitor number from 1 (0 no preference) and the label.
using TSecureDesktopLauncher =
    std::function<int(int monitor, const QString& label, ISecureStringW& password)>;
using TSecureDesktopLogin =
    std::function<int(quintptr window, const QString& label, ISecureStringW& password)>;
// The launcher on the monitor nearest the window's frame.
TSecureDesktopLogin AgentSecureDesktopLogin(std::function<QRect(TXWindow window)> windowRect,
                                            TSecureDesktopLauncher launcher);
// The save windows' login on the secure desktop, labelled "Unlock to save this Login".
std::function<int(TXWindow owner, ISecureStringW& password)>
SaveSecureDesktopLogin(TSecureDesktopLogin login);
// The screen number (from 1) with the largest part of the frame, else the nearest; 0 without
// a frame or screens.
int MonitorNumberOf(const QRect& frame);

// The error dialog, modal, owned by the window it is about (none when 0) and centred over that
// window's frame on its screen.
void ShowErrorDialogOver(TXWindow owner, const QRect& ownerRect, const QString& text);

} // namespace lm
