/*
 * Stores a window's place in the registry and puts it back. Saving takes the normal bounds,
 * encodes them and writes them under the key that RecordKey builds; restoring reads and decodes
 * that value, clamps the rectangle to the desktop and applies it, so both need the same parent key
 * and name. A missing or unusable record ends the restore with false before the window is touched.
 */
#include "ui/uWindowPosition.h"

#include "platform/win/WinRegistry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtEndian>

#include <algorithm>

namespace lm {

namespace {

// Gives an empty key for a form without any name. Saving and reading both refuse that, so no
// record lands on the parent key itself.
QString RecordKey(const QWidget& form, const QString& parentKey, const QString& name)
{
    const QString formName = name.isEmpty() ? form.objectName() : name;
    return formName.isEmpty() ? QString() : parentKey + u'\\' + formName;
}

// The button hint decides only for customised frames and for window types other than a plain
// window; a plain window without the custom hint counts as having the box.
bool HasMaximizeBox(const QWidget& form)
{
    const Qt::WindowFlags flags = form.windowFlags();
    if (flags.testFlag(Qt::CustomizeWindowHint) || form.windowType() != Qt::Window)
        return flags.testFlag(Qt::WindowMaximizeButtonHint);
    return true;
}

// Compositors that place windows themselves ignore a client's position.
bool PositionsHonoured()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

QByteArray EncodeWindowRecord(const TWindowRecord& record)
{
    QByteArray bytes(kWindowRecordSize, '\0');
    qToLittleEndian<std::int32_t>(record.Left, bytes.data());
    qToLittleEndian<std::int32_t>(record.Top, bytes.data() + 4);
    qToLittleEndian<std::int32_t>(record.Width, bytes.data() + 8);
    qToLittleEndian<std::int32_t>(record.Height, bytes.data() + 12);
    bytes[16] = char(record.State);
    return bytes;
}

std::optional<TWindowRecord> DecodeWindowRecord(QByteArrayView bytes)
{
    if (bytes.size() != kWindowRecordSize)
        return std::nullopt;
    TWindowRecord record;
    record.Left = qFromLittleEndian<std::int32_t>(bytes.data());
    record.Top = qFromLittleEndian<std::int32_t>(bytes.data() + 4);
    record.Width = qFromLittleEndian<std::int32_t>(bytes.data() + 8);
    record.Height = qFromLittleEndian<std::int32_t>(bytes.data() + 12);
    record.State = std::uint8_t(bytes[16]);
    if (record.Width <= 0 || record.Height <= 0)
        return std::nullopt;
    return record;
}

std::optional<QRect> ClampToDesktop(std::int32_t left, std::int32_t top, std::int32_t width,
                                    std::int32_t height, const QRect& desktop)
{
    // In 64 bits: a stored rectangle may be anything, and its far edge must not wrap.
    const std::int64_t deskLeft = desktop.x(), deskTop = desktop.y();
    const std::int64_t deskRight = deskLeft + desktop.width(), deskBottom = deskTop + desktop.height();
    std::int64_t x = std::max<std::int64_t>(left, deskLeft);
    std::int64_t y = std::max<std::int64_t>(top, deskTop);
    // The near edges were applied first; now the far ones pull the window back. On a desktop from
    // 0 to 1920 a window 800 wide at 1800 moves to 1120, while one 2000 wide ends at -80 and is
    // refused below.
    if (x + width > deskRight)
        x = deskRight - width;
    if (y + height > deskBottom)
        y = deskBottom - height;
    if (x < deskLeft || x >= deskRight || y < deskTop || y >= deskBottom)
        return std::nullopt;
    return QRect(int(x), int(y), width, height);
}

QRect GetDesktopRect()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    // Without a screen the rectangle is empty, and ClampToDesktop refuses a window of positive
    // size on it.
    if (!primary)
        return {};
    return QGuiApplication::screens().size() > 1 ? primary->virtualGeometry() : primary->availableGeometry();
}

bool ReadWindowPosition(const QString& keyPath, TWindowRecord& record)
{
    TRegistry registry(HKEY_CURRENT_USER);
    if (keyPath.isEmpty() || !registry.OpenKeyReadOnly(keyPath))
        return false;
    const std::optional<TRegValue> value = registry.ReadValue(QString());
    if (!value || (value->Type != REG_BINARY && value->Type != REG_NONE))
        return false;
    const std::optional<TWindowRecord> decoded = DecodeWindowRecord(value->Data);
    if (!decoded)
        return false;
    // The caller's record changes only once the value has decoded.
    record = *decoded;
    return true;
}

bool SaveWindowPosition(const QWidget& form, std::uint8_t state, const QString& parentKey,
                        const QString& name)
{
    const QString key = RecordKey(form, parentKey, name);
    if (key.isEmpty())
        return false;
    const bool normal = !form.isMaximized() && !form.isMinimized() && !form.isFullScreen();
    // The area a maximised window fills says nothing of the size it returns to, so the bounds then
    // come from normalGeometry.
    const QRect bounds = normal ? form.geometry() : form.normalGeometry();
    const TWindowRecord record{bounds.x(), bounds.y(), bounds.width(), bounds.height(), state};
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKey(key, true))
        return false;
    try {
        registry.WriteBinaryData(QString(), EncodeWindowRecord(record));
    } catch (const ERegistryException&) {
        return false;
    }
    return true;
}

bool ApplyWindowPosition(QWidget& form, const TWindowRecord& record, const QRect& desktop, bool placeWindow)
{
    const std::optional<QRect> clamped =
        ClampToDesktop(record.Left, record.Top, record.Width, record.Height, desktop);
    if (!clamped)
        return false;
    QRect bounds = *clamped;
    // Growing to the minimum keeps the clamped corner and extends right and down: a stored width
    // of 300 with a minimum of 400 becomes 400.
    if (form.minimumWidth() > 0)
        bounds.setWidth(std::max(bounds.width(), form.minimumWidth()));
    if (form.minimumHeight() > 0)
        bounds.setHeight(std::max(bounds.height(), form.minimumHeight()));
    if (placeWindow)
        form.setGeometry(bounds);
    else
        form.resize(bounds.size());
    // Set after the bounds, so that the window has them as its normal size to return to. Any other
    // state byte leaves the window state alone.
    if (record.State == WINDOW_STATE_MAXIMIZED && HasMaximizeBox(form))
        form.setWindowState(form.windowState() | Qt::WindowMaximized);
    return true;
}

bool RestoreWindowPosition(QWidget& form, const QString& parentKey, const QString& name)
{
    TWindowRecord record;
    // Without a usable record the second call is skipped and the form keeps its current size and
    // place.
    return ReadWindowPosition(RecordKey(form, parentKey, name), record) &&
           ApplyWindowPosition(form, record, GetDesktopRect(), PositionsHonoured());
}

} // namespace lm
