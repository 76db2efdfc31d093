/*
 * Answers, over its own X connection, which programs have windows above a given one and which
 * keyboard layout is active, and sets or removes a marker property on a window.
 * GetDesktopWindowList finds the top-level ancestor of the caller's window, walks the root's
 * children above it and turns each viewable one into a process id and then a program path. The id
 * comes from a window property or from the X server, and ProgramOf weighs the two.
 * IsHarmlessProgram then judges a path, with the empty path standing for a program that could not
 * be told.
 */
#include "helpers/login/uDesktopWindows.h"

#include "platform/win/WinProcess.h"

#include <QFile>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <unistd.h>

namespace lm {

namespace {

// How deep a frame's clients are looked for below it.
constexpr int kClientDepth = 3;

// A window can vanish between being listed and being queried. Xlib's default handler ends the
// process on such an error; with this one the query just reports failure to its caller. The
// handler holds for the whole process, not only for this connection.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// A window of a program of this user that hides itself (ours do) is told by the program it was
// started by; any other's by the file it runs.
QString ProgramOfPid(unsigned long pid)
{
    QString path;
    bool hidden = false;
    // The range is tested before the cast, which would otherwise cut 0x100000001 down to process
    // 1.
    if (pid == 0 || pid > 0xFFFFFFFFul || !QueryPeerProgramName(DWORD(pid), path, hidden))
        return {};
    return path;
}

} // namespace

struct TDesktopWindows::TState
{
    Display* display = nullptr;
    Atom netWmPid = None;
    bool hasXRes = false;

    unsigned long PidProperty(Window window) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        unsigned long pid = 0;
        // Xlib hands out format 32 items as longs, whatever a long's size, hence the read through
        // unsigned long. A property of another type, format or count leaves the pid at 0, meaning
        // none.
        if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data && type == XA_CARDINAL && format == 32 && count == 1)
            pid = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return pid;
    }

    // Searches depth first, the window itself before its children, and stops at the first pid
    // found. With depth 3 it reaches three levels below the starting window; 0 means that none
    // carried a pid.
    unsigned long PidBelow(Window window, int depth) const
    {
        if (const unsigned long pid = PidProperty(window))
            return pid;
        if (depth == 0)
            return 0;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        unsigned long pid = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && pid == 0; ++i)
                pid = PidBelow(children[i], depth - 1);
        }
        if (children)
            XFree(children);
        return pid;
    }

    unsigned long ClientPid(Window window) const
    {
        if (!hasXRes)
            return 0;
        XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        unsigned long pid = 0;
        if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
            for (long i = 0; i < count && pid == 0; ++i) {
                const pid_t found = XResGetClientPid(&values[i]);
                if (found > 0)
                    pid = static_cast<unsigned long>(found);
            }
            XResClientIdsDestroy(count, values);
        }
        return pid;
    }

    // If this process is 500, a window claiming 500 while the server reports 700 gives "", which
    // counts as foreign. Without a claim the server's pid decides; with neither, pid 0 gives "" as
    // well.
    QString ProgramOf(Window window) const
    {
        const unsigned long claimed = PidBelow(window, kClientDepth);
        const unsigned long server = ClientPid(window);
        // A property is the window's own word: one that names this program while the server
        // says another client made the window is a disguise.
        const unsigned long self = static_cast<unsigned long>(::getpid());
        if (claimed == self && server != 0 && server != self)
            return {};
        return ProgramOfPid(claimed != 0 ? claimed : server);
    }
};

TDesktopWindows::TDesktopWindows() : m_state(std::make_unique<TState>())
{
    m_state->display = XOpenDisplay(nullptr);
    if (!m_state->display)
        return;
    XSetErrorHandler(IgnoreErrors);
    m_state->netWmPid = XInternAtom(m_state->display, "_NET_WM_PID", False);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // Asking for a client's pid needs version 1.2 of the extension: 1.2 and 2.0 pass, 1.1 does
    // not, and ClientPid then returns 0.
    m_state->hasXRes = XResQueryExtension(m_state->display, &event, &error) &&
                       XResQueryVersion(m_state->display, &major, &minor) &&
                       (major > 1 || (major == 1 && minor >= 2));
}

TDesktopWindows::~TDesktopWindows()
{
    if (m_state->display)
        XCloseDisplay(m_state->display);
}

bool TDesktopWindows::IsOpen() const
{
    return m_state->display != nullptr;
}

QStringList TDesktopWindows::GetDesktopWindowList(unsigned long own)
{
    QStringList programs;
    Display* display = m_state->display;
    if (!display || own == 0)
        return programs;
    const Window rootWindow = DefaultRootWindow(display);
    // The top-level window that holds ours: ours, or the frame a window manager put around it.
    Window top = own;
    // Climbs one parent at a time until the root is next: with our window inside a frame inside
    // the root, top ends as the frame, the only one of the two that is among the root's children.
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, top, &root, &parent, &children, &count))
            return programs;
        if (children)
            XFree(children);
        if (parent == rootWindow || parent == 0)
            break;
        top = parent;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, rootWindow, &root, &parent, &children, &count))
        return programs;
    bool above = false;
    // Bottom to top: what follows ours lies over it.
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == top) {
            above = true;
            continue;
        }
        if (!above)
            continue;
        XWindowAttributes attributes{};
        // Unmapped windows cover nothing, and one destroyed since the listing fails the query;
        // both are passed over.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        programs << m_state->ProgramOf(children[i]);
    }
    if (children)
        XFree(children);
    return programs;
}

QString TDesktopWindows::GetKeyboardLayoutName()
{
    Display* display = m_state->display;
    if (!display)
        return {};
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return {};
    XkbDescPtr keyboard = XkbAllocKeyboard();
    if (!keyboard)
        return {};
    QString name;
    // The active group indexes a fixed array of XkbNumKbdGroups names, so it is checked first; a
    // group without a name has the atom None and gives an empty result.
    if (XkbGetNames(display, XkbGroupNamesMask, keyboard) == Success && keyboard->names &&
        state.group < XkbNumKbdGroups && keyboard->names->groups[state.group] != None) {
        if (char* text = XGetAtomName(display, keyboard->names->groups[state.group])) {
            name = QString::fromUtf8(text);
            XFree(text);
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return name;
}

void TDesktopWindows::MarkTakingKeys(unsigned long window, bool taking)
{
    Display* display = m_state->display;
    if (!display || window == 0)
        return;
    const Atom property = XInternAtom(display, kTakingKeysProperty, False);
    const long one = 1;
    if (taking)
        XChangeProperty(display, window, property, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&one), 1);
    else
        XDeleteProperty(display, window, property);
    // Requests wait in Xlib's buffer, and on closing the form may make no further call on this
    // connection that would send them.
    XFlush(display);
}

bool IsHarmlessProgram(const QString& path, const QString& ownPath,
                       const std::function<bool(const QString&)>& isAllowed)
{
    // Must come before the comparison: with ownPath never set, an untold program would otherwise
    // equal it and pass.
    if (path.isEmpty())
        return false;
    return path == ownPath || (isAllowed && isAllowed(path));
}

} // namespace lm
