/*
 * Translates between Windows virtual keys, the settings' shortcut numbers and X keysyms, and
 * decides what a key press means. A press is encoded by EncodeShortcutKey into the number that
 * IsShortcut compares with the setting, and ShortcutSource then tells which popup source it stands
 * for. The layout flag that IsGermanLayout yields changes both the keysym lookup and the treatment
 * of AltGr. Apart from the throttle, which remembers its last tick, nothing here keeps state.
 */
#include "agent/program/uShortcut.h"

#include <QString>

#include <X11/keysym.h>

namespace lm {

namespace {

struct TKeyPair
{
    int VirtualKey;
    quint32 KeySym;
};

// Named keys and punctuation keys, by the US meaning Windows gives the OEM codes.
constexpr TKeyPair kKeys[] = {
    {0x08, XK_BackSpace},  {0x09, XK_Tab},         {0x0D, XK_Return},    {0x13, XK_Pause},
    {0x1B, XK_Escape},     {0x20, XK_space},       {0x21, XK_Prior},     {0x22, XK_Next},
    {0x23, XK_End},        {0x24, XK_Home},        {0x25, XK_Left},      {0x26, XK_Up},
    {0x27, XK_Right},      {0x28, XK_Down},        {0x2C, XK_Print},     {0x2D, XK_Insert},
    {0x2E, XK_Delete},     {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},    {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide},   {0xBA, XK_semicolon}, {0xBB, XK_equal},
    {0xBC, XK_comma},      {0xBD, XK_minus},       {0xBE, XK_period},    {0xBF, XK_slash},
    {0xC0, XK_grave},      {0xDB, XK_bracketleft}, {0xDC, XK_backslash}, {0xDD, XK_bracketright},
    {0xDE, XK_apostrophe}, {0xE2, XK_less},
};

// The punctuation keys whose virtual keys a German layout gives other keys: Ctrl+# is the
// number-sign key's code there, which on a US layout is the slash's.
constexpr TKeyPair kGermanKeys[] = {
    {0xBA, XK_udiaeresis}, {0xBB, XK_plus},       {0xBF, XK_numbersign},
    {0xC0, XK_odiaeresis}, {0xDB, XK_ssharp},     {0xDC, XK_dead_circumflex},
    {0xDD, XK_dead_acute}, {0xDE, XK_adiaeresis},
};

} // namespace

quint32 KeySymOfVirtualKey(int virtualKey, bool germanLayout)
{
    // The German table must come first because its codes are also in kKeys: 0xBF gives the number
    // sign here and the slash there. Codes it lacks, such as the comma's 0xBC, fall through to the
    // common table.
    if (germanLayout)
        for (const TKeyPair& pair : kGermanKeys)
            if (pair.VirtualKey == virtualKey)
                return pair.KeySym;
    if (virtualKey >= '0' && virtualKey <= '9')
        return quint32(XK_0 + (virtualKey - '0'));
    // Letters give the lower-case keysym, 'A' becoming XK_a; Shift is carried as a modifier bit
    // instead.
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return quint32(XK_a + (virtualKey - 'A'));
    if (virtualKey >= 0x60 && virtualKey <= 0x69)
        return quint32(XK_KP_0 + (virtualKey - 0x60));
    if (virtualKey >= 0x70 && virtualKey <= 0x87)
        return quint32(XK_F1 + (virtualKey - 0x70));
    for (const TKeyPair& pair : kKeys)
        if (pair.VirtualKey == virtualKey)
            return pair.KeySym;
    return 0;
}

int EncodeShortcutKey(const TShortcutPress& press)
{
    if (press.VirtualKey == 0)
        return 0;
    // Ctrl+Alt+L is 76 + 16384 + 32768 = 49228. Alt and AltGr held together add their bit once,
    // since a second addition would carry into a higher bit.
    return press.VirtualKey + (press.Shift ? kShortcutShift : 0) + (press.Ctrl ? kShortcutCtrl : 0) +
           (press.Alt || press.AltGr ? kShortcutAlt : 0);
}

bool IsShortcut(int key, int shortcut)
{
    return shortcut != 0 && key != 0 && (key == shortcut || key == shortcut + kShortcutAlt);
}

quint8 ShortcutSource(const TShortcutPress& press, bool germanLayout)
{
    const bool alt = press.Alt || press.AltGr;
    if (!alt || !(press.Ctrl || press.Shift))
        return kSourceShortcut;
    if (press.AltGr && !press.Alt && germanLayout)
        return kSourceShortcut;
    return kSourceShortcutAlt;
}

bool IsGermanLayout(const QString& layouts)
{
    // The bracket in "de(" keeps longer names that merely begin with "de" from matching.
    const QString first = layouts.section(u',', 0, 0).trimmed();
    return first.compare(QLatin1String("de"), Qt::CaseInsensitive) == 0 ||
           first.startsWith(QLatin1String("de("), Qt::CaseInsensitive);
}

// A refused tick leaves m_last alone, so the second runs from the last report let through. With
// m_last 4294967000 and tick 200 the difference is 496, and the report is refused.
bool TActivityThrottle::Pass(quint32 tick)
{
    // Unsigned difference: right across the wrap-around.
    if (m_last != 0 && quint32(tick - m_last) < kIntervalMs)
        return false;
    // Tick 0 is stored as 1, because 0 in m_last would mean that no report was made yet.
    m_last = tick == 0 ? 1 : tick;
    return true;
}

} // namespace lm
