/*
 * Converts between Qt key combinations and the stored shortcut number. Both directions split the
 * work the same way: the key goes through a range rule or the shared table, and the modifiers
 * become flag bits above the low byte. A key or code that neither the ranges nor the table know
 * ends the conversion with 0 or an empty sequence.
 */
#include "shell/uShortCut.h"

#include <QGuiApplication>

#include <array>

namespace lm {

namespace {

struct TKeyPair
{
    int Qt;
    int Vk;
};

// The layout-bound keys by the US positions that the virtual-key codes name.
constexpr std::array<TKeyPair, 44> kKeys{{
    {Qt::Key_Space, 0x20},       {Qt::Key_PageUp, 0x21},       {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},         {Qt::Key_Home, 0x24},         {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},          {Qt::Key_Right, 0x27},        {Qt::Key_Down, 0x28},
    {Qt::Key_Insert, 0x2D},      {Qt::Key_Delete, 0x2E},       {Qt::Key_Semicolon, 0xBA},
    {Qt::Key_Colon, 0xBA},       {Qt::Key_Equal, 0xBB},        {Qt::Key_Plus, 0xBB},
    {Qt::Key_Comma, 0xBC},       {Qt::Key_Less, 0xBC},         {Qt::Key_Minus, 0xBD},
    {Qt::Key_Underscore, 0xBD},  {Qt::Key_Period, 0xBE},       {Qt::Key_Greater, 0xBE},
    {Qt::Key_Slash, 0xBF},       {Qt::Key_Question, 0xBF},     {Qt::Key_NumberSign, 0xBF},
    {Qt::Key_Apostrophe, 0xDE},  {Qt::Key_QuoteLeft, 0xC0},    {Qt::Key_AsciiTilde, 0xC0},
    {Qt::Key_BracketLeft, 0xDB}, {Qt::Key_BraceLeft, 0xDB},    {Qt::Key_Backslash, 0xDC},
    {Qt::Key_Bar, 0xDC},         {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD},
    {Qt::Key_QuoteDbl, 0xDE},    {Qt::Key_Pause, 0x13},        {Qt::Key_Print, 0x2C},
    {Qt::Key_Backspace, 0x08},   {Qt::Key_Tab, 0x09},          {Qt::Key_Return, 0x0D},
    {Qt::Key_Enter, 0x0D},       {Qt::Key_Escape, 0x1B},       {Qt::Key_Exclam, 0x31},
    {Qt::Key_At, 0x32},          {Qt::Key_Dollar, 0x34},
}};

// Qt numbers letters and digits like the virtual-key codes, so they pass unchanged (A is 0x41 in
// both). Function keys are shifted as a block: F5 becomes 0x70 + 4 = 0x74.
int QtKeyToVk(int key)
{
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return key;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 0x70 + (key - Qt::Key_F1);
    for (const TKeyPair& pair : kKeys)
        if (pair.Qt == key)
            return pair.Vk;
    return 0;
}

int VkToQtKey(int vk, bool german)
{
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return vk;
    if (vk >= 0x70 && vk <= 0x87)
        return Qt::Key_F1 + (vk - 0x70);
    // This code stands for two keys depending on the layout, so it has to be settled before the
    // table, whose first entry for it is the slash.
    if (vk == kVkOem2)
        return german ? Qt::Key_NumberSign : Qt::Key_Slash;
    // Several Qt keys share a code and the first entry wins, so the table's order matters: 0xBB
    // gives "=" and not "+", 0x0D gives Return and not Enter. Put the preferred key first when
    // adding a pair.
    for (const TKeyPair& pair : kKeys)
        if (pair.Vk == vk)
            return pair.Qt;
    return 0;
}

} // namespace

int KeyToShortCut(QKeyCombination key)
{
    const int vk = QtKeyToVk(key.key());
    if (!vk)
        return 0;
    // The flags lie above the low byte, so they never touch the key: Shift+Alt+A is 0x41 + 0x2000
    // + 0x8000 = 0xA041. Modifiers other than the three tested here are dropped.
    int code = vk;
    const Qt::KeyboardModifiers mods = key.keyboardModifiers();
    if (mods & Qt::ShiftModifier)
        code |= scShift;
    if (mods & Qt::ControlModifier)
        code |= scCtrl;
    if (mods & Qt::AltModifier)
        code |= scAlt;
    return code;
}

QKeySequence ShortCutToKeySequence(int code, bool german)
{
    // The mask takes the flags off again: 0xA041 leaves 0x41, the letter A.
    const int key = VkToQtKey(code & 0xFF, german);
    if (!key)
        return {};
    Qt::KeyboardModifiers mods;
    if (code & scShift)
        mods |= Qt::ShiftModifier;
    if (code & scCtrl)
        mods |= Qt::ControlModifier;
    if (code & scAlt)
        mods |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(mods, Qt::Key(key)));
}

} // namespace lm
