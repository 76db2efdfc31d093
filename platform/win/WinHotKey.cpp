/*
 * Grabs one key on the X root window and reports its presses, raw input and layout changes as
 * signals. THotKeyGrab has an X connection of its own, whose socket notifier calls ReadEvents. A
 * press freezes the keyboard, ReadEvents emits Pressed, and the receiver answers through Finish
 * within that signal; otherwise the key is replayed to the program in front. The idle time and
 * layout queries at the end use a second connection, opened on first use.
 */
#include "platform/win/WinHotKey.h"

#include "platform/win/WinKeyboardLayout.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include <vector>

namespace lm {

namespace {

struct TDisplayCloser
{
    void operator()(Display* display) const
    {
        if (display)
            XCloseDisplay(display);
    }
};
using TDisplay = std::unique_ptr<Display, TDisplayCloser>;

// The access error of a grab another client holds arrives asynchronously; XSync collects it.
int g_grabErrors = 0;
// Xlib's default handler would end the program on an error. While this one is installed, errors
// other than BadAccess are dropped uncounted.
int CountGrabError(Display*, XErrorEvent* event)
{
    if (event->error_code == BadAccess)
        ++g_grabErrors;
    return 0;
}

// The modifier that a key acts as, or 0 when the key is missing or no modifier. The map has eight
// rows of max_keypermod codes: with 4 per row, a code at index 12 is in row 3, giving 1 << 3 = 8,
// which is Mod1Mask.
unsigned MaskOfKeySym(Display* display, KeySym keySym)
{
    const KeyCode code = XKeysymToKeycode(display, keySym);
    XModifierKeymap* map = XGetModifierMapping(display);
    // Unused slots of the map hold code 0, so a missing key must stop here or it would match them.
    if (!map || code == 0) {
        if (map)
            XFreeModifiermap(map);
        return 0;
    }
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (map->modifiermap[modifier * map->max_keypermod + i] == code)
                mask |= 1u << modifier;
    XFreeModifiermap(map);
    return mask;
}

// A failed open is kept as null and not tried again.
TDisplay& SharedDisplay()
{
    static TDisplay display(XOpenDisplay(nullptr));
    return display;
}

} // namespace

struct THotKeyGrab::TState
{
    TDisplay Display;
    // Declared after Display and so destroyed before it, while the socket it watches is still
    // open.
    std::unique_ptr<QSocketNotifier> Notifier;
    KeyCode Code = 0;
    // The masks asked for by Grab, kept so that Ungrab can release exactly those.
    std::vector<unsigned> Masks;
    unsigned AltMask = Mod1Mask;
    unsigned AltGrMask = Mod5Mask;
    // XInput 2's major opcode; 0 without it.
    int InputOpcode = 0;
    bool Frozen = false;
    unsigned long FrozenTime = CurrentTime;
};

THotKeyGrab::THotKeyGrab(QObject* parent) : QObject(parent), m_state(std::make_unique<TState>())
{
    m_state->Display.reset(XOpenDisplay(nullptr));
    Display* display = m_state->Display.get();
    if (!display)
        return;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    int inputEvent = 0, inputError = 0, inputMajor = 2, inputMinor = 2;
    // From 2.1 on raw events come also while another client holds a grab.
    if (XQueryExtension(display, "XInputExtension", &opcode, &inputEvent, &inputError) &&
        XIQueryVersion(display, &inputMajor, &inputMinor) == Success)
        m_state->InputOpcode = opcode;
    m_state->Notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    connect(m_state->Notifier.get(), &QSocketNotifier::activated, this, [this] { ReadEvents(); });
}

THotKeyGrab::~THotKeyGrab()
{
    // A press still unanswered is replayed before the grab goes.
    if (m_state->Frozen)
        Finish(false);
    Ungrab();
}

bool THotKeyGrab::Available(QString* reason) const
{
    if (m_state->Display)
        return true;
    if (reason)
        *reason = QStringLiteral("no X display");
    return false;
}

THotKeyGrab::TResult THotKeyGrab::Grab(unsigned long keySym, bool shift, bool ctrl, bool altGr)
{
    // The earlier grab goes first, even if the new key then turns out not to exist.
    Ungrab();
    Display* display = m_state->Display.get();
    if (!display)
        return NoDisplay;
    const KeyCode code = keySym ? XKeysymToKeycode(display, KeySym(keySym)) : 0;
    if (code == 0)
        return NoKey;
    m_state->AltMask = MaskOfKeySym(display, XK_Alt_L) ? MaskOfKeySym(display, XK_Alt_L) : Mod1Mask;
    const unsigned level3 = MaskOfKeySym(display, XK_ISO_Level3_Shift);
    m_state->AltGrMask = level3 ? level3 : Mod5Mask;
    const unsigned numLock = MaskOfKeySym(display, XK_Num_Lock);
    const unsigned base = (shift ? ShiftMask : 0) | (ctrl ? ControlMask : 0);
    // The key is claimed with and without Alt whatever was asked; Pressed tells the receiver which
    // it was. For ctrl with altGr the forms are Ctrl, Ctrl+Alt and Ctrl+AltGr.
    std::vector<unsigned> forms{base, base | m_state->AltMask};
    if (altGr)
        forms.push_back(base | m_state->AltGrMask);
    const Window root = DefaultRootWindow(display);
    g_grabErrors = 0;
    XErrorHandler previous = XSetErrorHandler(CountGrabError);
    // X matches modifiers exactly, so each form is grabbed under every state of Caps Lock and Num
    // Lock: 3 forms make 12 grabs. Without a Num Lock modifier some masks repeat, which is
    // harmless within one client.
    for (const unsigned form : forms)
        for (const unsigned lock : {0u, unsigned(LockMask), numLock, numLock | LockMask}) {
            m_state->Masks.push_back(form | lock);
            // The synchronous keyboard mode freezes the keyboard at the press, which is what lets
            // Finish replay the key.
            XGrabKey(display, code, form | lock, root, False, GrabModeAsync, GrabModeSync);
        }
    XSync(display, False);
    XSetErrorHandler(previous);
    // Must be set before the Ungrab below, which does nothing while Code is 0.
    m_state->Code = code;
    // Events Xlib read while syncing wait in its queue, not on the socket.
    QMetaObject::invokeMethod(
        this, [this] { ReadEvents(); }, Qt::QueuedConnection);
    // One refused combination gives up all of them, so no partial grab remains.
    if (g_grabErrors > 0) {
        Ungrab();
        return Taken;
    }
    return Grabbed;
}

void THotKeyGrab::Ungrab()
{
    Display* display = m_state->Display.get();
    if (!display || m_state->Code == 0)
        return;
    XErrorHandler previous = XSetErrorHandler(CountGrabError);
    for (const unsigned mask : m_state->Masks)
        XUngrabKey(display, m_state->Code, mask, DefaultRootWindow(display));
    XSync(display, False);
    XSetErrorHandler(previous);
    m_state->Masks.clear();
    m_state->Code = 0;
}

// Does nothing unless a press is open, so ReadEvents can call it after a receiver has already
// answered.
void THotKeyGrab::Finish(bool handled)
{
    Display* display = m_state->Display.get();
    if (!display || !m_state->Frozen)
        return;
    m_state->Frozen = false;
    // A key nobody took goes on to the program in front, past our grab.
    XAllowEvents(display, handled ? AsyncKeyboard : ReplayKeyboard, m_state->FrozenTime);
    // Sent at once, since the keyboard stays frozen until the server gets the request.
    XFlush(display);
}

bool THotKeyGrab::WatchInput(bool on)
{
    Display* display = m_state->Display.get();
    if (!display || m_state->InputOpcode == 0)
        return false;
    // The selection replaces the earlier one, so leaving the bits zero turns the watching off.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawButtonPress);
    }
    XIEventMask mask{.deviceid = XIAllMasterDevices, .mask_len = int(sizeof bits), .mask = bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XFlush(display);
    return true;
}

void THotKeyGrab::ReadEvents()
{
    Display* display = m_state->Display.get();
    // Drains everything: events Xlib has already read into its queue would not wake the socket
    // notifier again.
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == GenericEvent) {
            if (event.xcookie.extension == m_state->InputOpcode && XGetEventData(display, &event.xcookie)) {
                if (event.xcookie.evtype == XI_RawKeyPress || event.xcookie.evtype == XI_RawButtonPress)
                    emit Input();
                XFreeEventData(display, &event.xcookie);
            }
        } else if (event.type == KeyPress && event.xkey.keycode == m_state->Code) {
            // Frozen and FrozenTime track a single press, so one still open is replayed before its
            // time is overwritten.
            if (m_state->Frozen)
                Finish(false);
            m_state->Frozen = true;
            m_state->FrozenTime = event.xkey.time;
            const unsigned state = event.xkey.state;
            THotKeyPress press{.Shift = (state & ShiftMask) != 0,
                               .Ctrl = (state & ControlMask) != 0,
                               .Alt = (state & m_state->AltMask) != 0,
                               .AltGr = (state & m_state->AltGrMask) != 0,
                               .Time = event.xkey.time};
            // Finish(true) has to be called during this signal; a receiver on a queued connection
            // would come after the replay below.
            emit Pressed(press);
            // A receiver that did not answer lets the key go on.
            Finish(false);
        } else if (event.type == MappingNotify) {
            // Refreshes Xlib's cached mapping before receivers look up keys. The grab stays on the
            // old key code until Grab is called again.
            XRefreshKeyboardMapping(&event.xmapping);
            emit LayoutChanged();
        } else if (event.type != KeyRelease) {
            // Xkb events carry a type number assigned at run time and are recognised here by
            // elimination.
            emit LayoutChanged();
        }
    }
}

bool GetIdleTimeMs(unsigned long& idleMs)
{
    Display* display = SharedDisplay().get();
    int event = 0, error = 0;
    if (!display || !XScreenSaverQueryExtension(display, &event, &error))
        return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return false;
    const bool ok = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0;
    // Meaningful only when the function returns true; without the extension the caller's value is
    // left untouched.
    idleMs = info->idle;
    XFree(info);
    return ok;
}

QString KeyboardLayoutNames()
{
    Display* display = SharedDisplay().get();
    if (!display)
        return {};
    // The keymap in force first: a tool that loads one need not record it in the rule names.
    if (const QString loaded = LoadedKeyboardLayout(display); !loaded.isEmpty())
        return loaded;
    // True means the atom is only looked up, not created; if it doesn't exist, no such property
    // was ever set.
    const Atom names = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (names == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), names, 0, 1024, False, XA_STRING, &type,
                           &format, &count, &after, &data) != Success ||
        !data)
        return {};
    // Rules, model, layouts, variants, options, each ended by a NUL.
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(count));
    XFree(data);
    const QList<QByteArray> fields = raw.split('\0');
    // With rules "evdev", model "pc105" and layouts "us,de", field 2 is "us,de": several layouts
    // come back as one comma-separated string.
    return fields.size() > 2 ? QString::fromLatin1(fields.at(2)) : QString();
}

} // namespace lm
