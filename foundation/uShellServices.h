// What foundation and vault code asks of the main program's window: its class, its messages
// and the image indexes it fills in when it loads its images. Until the main window installs
// its own, the null service answers -1 to every image question.
#pragma once

#include "platform/win/WinTypes.h"

#include <QStringView>

#include <memory>

namespace lm {

inline constexpr char MainWindowClass[] = "TFrmLmMain";

// The folder watch off, around another program's writes into the vault folder.
inline constexpr UINT WM_LM_PAUSEWATCH = 0x8006;
// The folder watch on again and the lists refreshed; lParam may hold a global atom with the
// changed item's identifier, which the main window reads and deletes.
inline constexpr UINT WM_LM_RESUMEWATCH = 0x8007;
// To the item list, wParam column << 16 | row: the progress bar in that cell, or none.
inline constexpr UINT WM_LM_CELLBAR = 0x8004;
// The same, making the bar.
inline constexpr UINT WM_LM_NEWCELLBAR = 0x8005;

class IShellServices
{
  public:
    virtual ~IShellServices() = default;
    // The default image of an item kind, 0 to 26.
    virtual int KindImageIndex(int kind) const = 0;
    // The image of the category of an item kind.
    virtual int KindCategoryImageIndex(int kind) const = 0;
    // The image of a category named "Favorites", "weak-passwords", "duplicate-passwords",
    // "heartbleed", "beaconry" or "HIBP".
    virtual int AuditImageIndex(QStringView name) const = 0;
};

class TNullShellServices : public IShellServices
{
  public:
    int KindImageIndex(int) const override { return -1; }
    int KindCategoryImageIndex(int) const override { return -1; }
    int AuditImageIndex(QStringView) const override { return -1; }
};

// The installed service, or the null one. Installed at start-up, before other threads run.
IShellServices& ShellServices();
// nullptr puts the null service back.
void SetShellServices(std::unique_ptr<IShellServices> services);

} // namespace lm
