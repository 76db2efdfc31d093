// Where an archive entry may land: one join of an entry name under a target folder that refuses
// every name that could reach outside it, and the totals that bound one unpacking.
#pragma once

#include <QString>

namespace lm {

// The folder below `root` that an entry name stands for, in `path`; false, with `path` empty,
// for an absolute name, a drive letter, a ".." step, a control character or a name with no
// step left. "/" and "\" both separate steps; "." steps and empty steps fall away. A trailing
// separator (a folder entry) is dropped.
bool SafeJoin(const QString& root, const QString& name, QString& path);

// Bounds of one unpacking against archives built to fill the disk.
struct TUnpackLimits
{
    qint64 MaxEntries = 1000000;
    qint64 MaxBytes = qint64(16) << 30;
    // Unpacked bytes per packed byte, looked at once the unpacked bytes pass RatioFloor.
    qint64 MaxRatio = 100;
    qint64 RatioFloor = qint64(64) << 20;
};

// The running totals of one unpacking checked against its limits.
class TUnpackBudget
{
  public:
    explicit TUnpackBudget(const TUnpackLimits& limits) : m_limits(limits) {}
    // False when one more entry is more than allowed; its packed size counts from now on.
    bool AddEntry(qint64 packed = 0);
    // For a stream: the packed bytes read so far.
    void SetPacked(qint64 packed) { m_packed = packed; }
    // False when the unpacked bytes so far, or their ratio to the packed ones, pass a limit.
    bool AddBytes(qint64 unpacked);
    qint64 Bytes() const { return m_bytes; }

  private:
    TUnpackLimits m_limits;
    qint64 m_entries = 0;
    qint64 m_bytes = 0;
    qint64 m_packed = 0;
};

} // namespace lm
