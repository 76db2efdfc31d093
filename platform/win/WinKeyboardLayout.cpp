/*
 * Finds the keyboard layout and picks a default shortcut to suit it. ProbeNames asks the X server
 * first, where the loaded keymap overrides the names stored on the root window, and then the
 * environment and the system's keyboard file. ProbeDefaultShortCut compiles the first layout with
 * libxkbcommon, and DefaultShortCutForKeymap looks for a backslash in the result.
 * CachedDefaultShortCut keeps the answer of the first probe for the life of the process.
 */
#include "platform/win/WinKeyboardLayout.h"

#include <QFile>
#include <QRegularExpression>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <mutex>

namespace lm {

namespace {

struct TXkbContextFree
{
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct TXkbKeymapFree
{
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct TDisplayClose
{
    void operator()(Display* d) const { XCloseDisplay(d); }
};

struct TXkbNames
{
    QByteArray Rules, Model, Layout, Variant, Options;
};

// The five names the X server keeps on its root window, NUL-separated.
bool ReadServerNames(TXkbNames& names)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    const std::unique_ptr<Display, TDisplayClose> display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    const Atom property = XInternAtom(display.get(), "_XKB_RULES_NAMES", True);
    if (property == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), property, 0, 1024, False,
                           XA_STRING, &type, &format, &count, &after, &data) != Success ||
        !data)
        return false;
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(count)).split('\0');
    XFree(data);
    // Rules, model and layout must be there; a missing variant or options entry reads as empty.
    if (parts.size() < 3)
        return false;
    names = {parts.value(0), parts.value(1), parts.value(2), parts.value(3), parts.value(4)};
    // The keymap in force wins over names that no one brought up to date.
    const QString loaded = LoadedKeyboardLayout(display.get());
    if (!loaded.isEmpty()) {
        // "de(nodeadkeys)" splits into layout "de" and variant "nodeadkeys"; a plain "us" clears
        // the variant, so one stored for another layout is not combined with it.
        names.Layout = loaded.section(u'(', 0, 0).toUtf8();
        names.Variant = loaded.contains(u'(') ? loaded.section(u'(', 1).chopped(1).toUtf8() : QByteArray();
    }
    return !names.Layout.isEmpty();
}

// XKBLAYOUT and its neighbours of the system's keyboard file.
bool ReadSystemNames(TXkbNames& names)
{
    // XKB_DEFAULT_LAYOUT decides alone when it is set; the file is then not read.
    names.Layout = qgetenv("XKB_DEFAULT_LAYOUT");
    if (!names.Layout.isEmpty()) {
        names.Variant = qgetenv("XKB_DEFAULT_VARIANT");
        return true;
    }
    QFile file(QStringLiteral("/etc/default/keyboard"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // XKBLAYOUT="de,us" captures the key and de,us, with or without the quotes; a line commented
    // out with # does not match.
    static const QRegularExpression line(QStringLiteral("^\\s*(XKB\\w+)=\"?([^\"\\n]*)\"?"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(QString::fromUtf8(file.read(64 * 1024))); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QByteArray value = m.captured(2).trimmed().toUtf8();
        if (m.captured(1) == u"XKBLAYOUT")
            names.Layout = value;
        else if (m.captured(1) == u"XKBVARIANT")
            names.Variant = value;
        else if (m.captured(1) == u"XKBMODEL")
            names.Model = value;
    }
    return !names.Layout.isEmpty();
}

bool ProbeNames(TXkbNames& names)
{
    return ReadServerNames(names) || ReadSystemNames(names);
}

QString FirstLayout(const QByteArray& layouts)
{
    return QString::fromUtf8(layouts.split(',').value(0)).trimmed();
}

} // namespace

// "pc+de(nodeadkeys)+us:2+inet(evdev)" gives "de(nodeadkeys)"; "pc" alone gives nothing, and so
// does a candidate that does not have the form of a layout name.
QString FirstLayoutOfSymbols(const QString& symbols)
{
    // The rules put the model's "pc" first, then the first layout; later layouts carry ":2" on.
    const QStringList parts = symbols.split(u'+', Qt::SkipEmptyParts);
    const qsizetype first = !parts.isEmpty() && parts.front() == u"pc" ? 1 : 0;
    if (first >= parts.size())
        return {};
    const QString layout = parts[first].section(u':', 0, 0);
    static const QRegularExpression name(QStringLiteral("^[a-z][a-z0-9_-]*(\\([A-Za-z0-9_-]+\\))?$"));
    return name.match(layout).hasMatch() ? layout : QString();
}

// Asks the server only for the name of the symbols in force and takes the first layout from it; a
// failure gives an empty name. The display stays the caller's to close.
QString LoadedKeyboardLayout(_XDisplay* display)
{
    if (!display)
        return {};
    XkbDescPtr keyboard = XkbAllocKeyboard();
    if (!keyboard)
        return {};
    QString layout;
    if (XkbGetNames(display, XkbSymbolsNameMask, keyboard) == Success && keyboard->names &&
        keyboard->names->symbols != None)
        if (char* atom = XGetAtomName(display, keyboard->names->symbols)) {
            layout = FirstLayoutOfSymbols(QString::fromLatin1(atom));
            XFree(atom);
        }
    XkbFreeKeyboard(keyboard, 0, True);
    return layout;
}

// Ctrl with backslash is the answer unless the keymap has no backslash on the first two levels and
// the layout is exactly "de". "de(nodeadkeys)" would not compare equal, so the name must come
// without its variant. A null keymap, as after a failed compile, gives the backslash too.
int DefaultShortCutForKeymap(xkb_keymap* keymap, const QString& layout)
{
    if (!keymap)
        return kShortCutCtrlBackslash;
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t key = first; key <= last; ++key) {
        // Levels 1 and 2: the key alone or with Shift; AltGr's level does not count.
        for (xkb_level_index_t level = 0; level < 2; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int n = xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms);
            for (int i = 0; i < n; ++i)
                if (syms[i] == XKB_KEY_backslash)
                    return kShortCutCtrlBackslash;
        }
    }
    return layout == u"de" ? kShortCutCtrlNumberSign : kShortCutCtrlBackslash;
}

QString ProbeKeyboardLayout()
{
    TXkbNames names;
    return ProbeNames(names) ? FirstLayout(names.Layout) : QString();
}

int ProbeDefaultShortCut()
{
    TXkbNames names;
    if (!ProbeNames(names))
        return kShortCutCtrlBackslash;
    // The flag keeps libxkbcommon from reading its own environment variables, so names left null
    // below fall back to its built-in defaults.
    const std::unique_ptr<xkb_context, TXkbContextFree> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context)
        return kShortCutCtrlBackslash;
    // Only the first group: the one a Windows layout language would name.
    const QByteArray layout = FirstLayout(names.Layout).toUtf8();
    // Variants pair with layouts by position: with "de,us" and "nodeadkeys," the first entry
    // belongs to "de".
    const QByteArray variant = names.Variant.split(',').value(0);
    // The struct only points into names, layout and variant, which have to live until the keymap
    // is compiled.
    const xkb_rule_names rmlvo{names.Rules.isEmpty() ? nullptr : names.Rules.constData(),
                               names.Model.isEmpty() ? nullptr : names.Model.constData(), layout.constData(),
                               variant.isEmpty() ? nullptr : variant.constData(), nullptr};
    const std::unique_ptr<xkb_keymap, TXkbKeymapFree> keymap(
        xkb_keymap_new_from_names(context.get(), &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS));
    return DefaultShortCutForKeymap(keymap.get(), QString::fromUtf8(layout));
}

int CachedDefaultShortCut()
{
    static std::once_flag once;
    static int code = kShortCutCtrlBackslash;
    // Concurrent first callers wait for the one probe; a layout switched later does not change the
    // answer.
    std::call_once(once, [] { code = ProbeDefaultShortCut(); });
    return code;
}

} // namespace lm
