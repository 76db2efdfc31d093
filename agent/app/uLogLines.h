// The kept lines of the agent's log: the last 5000 distinct lines (ignoring case), for the
// debug window and for the file that the main program attaches to its reports.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <mutex>

namespace lm {

class TLmLogLines
{
  public:
    static constexpr int kMaxLines = 5000;

    TLmLogLines() = default;
    // Stops being the log's sink when it is one.
    ~TLmLogLines();
    TLmLogLines(const TLmLogLines&) = delete;
    TLmLogLines& operator=(const TLmLogLines&) = delete;

    // Makes this the log's sink, or lets go of it.
    void Attach();
    void Detach();

    // Keeps the line unless closing, or an equal line (ignoring case) is already kept; the
    // oldest line goes when 5000 are kept. Answers whether it was kept.
    bool AddLogLine(const QString& line);
    // From now on lines are dropped: the window's close has been decided.
    void SetClosing();

    QStringList Lines() const;
    int Count() const;
    // Writes the kept lines, one per line, as UTF-8, replacing the file in one step.
    bool SaveToFile(const QString& path) const;

  private:
    mutable std::mutex m_lock;
    std::deque<QString> m_lines;
    QSet<QString> m_folded;
    bool m_closing = false;
    bool m_attached = false;
};

} // namespace lm
