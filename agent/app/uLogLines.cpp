/*
 * Keeps the formatted log lines in a deque for their order, beside a set of their case-folded
 * forms for the duplicate test. Lines come in through the sink that Attach installs, on whichever
 * thread logs. One mutex covers both containers and the closing flag, and readers get a copy.
 */
#include "agent/app/uLogLines.h"

#include "agent/app/uLog.h"
#include "foundation/uFileProcs.h"

namespace lm {

TLmLogLines::~TLmLogLines()
{
    Detach();
}

void TLmLogLines::Attach()
{
    TLmLog::SetSink([this](const QString& line) { AddLogLine(line); });
    m_attached = true;
}

void TLmLogLines::Detach()
{
    if (m_attached)
        TLmLog::SetSink(nullptr);
    m_attached = false;
}

bool TLmLogLines::AddLogLine(const QString& line)
{
    const std::lock_guard guard(m_lock);
    if (m_closing)
        return false;
    QString folded = line.toCaseFolded();
    if (m_folded.contains(folded))
        return false;
    // Both containers shrink together: a folded form left behind would bar its line from being
    // kept again.
    while (m_lines.size() >= size_t(kMaxLines)) {
        m_folded.remove(m_lines.front().toCaseFolded());
        m_lines.pop_front();
    }
    m_lines.push_back(line);
    m_folded.insert(std::move(folded));
    return true;
}

void TLmLogLines::SetClosing()
{
    const std::lock_guard guard(m_lock);
    m_closing = true;
}

QStringList TLmLogLines::Lines() const
{
    const std::lock_guard guard(m_lock);
    return QStringList(m_lines.begin(), m_lines.end());
}

int TLmLogLines::Count() const
{
    const std::lock_guard guard(m_lock);
    return int(m_lines.size());
}

bool TLmLogLines::SaveToFile(const QString& path) const
{
    QByteArray text;
    // Lines() copies under the lock, so logging threads do not wait for the file.
    for (const QString& line : Lines()) {
        text += line.toUtf8();
        text += '\n';
    }
    return WritePrivateTextFile(path, text, false);
}

} // namespace lm
