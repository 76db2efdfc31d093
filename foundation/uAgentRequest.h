// The 48-byte record of every request between the agent and the browser helper library, and
// the hand-over of its texts: a short text as a global atom, a long one in a named mapping.
#pragma once

#include "platform/win/WinMapping.h"
#include "platform/win/WinMessages.h"
#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>

namespace lm {

constexpr int kAgentRequestSize = 48;
constexpr int kAgentArgSlots = 5;
// The longest text a slot carries, in UTF-16 code units.
constexpr int kMaxAgentArgText = 2047;
// The longest text that travels as the atom's own name.
constexpr int kMaxAgentAtomText = 255;

// Request codes, the same numbers in both directions.
// Connect: slot 0 the frame window, slot 1 the tab window, slot 2 the sealed connection
// identifier and, with nArgs 4, slot 3 the TimeTokenWindow in which the helper derived its
// session key (so that a connect across a window boundary gives both sides one key).
constexpr qint32 kAgentConnect = 1;
constexpr qint32 kAgentDisconnect = 2;
constexpr qint32 kAgentShowPopup = 3;
constexpr qint32 kAgentActiveURL = 4;
constexpr qint32 kAgentAutoSave = 5;
constexpr qint32 kAgentManualSave = 6;
constexpr qint32 kAgentFill = 7;
constexpr qint32 kAgentShowMessage = 8;
constexpr qint32 kAgentPressEnter = 9;
constexpr qint32 kAgentMayAutoSave = 10;
constexpr qint32 kAgentBookmarkFill = 11;
constexpr qint32 kAgentChangePassword = 12;

// One slot: a text (its length and atom in the low 16 bits of Value) or a number (length 0).
struct TAgentArg
{
    qint32 Length = 0;
    quint32 Value = 0;

    ATOM Atom() const { return ATOM(Value & 0xFFFFu); }
};

struct TAgentRequest
{
    qint32 ID = 0;
    qint32 nArgs = 0;
    std::array<TAgentArg, kAgentArgSlots> Args{};

    // The 48 little-endian bytes.
    QByteArray ToBytes() const;
    // The record of exactly 48 bytes; nothing for any other size.
    static std::optional<TAgentRequest> FromBytes(QByteArrayView bytes);
    // The record a WM_COPYDATA message carries; nothing without data or of another size.
    static std::optional<TAgentRequest> FromCopyData(const COPYDATASTRUCT* data);
};

// A zero-filled record of the request.
TAgentRequest MakeAgentRequest(qint32 id, qint32 nArgs);

void SetAgentArgNumber(TAgentArg& arg, quint32 value);
quint32 GetAgentArgNumber(const TAgentArg& arg);

// The text cut to at most maxLength UTF-16 code units.
QString TruncateText(const QString& text, int maxLength);

// The mapping of a long text sent in a slot. Keep it until the send has returned; it is
// zeroed and closed when it goes. Invalid for a text that travelled as an atom alone.
class TAgentArgMapping
{
  public:
    TAgentArgMapping() = default;
    explicit TAgentArgMapping(TFileMapping mapping) : m_mapping(std::move(mapping)) {}
    ~TAgentArgMapping();
    TAgentArgMapping(TAgentArgMapping&& other) noexcept = default;
    TAgentArgMapping& operator=(TAgentArgMapping&& other) noexcept;
    TAgentArgMapping(const TAgentArgMapping&) = delete;
    TAgentArgMapping& operator=(const TAgentArgMapping&) = delete;

    bool IsValid() const { return m_mapping.IsValid(); }
    void Close();

  private:
    TFileMapping m_mapping;
};

// Puts the text (cut to 2047 code units) into the slot. A slot whose atom or mapping cannot be
// made is left empty (length 0, atom 0).
TAgentArgMapping SetAgentArgText(TAgentArg& arg, const QString& text);
// The slot's text; the atom is deleted in every case. Empty for an atom or a mapping that does
// not exist; empty with *valid false for a length outside 0 to 2047. Nothing is read beyond
// the stated length or the mapping's size.
QString GetAgentArgText(const TAgentArg& arg, bool* valid = nullptr);

} // namespace lm
