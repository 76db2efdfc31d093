/*
 * Packs agent requests into fixed 48-byte records and back, and moves their texts beside the
 * record. A sender fills slots with SetAgentArgText or SetAgentArgNumber, and keeps the returned
 * mapping object until the send has returned. The receiver rebuilds the record with FromBytes or
 * FromCopyData and then reads each text with GetAgentArgText, which uses up the slot's atom. The
 * slot's length alone tells which way a text travelled, so both sides must agree on
 * kMaxAgentAtomText.
 */
#include "foundation/uAgentRequest.h"

#include "platform/win/WinAtoms.h"

#include <QUuid>
#include <QtEndian>

#include <cstring>

namespace lm {

namespace {

// The slots follow the two 4-byte fields ID and nArgs: 8 + 5 * 8 gives the 48 bytes of the record.
constexpr int kSlotOffset = 8;
constexpr int kSlotSize = 8;
// The name of a mapping, a braced GUID, fits an atom's buffer of this size.
constexpr int kMappingNameBuffer = 255;

void PutInt(QByteArray& bytes, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + offset);
}

quint32 TakeInt(QByteArrayView bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.data() + offset);
}

// The text with its closing zero in a new mapping named by a new GUID; the atom of that name.
TAgentArgMapping PassInMapping(TAgentArg& arg, const QString& text)
{
    const QString name = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    // Two bytes for each code unit and for the closing zero: 300 units need 602 bytes.
    const qint64 bytes = (qint64(text.size()) + 1) * qint64(sizeof(char16_t));
    // A name already in use is refused, so the text is only written into a mapping created here.
    TFileMapping mapping = CreateFileMapping(PAGE_READWRITE, bytes, name);
    if (!mapping || mapping.AlreadyExisted())
        return {};
    {
        // The inner block ends the view before the mapping is moved out to the caller.
        TMappedView view = MapViewOfFile(mapping, FILE_MAP_WRITE);
        if (!view || view.Size() < bytes)
            return {};
        std::memcpy(view.Data(), text.utf16(), size_t(bytes));
    }
    const ATOM atom = GlobalAddAtom(name);
    if (atom == 0)
        return {};
    // The slot is filled only after every step has succeeded; an early return leaves it as the
    // caller cleared it.
    arg.Length = qint32(text.size());
    arg.Value = atom;
    return TAgentArgMapping(std::move(mapping));
}

QString ReadMapping(const QString& name, int length)
{
    const TFileMapping mapping = OpenFileMapping(FILE_MAP_READ, name);
    if (!mapping)
        return {};
    const TMappedView view = MapViewOfFile(mapping, FILE_MAP_READ);
    if (!view)
        return {};
    // The stated length comes from the sender, so the view's real size limits the copy too.
    const qint64 units = std::min<qint64>(length, view.Size() / qint64(sizeof(char16_t)));
    QString text(qsizetype(units), Qt::Uninitialized);
    std::memcpy(text.data(), view.Data(), size_t(units) * sizeof(char16_t));
    const qsizetype end = text.indexOf(QChar(u'\0'));
    if (end >= 0)
        text.truncate(end);
    return text;
}

} // namespace

QByteArray TAgentRequest::ToBytes() const
{
    QByteArray bytes(kAgentRequestSize, '\0');
    PutInt(bytes, 0, quint32(ID));
    PutInt(bytes, 4, quint32(nArgs));
    // All five slots are written whatever nArgs says. Slot 2, for example, has its length at
    // offset 24 and its value at 28.
    for (int i = 0; i < kAgentArgSlots; ++i) {
        PutInt(bytes, kSlotOffset + i * kSlotSize, quint32(Args[size_t(i)].Length));
        PutInt(bytes, kSlotOffset + i * kSlotSize + 4, Args[size_t(i)].Value);
    }
    return bytes;
}

std::optional<TAgentRequest> TAgentRequest::FromBytes(QByteArrayView bytes)
{
    // This check keeps every read below in range; the last one takes bytes 44 to 47.
    if (bytes.size() != kAgentRequestSize)
        return std::nullopt;
    TAgentRequest request;
    request.ID = qint32(TakeInt(bytes, 0));
    request.nArgs = qint32(TakeInt(bytes, 4));
    for (int i = 0; i < kAgentArgSlots; ++i) {
        request.Args[size_t(i)].Length = qint32(TakeInt(bytes, kSlotOffset + i * kSlotSize));
        request.Args[size_t(i)].Value = TakeInt(bytes, kSlotOffset + i * kSlotSize + 4);
    }
    return request;
}

std::optional<TAgentRequest> TAgentRequest::FromCopyData(const COPYDATASTRUCT* data)
{
    if (data == nullptr || data->lpData == nullptr || data->cbData != DWORD(kAgentRequestSize))
        return std::nullopt;
    return FromBytes(QByteArrayView(static_cast<const char*>(data->lpData), kAgentRequestSize));
}

TAgentRequest MakeAgentRequest(qint32 id, qint32 nArgs)
{
    TAgentRequest request;
    request.ID = id;
    request.nArgs = nArgs;
    return request;
}

void SetAgentArgNumber(TAgentArg& arg, quint32 value)
{
    arg.Length = 0;
    arg.Value = value;
}

quint32 GetAgentArgNumber(const TAgentArg& arg)
{
    return arg.Value;
}

QString TruncateText(const QString& text, int maxLength)
{
    // A negative maxLength gives an empty text.
    return text.size() > maxLength ? text.left(std::max(maxLength, 0)) : text;
}

TAgentArgMapping::~TAgentArgMapping()
{
    Close();
}

TAgentArgMapping& TAgentArgMapping::operator=(TAgentArgMapping&& other) noexcept
{
    if (this != &other) {
        // The mapping held so far is wiped and closed before its handle is overwritten.
        Close();
        m_mapping = std::move(other.m_mapping);
    }
    return *this;
}

void TAgentArgMapping::Close()
{
    if (!m_mapping)
        return;
    // The text may be a login's fill data: no copy stays in shared memory.
    if (TMappedView view = MapViewOfFile(m_mapping, FILE_MAP_WRITE))
        std::memset(view.Data(), 0, size_t(view.Size()));
    m_mapping.Close();
}

TAgentArgMapping SetAgentArgText(TAgentArg& arg, const QString& text)
{
    // Clearing first means that each failure below leaves an empty slot.
    arg = TAgentArg{};
    const QString cut = TruncateText(text, kMaxAgentArgText);
    if (cut.isEmpty())
        return {};
    // Up to 255 units go as the atom's name, 256 to 2047 through a mapping.
    if (cut.size() > kMaxAgentAtomText)
        return PassInMapping(arg, cut);
    const ATOM atom = GlobalAddAtom(cut);
    if (atom != 0) {
        arg.Length = qint32(cut.size());
        arg.Value = atom;
    }
    return {};
}

QString GetAgentArgText(const TAgentArg& arg, bool* valid)
{
    const ATOM atom = arg.Atom();
    const bool inRange = arg.Length >= 0 && arg.Length <= kMaxAgentArgText;
    if (valid != nullptr)
        *valid = inRange;
    if (atom == 0)
        return {};
    // The atom is deleted even when the length makes the text unusable, since the receiver is the
    // one who frees it.
    if (!inRange || arg.Length == 0) {
        GlobalDeleteAtom(atom);
        return {};
    }
    if (arg.Length <= kMaxAgentAtomText) {
        // One more unit than the text leaves room for the closing zero.
        const QString text = GlobalGetAtomName(atom, arg.Length + 1);
        GlobalDeleteAtom(atom);
        return text;
    }
    const QString name = GlobalGetAtomName(atom, kMappingNameBuffer);
    // For a long text the atom only names the mapping, so it can go before the mapping is opened.
    GlobalDeleteAtom(atom);
    if (name.isEmpty())
        return {};
    return ReadMapping(name, arg.Length);
}

} // namespace lm
