/*
 * Carries the argument of a second start to the running instance through window messages. The
 * sender turns the text into UTF-8, packs it into an atom and sends atom and length to the main
 * window; the receiver rebuilds the text from those two numbers. When the argument cannot be
 * delivered, a plain show message goes to the first known window that exists.
 */
#include "shell/uSecondInstance.h"

#include "foundation/uShellServices.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinTextPassing.h"
#include "shell/uCommandLine.h"

namespace lm {

namespace {

// The argument as UTF-8 bytes, wiped when done.
ISecureStringA Utf8Of(const ISecureStringW& text)
{
    QByteArray bytes = IsSecureStringEmpty(text) ? QByteArray() : text->View().toUtf8();
    return NewSecureStringA(bytes);
}

// True when the running instance took the argument, or the rule needs no show after it.
bool SendArgument(quint8 kind, const ISecureStringW& argument, ILmInstanceLink& link)
{
    if (kind == akNone || IsSecureStringEmpty(argument))
        return false;
    const HWND main = link.FindWindow(QString::fromLatin1(MainWindowClass));
    if (!main)
        return false;
    const ISecureStringA text = Utf8Of(argument);
    const ATOM atom = link.PackText(text->Text().view());
    if (atom == 0)
        return false;
    // The length counts UTF-8 bytes, not characters: "é" counts as 2. The receiver needs it to
    // read the atom back.
    const WPARAM length = WPARAM(text->Length());
    if (kind == akVault) {
        // An answer of 0 means no vault was opened; returning false makes the caller fall back to
        // showing whichever window exists.
        if (link.SendMessage(main, WM_LM_ARGUMENT, length, LPARAM(atom)) == 0)
            return false;
        link.SendMessage(main, WM_LM_SHOW, 0, 0);
        return true;
    }
    link.SendMessage(main, WM_LM_SHOW, 0, 0);
    // The answer is not looked at: the window has already been raised, so the fallback would add
    // nothing.
    link.SendMessage(main, WM_LM_ARGUMENT, length, LPARAM(atom));
    return true;
}

void ShowFirstWindow(ILmInstanceLink& link)
{
    for (const char* className : {DropboxDetectedClass, WelcomeClass, MainWindowClass}) {
        if (const HWND window = link.FindWindow(QString::fromLatin1(className))) {
            link.SendMessage(window, WM_LM_SHOW, 0, 0);
            return;
        }
    }
}

} // namespace

HWND TWinInstanceLink::FindWindow(const QString& className)
{
    return lm::FindWindow(className);
}

ATOM TWinInstanceLink::PackText(QByteArrayView text)
{
    return StringToGlobalAtom(text);
}

LRESULT TWinInstanceLink::SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return lm::SendMessage(window, msg, wParam, lParam);
}

void HandOverToFirstInstance(quint8 kind, const ISecureStringW& argument, ILmInstanceLink& link)
{
    if (!SendArgument(kind, argument, link))
        ShowFirstWindow(link);
}

ISecureStringW ReceiveArgument(WPARAM wParam, LPARAM lParam)
{
    if (lParam == 0)
        return NewSecureStringW(QStringView());
    QByteArray bytes = GlobalAtomToString(ATOM(lParam), int(wParam));
    QString text = QString::fromUtf8(bytes);
    // The decoded text no longer needs the bytes, so this buffer is wiped before it is freed.
    SecureZero(bytes.data(), size_t(bytes.size()));
    return NewSecureStringW(text);
}

} // namespace lm
