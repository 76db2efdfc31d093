// Where a window was and how large, kept between runs as a 20-byte record in the registry under
// the form's name, and put back onto the visible desktop.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

class QWidget;

namespace lm {

constexpr std::uint8_t WINDOW_STATE_NORMAL = 0;
constexpr std::uint8_t WINDOW_STATE_MAXIMIZED = 2;
constexpr int kWindowRecordSize = 20;

// Little-endian: left, top, width, height as signed 32-bit numbers, the state byte, three zeros.
struct TWindowRecord
{
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint8_t State = WINDOW_STATE_NORMAL;
};

QByteArray EncodeWindowRecord(const TWindowRecord& record);
// Only a record of exactly 20 bytes with a positive width and height: anything else would
// place a window from garbage.
std::optional<TWindowRecord> DecodeWindowRecord(QByteArrayView bytes);

// The rectangle moved onto the desktop where it passes an edge, or nothing when its top-left
// corner still lies outside (a window larger than the desktop).
std::optional<QRect> ClampToDesktop(std::int32_t left, std::int32_t top, std::int32_t width,
                                    std::int32_t height, const QRect& desktop);
// With more than one monitor the rectangle around all of them, else the primary's work area.
QRect GetDesktopRect();

// The record stored as the default value of the key (a path below the current user's root),
// of binary or unknown type; the key is not created.
bool ReadWindowPosition(const QString& keyPath, TWindowRecord& record);
// Stores the window's normal bounds (its restored ones when maximised or minimised) and the
// caller's state byte under parentKey\name (the form's object name when empty); false when
// nothing could be written.
bool SaveWindowPosition(const QWidget& form, std::uint8_t state, const QString& parentKey,
                        const QString& name = {});
// Reads the record and applies it on the current desktop; false when there was none to use.
bool RestoreWindowPosition(QWidget& form, const QString& parentKey, const QString& name = {});
// Applies a record: clamped to the desktop, at least the form's minimum size, maximised again
// when it was and the form has a maximise box. Without `placeWindow` (a desktop that places
// windows itself, as Wayland does) only the size and the state are set.
bool ApplyWindowPosition(QWidget& form, const TWindowRecord& record, const QRect& desktop, bool placeWindow);

} // namespace lm
