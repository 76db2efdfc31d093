#include "agent/app/uAgentWindows.h"

#include "foundation/uConstants.h"
#include "foundation/uSettings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lm {

namespace {

inline constexpr TBuiltInStringSetting UpdateHelpPage{"ExtensionUpdateHelpPage",
                                                      "https://lockmere.tervalon.com/help/extension-updates"};
inline constexpr TBuiltInStringSetting DownloadPage{"ExtensionDownloadPage",
                                                    "https://lockmere.tervalon.com/download/extensions"};
inline constexpr TBuiltInStringSetting SignatureHelpPage{
    "InvalidSignatureHelpPage", "https://lockmere.tervalon.com/help/invalid-code-signature"};

} // namespace

void CenterWindowOver(QWidget& window, const QRect& over)
{
    QRect area = over;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (area.isEmpty() && screen)
        area = screen->availableGeometry();
    QRect frame(QPoint(), window.size());
    frame.moveCenter(area.center());
    if (screen) {
        const QRect room = screen->availableGeometry();
        frame.moveLeft(qBound(room.left(), frame.left(), qMax(room.left(), room.right() - frame.width())));
        frame.moveTop(qBound(room.top(), frame.top(), qMax(room.top(), room.bottom() - frame.height())));
    }
    window.move(frame.topLeft());
}

void BringWindowForward(QWidget& window)
{
    window.raise();
    window.activateWindow();
}

QString ExtensionUpdateHelpUrl()
{
    return ReadBuiltInSetting(UpdateHelpPage);
}

QString ExtensionDownloadUrl()
{
    return ReadBuiltInSetting(DownloadPage);
}

QString InvalidSignatureHelpUrl()
{
    return ReadBuiltInSetting(SignatureHelpPage);
}

} // namespace lm
