/*
 * Simulates keys and inspects windows over one X connection per process, which Input opens on
 * first use and Dpy hands out. A character becomes a key code through VkKeyScanW, or through
 * MapSpareKey when the layout lacks it, and keybd_event sends that code. The spare key's code and
 * mapped state are kept between calls, so MapSpareKey and RestoreSpareKey belong in pairs. Window
 * queries read properties and walk the window tree, where another program's window can vanish
 * between two requests.
 */
#include "platform/win/WinInput.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <mutex>

// Xlib's macros collide with Qt and our names.
#undef None
#undef Bool
#undef Status

namespace lm {

namespace {

struct TDisplayCloser
{
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct TXFree
{
    void operator()(void* data) const
    {
        if (data)
            XFree(data);
    }
};
template <typename T> using TXPtr = std::unique_ptr<T, TXFree>;

// The connection of this process's key simulation, opened on first use.
struct TInputDisplay
{
    std::unique_ptr<Display, TDisplayCloser> Handle;
    bool HasXTest = false;
    // Chosen by the first successful MapSpareKey and then kept; 0 means none found yet.
    KeyCode SpareKey = 0;
    // True while the spare key carries a character that RestoreSpareKey still has to remove.
    bool SpareMapped = false;
};

// The display is opened in the first call; a failure stays for the life of the process, as
// call_once does not run again. Handle is then null, so test Dpy() before making requests.
TInputDisplay& Input()
{
    static TInputDisplay input;
    static std::once_flag opened;
    std::call_once(opened, [] {
        input.Handle.reset(XOpenDisplay(nullptr));
        if (!input.Handle)
            return;
        int event = 0, error = 0, major = 0, minor = 0;
        input.HasXTest = XTestQueryExtension(input.Handle.get(), &event, &error, &major, &minor);
    });
    return input;
}

Display* Dpy()
{
    return Input().Handle.get();
}

// Characters in Latin-1 have keysyms of the same value; the others the Unicode keysym range.
KeySym KeySymOf(char32_t ch)
{
    if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF))
        return KeySym(ch);
    if (ch == U'\t')
        return XK_Tab;
    if (ch == U'\n' || ch == U'\r')
        return XK_Return;
    // The euro sign U+20AC becomes 0x010020AC.
    return KeySym(0x01000000u | ch);
}

Atom AtomOf(const char* name)
{
    return XInternAtom(Dpy(), name, False);
}

// A window property as bytes (8-bit format) or 32-bit items.
struct TProperty
{
    Atom Type = 0;
    int Format = 0;
    unsigned long Count = 0;
    TXPtr<unsigned char> Data;
};

// Reads at most 4 MiB, as the length counts 32-bit units and 1 << 20 of them are asked for. On
// failure Data stays null, which callers test before using Count.
TProperty ReadProperty(Window window, Atom property, Atom type)
{
    TProperty result;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(Dpy(), window, property, 0, 1 << 20, False, type, &result.Type, &result.Format,
                           &result.Count, &after, &data) == Success)
        result.Data.reset(data);
    return result;
}

std::vector<Window> ReadWindowList(Window window, const char* property)
{
    std::vector<Window> windows;
    TProperty list = ReadProperty(window, AtomOf(property), XA_WINDOW);
    if (list.Data && list.Format == 32) {
        // Xlib delivers 32-bit items as an array of unsigned long, 8 bytes each on 64-bit Linux,
        // so reading them as 32-bit integers would split each id in two.
        const auto* ids = reinterpret_cast<const unsigned long*>(list.Data.get());
        windows.assign(ids, ids + list.Count);
    }
    return windows;
}

std::vector<Window> ChildrenOf(Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(Dpy(), window, &root, &parent, &children, &count)) {
        result.assign(children, children + count);
        if (children)
            XFree(children);
    }
    return result;
}

// Xlib reports a vanished window through its error handler, which by default ends the
// program; the walk must outlive windows that close meanwhile.
class TIgnoreXErrors
{
  public:
    TIgnoreXErrors() : m_previous(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
    // Errors arrive later than the requests that cause them, so XSync collects the outstanding
    // ones while the ignoring handler is still set. Guards nest: an inner one puts back the outer
    // one's handler. XSync needs an open display, so create a guard only after testing Dpy().
    ~TIgnoreXErrors()
    {
        XSync(Dpy(), False);
        XSetErrorHandler(m_previous);
    }
    TIgnoreXErrors(const TIgnoreXErrors&) = delete;
    TIgnoreXErrors& operator=(const TIgnoreXErrors&) = delete;

  private:
    XErrorHandler m_previous;
};

void Flush()
{
    XFlush(Dpy());
}

} // namespace

bool KeyboardInputAvailable(QString* reason)
{
    QString why;
    if (!Dpy())
        why = QStringLiteral("Auto-Type needs an X11 display, and there is none in this session.");
    else if (!Input().HasXTest)
        why = QStringLiteral("Auto-Type needs the XTest extension of the X server, which is missing.");
    if (reason)
        *reason = why;
    return why.isEmpty();
}

// Finds the key that carries the character, then the shift level that gives exactly this symbol.
// If 'A' sits on key 38 with 'a' unshifted, level 1 matches and the answer is 38 | (1 << 8) = 294;
// a character on the AltGr level of key 24 gives 24 | (6 << 8) = 1560. The largest answer is 2047,
// so -1 cannot be a real key.
std::int16_t VkKeyScanW(char32_t ch)
{
    if (!Dpy())
        return -1;
    const KeySym wanted = KeySymOf(ch);
    const KeyCode code = XKeysymToKeycode(Dpy(), wanted);
    if (code == 0)
        return -1;
    // Levels of the first group: plain, Shift, AltGr, AltGr with Shift.
    // clang-format off
    static constexpr std::uint8_t kLevelShifts[] = {0, kScanShift, kScanCtrl | kScanAlt,
                                                    kScanShift | kScanCtrl | kScanAlt};
    // clang-format on
    for (int level = 0; level < 4; ++level)
        if (XkbKeycodeToKeysym(Dpy(), code, 0, level) == wanted)
            return std::int16_t(code | (kLevelShifts[level] << 8));
    return -1;
}

std::uint8_t MapVirtualKey(TVirtualKey key)
{
    if (!Dpy())
        return 0;
    KeySym sym = 0;
    switch (key) {
    case VK_TAB:
        sym = XK_Tab;
        break;
    case VK_RETURN:
        sym = XK_Return;
        break;
    case VK_SHIFT:
        sym = XK_Shift_L;
        break;
    case VK_CONTROL:
        sym = XK_Control_L;
        break;
    case VK_MENU:
        sym = XK_Alt_L;
        break;
    case VK_CAPITAL:
        sym = XK_Caps_Lock;
        break;
    case VK_RMENU:
        sym = XK_ISO_Level3_Shift;
        break;
    }
    // A key missing from the layout comes out as 0, which keybd_event and IsKeyDown ignore.
    return XKeysymToKeycode(Dpy(), sym);
}

void keybd_event(std::uint8_t keyCode, bool keyUp)
{
    if (!Dpy() || !Input().HasXTest || keyCode == 0)
        return;
    XTestFakeKeyEvent(Dpy(), keyCode, keyUp ? False : True, 0);
    // This only pushes the request out; SyncInput is the call that waits until the server has
    // handled it.
    Flush();
}

std::uint8_t MapSpareKey(char32_t ch)
{
    TInputDisplay& input = Input();
    if (!Dpy())
        return 0;
    if (input.SpareKey == 0) {
        int low = 0, high = 0, perCode = 0;
        XDisplayKeycodes(Dpy(), &low, &high);
        TXPtr<KeySym> map(XGetKeyboardMapping(Dpy(), KeyCode(low), high - low + 1, &perCode));
        // The highest free code, away from the keys a keyboard really has.
        for (int code = high; code >= low && map; --code) {
            // The map holds perCode symbols for each key in turn: with low 8 and perCode 7, key 38
            // starts at (38 - 8) * 7 = 210.
            const KeySym* syms = map.get() + (code - low) * perCode;
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                empty = empty && syms[i] == NoSymbol;
            if (empty) {
                input.SpareKey = KeyCode(code);
                break;
            }
        }
    }
    if (input.SpareKey == 0)
        return 0;
    // The character fills both the plain and the Shift level, so a held Shift does not change what
    // the key types.
    KeySym syms[2] = {KeySymOf(ch), KeySymOf(ch)};
    XChangeKeyboardMapping(Dpy(), input.SpareKey, 2, syms, 1);
    XSync(Dpy(), False);
    input.SpareMapped = true;
    return input.SpareKey;
}

// Empties the key again but keeps its code for the next MapSpareKey; a second call in a row has no
// effect.
void RestoreSpareKey()
{
    TInputDisplay& input = Input();
    if (!Dpy() || !input.SpareMapped)
        return;
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(Dpy(), input.SpareKey, 1, &none, 1);
    XSync(Dpy(), False);
    input.SpareMapped = false;
}

bool GetCapsLockState()
{
    if (!Dpy())
        return false;
    XkbStateRec state{};
    XkbGetState(Dpy(), XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
}

void SetCapsLockState(bool on)
{
    if (!Dpy())
        return;
    // The mask names Caps Lock alone, so Num Lock and other locks stay as they are; a value of 0
    // under that mask unlocks it. No key press is simulated.
    XkbLockModifiers(Dpy(), XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(Dpy(), False);
}

// Prefers the UTF-8 title of the window manager hints and falls back to the older WM_NAME, whose
// bytes are read as Latin-1.
QString GetWindowText(TXWindow window)
{
    if (!Dpy() || window == 0)
        return {};
    TIgnoreXErrors guard;
    TProperty name = ReadProperty(window, AtomOf("_NET_WM_NAME"), AtomOf("UTF8_STRING"));
    if (name.Data && name.Format == 8)
        return QString::fromUtf8(reinterpret_cast<const char*>(name.Data.get()), qsizetype(name.Count));
    TProperty legacy = ReadProperty(window, XA_WM_NAME, AnyPropertyType);
    if (legacy.Data && legacy.Format == 8)
        return QString::fromLatin1(reinterpret_cast<const char*>(legacy.Data.get()), qsizetype(legacy.Count));
    return {};
}

QString GetClassName(TXWindow window)
{
    if (!Dpy() || window == 0)
        return {};
    TIgnoreXErrors guard;
    XClassHint hint{};
    if (!XGetClassHint(Dpy(), window, &hint))
        return {};
    TXPtr<char> name(hint.res_name);
    TXPtr<char> className(hint.res_class);
    return className ? QString::fromUtf8(className.get()) : QString();
}

bool IsWindowVisible(TXWindow window)
{
    if (!Dpy() || window == 0)
        return false;
    TIgnoreXErrors guard;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(Dpy(), window, &attributes) && attributes.map_state == IsViewable;
}

// Searches descendants at any depth, comparing a child before descending into it; hidden windows
// count as well.
bool HasChildOfClass(TXWindow window, const std::vector<QString>& classNames)
{
    if (!Dpy() || window == 0)
        return false;
    for (Window child : ChildrenOf(window)) {
        const QString name = GetClassName(TXWindow(child));
        for (const QString& wanted : classNames)
            if (name.compare(wanted, Qt::CaseInsensitive) == 0)
                return true;
        if (HasChildOfClass(TXWindow(child), classNames))
            return true;
    }
    return false;
}

namespace {

// Runs under the caller's TIgnoreXErrors, since a window can vanish between the listing and the
// attribute request; such a child is skipped with its subtree.
TXWindow FindVisibleChild(Window window, QStringView className)
{
    const std::vector<Window> children = ChildrenOf(window);
    // Goes from the back, as XQueryTree lists children bottom to top and the topmost match is
    // wanted.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        XWindowAttributes attributes{};
        // An unmapped window hides all of its children.
        if (!XGetWindowAttributes(Dpy(), *child, &attributes) || attributes.map_state != IsViewable)
            continue;
        if (GetClassName(TXWindow(*child)).compare(className, Qt::CaseInsensitive) == 0)
            return TXWindow(*child);
        if (const TXWindow found = FindVisibleChild(*child, className))
            return found;
    }
    return 0;
}

} // namespace

TXWindow FindVisibleChildOfClass(TXWindow window, QStringView className)
{
    // An empty class is refused because GetClassName also answers empty for a window without one,
    // which would then match.
    if (!Dpy() || window == 0 || className.isEmpty())
        return 0;
    TIgnoreXErrors guard;
    return FindVisibleChild(window, className);
}

std::vector<TTopWindow> GetTopWindows()
{
    std::vector<TTopWindow> result;
    if (!Dpy())
        return result;
    const Window root = DefaultRootWindow(Dpy());
    std::vector<Window> ids = ReadWindowList(root, "_NET_CLIENT_LIST_STACKING");
    if (ids.empty())
        ids = ChildrenOf(root);
    for (Window id : ids) {
        const auto window = TXWindow(id);
        // A window that closed since the listing still gets an entry, with empty texts and Visible
        // false.
        result.push_back({window, GetWindowText(window), GetClassName(window), IsWindowVisible(window)});
    }
    return result;
}

TXWindow GetForegroundWindow()
{
    if (!Dpy())
        return 0;
    const Window root = DefaultRootWindow(Dpy());
    std::vector<Window> active = ReadWindowList(root, "_NET_ACTIVE_WINDOW");
    if (!active.empty() && active.front() != 0)
        return TXWindow(active.front());
    // Without a window manager the focus window, or its top-level ancestor, is the active one.
    const std::vector<TXWindow> path = GetFocusPath();
    // The path runs from the focus outwards, so its last entry is the top-level window.
    return path.empty() ? 0 : path.back();
}

std::vector<TXWindow> GetFocusPath()
{
    std::vector<TXWindow> path;
    if (!Dpy())
        return path;
    const Window root = DefaultRootWindow(Dpy());
    TIgnoreXErrors guard;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(Dpy(), &focus, &revert);
    // Focus values 0 (none) and 1 (PointerRoot) are not windows, so they end the walk at once, as
    // does reaching the root.
    while (focus > PointerRoot && focus != root) {
        path.push_back(TXWindow(focus));
        Window rootOut = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // A window lost midway voids the whole path, as its last entry would not be the top-level
        // one.
        if (!XQueryTree(Dpy(), focus, &rootOut, &parent, &children, &count))
            return {};
        if (children)
            XFree(children);
        focus = parent;
    }
    return path;
}

void SyncInput()
{
    if (Dpy())
        XSync(Dpy(), False);
}

// True means the request was sent, not that the window became active; the window manager may
// decline it or act later.
bool SetForegroundWindow(TXWindow window)
{
    if (!Dpy() || !IsWindowVisible(window))
        return false;
    const Window root = DefaultRootWindow(Dpy());
    // A compliant window manager announces itself through this property on the root. The request
    // then goes to the root with the redirect mask, which is how the manager receives it.
    if (!ReadWindowList(root, "_NET_SUPPORTING_WM_CHECK").empty()) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = AtomOf("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: the user asked for it
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(Dpy(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // The server refuses the focus with an error if the window was unmapped since the check
        // above.
        TIgnoreXErrors guard;
        XRaiseWindow(Dpy(), window);
        XSetInputFocus(Dpy(), window, RevertToParent, CurrentTime);
    }
    XSync(Dpy(), False);
    return true;
}

TWindowRect GetWindowRect(TXWindow window)
{
    if (!Dpy() || window == 0)
        return {};
    TIgnoreXErrors guard;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(Dpy(), window, &attributes))
        return {};
    int x = 0, y = 0;
    Window child = 0;
    // A window manager often puts the window in a frame, which makes the attributes' own position
    // relative to that frame; translating the window's corner 0,0 gives root coordinates.
    XTranslateCoordinates(Dpy(), window, DefaultRootWindow(Dpy()), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::uint32_t GetWindowProcessId(TXWindow window)
{
    if (!Dpy() || window == 0)
        return 0;
    TIgnoreXErrors guard;
    TProperty pid = ReadProperty(window, AtomOf("_NET_WM_PID"), XA_CARDINAL);
    if (!pid.Data || pid.Format != 32 || pid.Count < 1)
        return 0;
    return std::uint32_t(*reinterpret_cast<const unsigned long*>(pid.Data.get()));
}

bool IsKeyDown(TVirtualKey key)
{
    if (!Dpy())
        return false;
    std::vector<KeyCode> codes;
    if (key == VK_CONTROL)
        codes = {XKeysymToKeycode(Dpy(), XK_Control_L), XKeysymToKeycode(Dpy(), XK_Control_R)};
    else
        codes = {KeyCode(MapVirtualKey(key))};
    // One bit for each of 256 key codes: key 38 is byte 4, bit 6.
    char keys[32] = {};
    XQueryKeymap(Dpy(), keys);
    for (const KeyCode code : codes)
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
            return true;
    return false;
}

std::vector<unsigned> KeyCodesHeld()
{
    std::vector<unsigned> held;
    if (!Dpy())
        return held;
    char keys[32] = {};
    XQueryKeymap(Dpy(), keys);
    // X key codes start at 8.
    for (unsigned code = 8; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8)))
            held.push_back(code);
    return held;
}

bool GetCursorPos(int& x, int& y)
{
    if (!Dpy())
        return false;
    Window root = 0, child = 0;
    int winX = 0, winY = 0;
    unsigned int mask = 0;
    return XQueryPointer(Dpy(), DefaultRootWindow(Dpy()), &root, &child, &x, &y, &winX, &winY, &mask);
}

} // namespace lm
