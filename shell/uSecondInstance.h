// A second start of the main program hands its argument to the running instance and raises
// that instance's window; it never opens a window of its own.
#pragma once

#include "foundation/uSecureString.h"
#include "platform/win/WinTypes.h"

#include <QByteArrayView>
#include <QString>

namespace lm {

// The running instance takes an argument (wParam its length, lParam the atom of its text);
// answers 1 when it opened a vault, else 0.
inline constexpr UINT WM_LM_ARGUMENT = 0x8012;
// The running instance shows its window.
inline constexpr UINT WM_LM_SHOW = 0x8003;

inline constexpr char DropboxDetectedClass[] = "TFrmDropboxDetected";
inline constexpr char WelcomeClass[] = "TFrmLmWelcome";

// The windows of the running instance, as a second instance reaches them.
class ILmInstanceLink
{
  public:
    virtual ~ILmInstanceLink() = default;
    virtual HWND FindWindow(const QString& className) = 0;
    // The atom of the text for WM_LM_ARGUMENT; 0 when it cannot be packed.
    virtual ATOM PackText(QByteArrayView text) = 0;
    virtual LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// Through the window messages of the user's session.
class TWinInstanceLink : public ILmInstanceLink
{
  public:
    HWND FindWindow(const QString& className) override;
    ATOM PackText(QByteArrayView text) override;
    LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// Hands the first argument of kind `kind` over: a vault path first with WM_LM_ARGUMENT, then
// WM_LM_SHOW when it was taken; links, items, searches and help with WM_LM_SHOW first. In every
// other case only WM_LM_SHOW goes to the Dropbox prompt, the welcome window or the main window,
// whichever exists first.
void HandOverToFirstInstance(quint8 kind, const ISecureStringW& argument, ILmInstanceLink& link);

// The text of a WM_LM_ARGUMENT, read back from its atom (which is deleted); empty when none.
ISecureStringW ReceiveArgument(WPARAM wParam, LPARAM lParam);

} // namespace lm
