// The record the broker client and the broker program exchange by WM_COPYDATA, its commands,
// and how texts and byte streams travel beside it (atoms and named sections).
#pragma once

#include "platform/win/WinMapping.h"
#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace lm {

static_assert(std::endian::native == std::endian::little, "the broker record is little-endian");

constexpr int kBrokerParamSize = 328;
constexpr int kBrokerParamCount = 5;
constexpr int kBrokerMessageSize = 8 + kBrokerParamCount * kBrokerParamSize;

enum TBrokerCommand : qint32 {
    bcFindFirst = 1,
    bcFindNext = 2,
    bcFindClose = 3,
    bcWriteInteger = 4,
    bcWriteString = 5,
    bcWriteDateTime = 6,
    bcDeleteKey = 7,
    bcFileAge = 8,
    bcDeleteFile = 9,
    bcWriteText = 10,
    bcWriteStream = 11,
    bcCopyFile = 12,
    bcCreateFolders = 13,
    bcTestOpenFile = 14,
};

constexpr char kBrokerMutexName[] = "LockmereBroker";
constexpr char kBrokerWindowClass[] = "TFrmLmBroker";
constexpr char kBrokerProgramName[] = "TervaLmBroker";

struct TFileTime
{
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

// The system's find-data record of a found file, with the name in bytes (UTF-8 here).
struct TWin32FindDataA
{
    DWORD dwFileAttributes = 0;
    TFileTime ftCreationTime;
    TFileTime ftLastAccessTime;
    TFileTime ftLastWriteTime;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    DWORD dwReserved0 = 0;
    DWORD dwReserved1 = 0;
    char cFileName[260] = {};
    char cAlternateFileName[14] = {};
};
static_assert(sizeof(TWin32FindDataA) == 320);

// One parameter slot: its bytes are read as one of several overlaid fields, as the command
// says: Length (0-3), Value or Atom (4-7), DateTime (8-15) or FindData (4-323).
class TBrokerParam
{
  public:
    qint32 Length() const { return Get<qint32>(0); }
    void SetLength(qint32 value) { Put(0, value); }
    qint32 Value() const { return Get<qint32>(4); }
    void SetValue(qint32 value) { Put(4, value); }
    ATOM Atom() const { return Get<ATOM>(4); }
    void SetAtom(ATOM atom)
    {
        Put(4, qint32(0));
        Put(4, atom);
    }
    double DateTime() const { return Get<double>(8); }
    void SetDateTime(double value) { Put(8, value); }
    TWin32FindDataA FindData() const { return Get<TWin32FindDataA>(4); }
    void SetFindData(const TWin32FindDataA& data) { Put(4, data); }

  private:
    template <typename T> T Get(size_t offset) const
    {
        T value;
        std::memcpy(&value, m_bytes.data() + offset, sizeof value);
        return value;
    }
    template <typename T> void Put(size_t offset, const T& value)
    {
        std::memcpy(m_bytes.data() + offset, &value, sizeof value);
    }

    std::array<std::byte, kBrokerParamSize> m_bytes{};
};
static_assert(sizeof(TBrokerParam) == kBrokerParamSize);

// A request and a reply alike; a reply repeats the request's command.
struct TBrokerMessage
{
    qint32 Command = 0;
    qint32 ParamCount = 0;
    TBrokerParam Params[kBrokerParamCount];
};
static_assert(sizeof(TBrokerMessage) == kBrokerMessageSize);

// A text into a slot: Length is its size in bytes (UTF-8 for wide text), Atom carries it (a
// long text lies in a section the atom names, kept by this program until the receiver has
// taken it). A text with a zero character arrives cut at it. False when no atom could be made.
bool WriteBrokerParamString(TBrokerParam& param, const QString& text);
bool WriteBrokerParamText(TBrokerParam& param, QByteArrayView text);
// The text of a slot; the atom is deleted. Empty for a text that can no longer be read.
QString ReadBrokerParamString(const TBrokerParam& param);
QByteArray ReadBrokerParamText(const TBrokerParam& param);
// Deletes the atom of a text slot that its receiver never took.
void DiscardBrokerParamString(const TBrokerParam& param);

// A byte stream into a slot: always in a new section of exactly its size, named by a new
// GUID whose atom goes into Atom. The section lives while the returned handle is held; the
// sender closes it after the exchange. An invalid handle for an empty stream or a failure.
TFileMapping WriteBrokerParamStream(TBrokerParam& param, QByteArrayView bytes);
// The bytes of a stream slot, at most Length of them; the atom is deleted.
QByteArray ReadBrokerParamStream(const TBrokerParam& param);

} // namespace lm
