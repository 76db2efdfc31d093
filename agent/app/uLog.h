// The agent's log: every unit of the agent writes its diagnostic lines through TLmLog, which
// drops lines above the threshold and immediate repeats, formats the rest and hands them to
// one sink. Safe to call from any thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringView>
#include <QTime>

#include <cstdint>
#include <functional>

namespace lm {

enum class TLmLogLevel : int {
    Error = 0,
    Warn = 1,
    Info = 2,
    Noetic = 3,
    Save = 4,
};

// Receives each whole formatted line. It runs under the log's lock, so it must not write to
// the log itself.
using TLmLogSink = std::function<void(const QString& line)>;
// The local time of day a line is stamped with.
using TLmLogClock = std::function<QTime()>;

class TLmLog
{
  public:
    TLmLog() = delete;

    static void Info(const QObject* sender, const QString& text, bool allowRepeat = false);
    static void Warn(const QObject* sender, const QString& text);
    static void WarnNamed(QStringView source, const QString& text);
    static void Error(const QObject* sender, const QString& text);
    static void ErrorNamed(QStringView source, const QString& text);
    static void NoeticNamed(QStringView source, const QString& text);
    static void SaveNamed(QStringView source, const QString& text);
    // Drops the line when its level is above the threshold, or when repeats are not allowed
    // and the text equals the previous one ignoring case; otherwise the sink gets it.
    static void Write(QStringView source, const QString& text, bool allowRepeat, TLmLogLevel level);

    // 0 (errors only) to 4 (everything); 2 at start.
    static void SetThreshold(int threshold);
    static int Threshold();
    // The threshold from the "-log-level" switch: 1 ERROR ... 5 SAVE, clamped to that range.
    static void SetThresholdFromSwitch(int logLevel);
    static void SetSink(TLmLogSink sink);
    // nullptr: the local time now.
    static void SetClock(TLmLogClock clock);
    // Back to the start: default threshold, no sink, local time, no previous text.
    static void Reset();

    // "hh:mm:ss [LEVEL] source: text", the source right-aligned in 20 columns.
    static QString FormatLine(QTime time, TLmLogLevel level, QStringView source, QStringView text);
    static QString LevelText(TLmLogLevel level);
    // The class name of `sender` without its namespace; empty for nullptr.
    static QString SourceOf(const QObject* sender);
};

// The form-filling library's log callback: levels 3, 4 and 5 become NOETIC, WARN and ERROR
// lines under the given source name; the message is cut to its length and 256 bytes at most.
// Lower levels are dropped. Always answers 0.
extern "C" int NoeticLogCallback(void* context, std::int32_t level, const char* source,
                                 std::int32_t messageLength, const char* message);

} // namespace lm
