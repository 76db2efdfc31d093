/*
 * Filters log lines by level and repetition, formats them and hands them to a replaceable sink.
 * The named and sender-based entry points and the form-filling library's callback all end in
 * Write. Threshold, last text, sink and clock share one state behind one mutex. Until a sink is
 * set, lines are dropped after the filters.
 */
#include "agent/app/uLog.h"

#include <QMetaObject>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace lm {

namespace {

constexpr int kDefaultThreshold = 2;
constexpr qsizetype kSourceColumns = 20;
constexpr qsizetype kMaxSource = 255;
constexpr qsizetype kMaxNoeticText = 256;

struct TLogState
{
    // Held while the sink and the clock run, and not recursive: neither may call back into TLmLog.
    std::mutex lock;
    int threshold = kDefaultThreshold;
    QString lastText;
    TLmLogSink sink;
    TLmLogClock clock;
};

TLogState& State()
{
    // Built on first use, which C++ makes thread-safe, so logging works during static
    // initialisation too.
    static TLogState state;
    return state;
}

} // namespace

void TLmLog::Info(const QObject* sender, const QString& text, bool allowRepeat)
{
    Write(SourceOf(sender), text, allowRepeat, TLmLogLevel::Info);
}

void TLmLog::Warn(const QObject* sender, const QString& text)
{
    Write(SourceOf(sender), text, false, TLmLogLevel::Warn);
}

void TLmLog::WarnNamed(QStringView source, const QString& text)
{
    Write(source, text, false, TLmLogLevel::Warn);
}

void TLmLog::Error(const QObject* sender, const QString& text)
{
    Write(SourceOf(sender), text, false, TLmLogLevel::Error);
}

void TLmLog::ErrorNamed(QStringView source, const QString& text)
{
    Write(source, text, false, TLmLogLevel::Error);
}

void TLmLog::NoeticNamed(QStringView source, const QString& text)
{
    Write(source, text, false, TLmLogLevel::Noetic);
}

void TLmLog::SaveNamed(QStringView source, const QString& text)
{
    Write(source, text, false, TLmLogLevel::Save);
}

void TLmLog::Write(QStringView source, const QString& text, bool allowRepeat, TLmLogLevel level)
{
    TLogState& state = State();
    const std::lock_guard guard(state.lock);
    // Higher numbers are more detailed. A line stopped here does not become the last text.
    if (int(level) > state.threshold)
        return;
    // Compares the text alone, whatever its source or level, with the line just before: "A", "a"
    // gives one line, while "A", "B", "A" gives three. Empty texts are not treated as repeats.
    if (!allowRepeat && !state.lastText.isEmpty() && state.lastText.compare(text, Qt::CaseInsensitive) == 0)
        return;
    // Remembered even without a sink, so the same text right after one is set still counts as a
    // repeat.
    state.lastText = text;
    if (!state.sink)
        return;
    const QTime now = state.clock ? state.clock() : QTime::currentTime();
    try {
        state.sink(FormatLine(now, level, source, text));
    } catch (...) {
        // Writing a line never fails towards the caller.
    }
}

void TLmLog::SetThreshold(int threshold)
{
    const std::lock_guard guard(State().lock);
    State().threshold = std::clamp(threshold, int(TLmLogLevel::Error), int(TLmLogLevel::Save));
}

int TLmLog::Threshold()
{
    const std::lock_guard guard(State().lock);
    return State().threshold;
}

void TLmLog::SetThresholdFromSwitch(int logLevel)
{
    // The switch counts from 1 and the threshold from one lower: the switch's default of 3 becomes
    // 2, equal to kDefaultThreshold. SetThreshold clamps values out of range.
    SetThreshold(logLevel - 1);
}

void TLmLog::SetSink(TLmLogSink sink)
{
    const std::lock_guard guard(State().lock);
    State().sink = std::move(sink);
}

void TLmLog::SetClock(TLmLogClock clock)
{
    const std::lock_guard guard(State().lock);
    State().clock = std::move(clock);
}

void TLmLog::Reset()
{
    TLogState& state = State();
    const std::lock_guard guard(state.lock);
    state.threshold = kDefaultThreshold;
    state.lastText.clear();
    state.sink = nullptr;
    state.clock = nullptr;
}

QString TLmLog::LevelText(TLmLogLevel level)
{
    switch (level) {
    case TLmLogLevel::Error:
        return QStringLiteral("ERROR");
    case TLmLogLevel::Warn:
        return QStringLiteral(" WARN");
    case TLmLogLevel::Info:
        return QStringLiteral(" INFO");
    case TLmLogLevel::Noetic:
        return QStringLiteral("NOETIC");
    case TLmLogLevel::Save:
        return QStringLiteral(" SAVE");
    }
    return {};
}

QString TLmLog::FormatLine(QTime time, TLmLogLevel level, QStringView source, QStringView text)
{
    const QString name = source.left(kMaxSource).toString();
    // The source and text go in last and in a single arg call, so a "%1" inside them is not taken
    // for a placeholder. A source longer than 20 characters is not cut to the column but widens
    // the line.
    return QStringLiteral("%1:%2:%3 [%4] %5: %6")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(LevelText(level), name.rightJustified(kSourceColumns, u' '), text);
}

QString TLmLog::SourceOf(const QObject* sender)
{
    if (!sender)
        return {};
    // Drops the namespace: "lm::TComboBoxEx" becomes "TComboBoxEx". A class without Q_OBJECT
    // appears under its nearest base that has it.
    const QString name = QString::fromLatin1(sender->metaObject()->className());
    const qsizetype colon = name.lastIndexOf(u':');
    return colon < 0 ? name : name.mid(colon + 1);
}

// Maps the library's levels 3, 4 and 5 to the log's own and ignores the others. The result is 0 in
// every case.
extern "C" int NoeticLogCallback(void* /*context*/, std::int32_t level, const char* source,
                                 std::int32_t messageLength, const char* message)
{
    TLmLogLevel logLevel;
    switch (level) {
    case 3:
        logLevel = TLmLogLevel::Noetic;
        break;
    case 4:
        logLevel = TLmLogLevel::Warn;
        break;
    case 5:
        logLevel = TLmLogLevel::Error;
        break;
    default:
        return 0;
    }
    // Reads at most 255 bytes, so a name without a terminator cannot run on further.
    const QString name =
        source ? QString::fromUtf8(source, qsizetype(strnlen(source, kMaxSource))) : QString();
    // The stated length is clamped to 0 to 256 and a zero byte ends the text sooner: -1 gives
    // nothing, 1000 gives at most 256 bytes. A null message counts as empty.
    const qsizetype cut =
        message ? qsizetype(strnlen(message, size_t(std::clamp<qsizetype>(messageLength, 0, kMaxNoeticText))))
                : 0;
    TLmLog::Write(name, QString::fromUtf8(message, cut), false, logLevel);
    return 0;
}

} // namespace lm
