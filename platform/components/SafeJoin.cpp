/*
 * Builds the path of an archive entry from text alone, touching no file, and keeps the running
 * totals of one unpacking. Packed sizes must be reported through AddEntry or SetPacked before
 * AddBytes, which measures its ratio against them.
 */
#include "platform/components/SafeJoin.h"

#include <QStringList>

#include <algorithm>

namespace lm {

namespace {

bool HasControlCharacter(const QString& name)
{
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

bool StartsWithDrive(const QString& name)
{
    return name.size() >= 2 && name[1] == u':' && name[0].isLetter() && name[0].unicode() < 0x80;
}

} // namespace

bool SafeJoin(const QString& root, const QString& name, QString& path)
{
    path.clear();
    if (root.isEmpty() || name.isEmpty() || HasControlCharacter(name) || StartsWithDrive(name) ||
        name.startsWith(u'/') || name.startsWith(u'\\'))
        return false;
    QStringList steps;
    for (const QString& step : QString(name).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts)) {
        // Refused, not resolved, so even "a/../b" fails.
        if (step == u"..")
            return false;
        if (step != u".")
            steps.append(step);
    }
    if (steps.isEmpty())
        return false;
    path = root;
    if (!path.endsWith(u'/'))
        path += u'/';
    path += steps.join(u'/');
    return true;
}

bool TUnpackBudget::AddEntry(qint64 packed)
{
    // A negative size counts as zero and can't lower the total.
    m_packed += std::max<qint64>(packed, 0);
    return ++m_entries <= m_limits.MaxEntries;
}

bool TUnpackBudget::AddBytes(qint64 unpacked)
{
    m_bytes += unpacked;
    if (m_bytes > m_limits.MaxBytes)
        return false;
    // With the default limits, 200 MiB unpacked needs at least 2 MiB packed.
    return m_bytes <= m_limits.RatioFloor || m_bytes <= m_limits.MaxRatio * std::max<qint64>(m_packed, 1);
}

} // namespace lm
