// The frame reader over any bytes: the first byte picks the protocol, the budget and how the
// rest is cut into reads. What is delivered, sent back and left must not depend on the cuts,
// no message passes the size limit, and the shared budget holds and is given back when the
// reader goes.
#include "agent/server/uWebSocketFrameReader.h"
#include "platform/win/fuzz/FuzzCheck.h"

#include <QList>

namespace {

struct TRun
{
    QList<QByteArray> messages;
    QByteArray sent;
    lm::TWebSocketFrameReader::TStatus status{};
};

// Feeds the bytes in pieces of `cut` bytes (all at once for 0), keeping what a call leaves
// for the next, as the connection does.
TRun Read(bool hixie, QByteArrayView bytes, qsizetype cut, const std::shared_ptr<lm::TWsBudget>& budget)
{
    TRun run;
    lm::TWebSocketFrameReader::TEvents events;
    events.log = [](const QString&, int) {};
    events.message = [&run](const QByteArray& text) {
        LM_FUZZ_CHECK(text.size() <= lm::kWsMaxMessage);
        run.messages.append(text);
    };
    events.send = [&run](const QByteArray& bytes) { run.sent += bytes; };
    {
        lm::TWebSocketFrameReader reader(hixie, events);
        reader.SetBudget(budget);
        QByteArray pending;
        for (qsizetype at = 0;
             at < bytes.size() && reader.Status() != lm::TWebSocketFrameReader::TStatus::Closed;) {
            const qsizetype take = cut == 0 ? bytes.size() - at : std::min(cut, bytes.size() - at);
            pending += bytes.sliced(at, take);
            at += take;
            const qsizetype used = reader.Feed(pending, 0);
            LM_FUZZ_CHECK(used >= 0 && used <= pending.size());
            pending.remove(0, used);
            LM_FUZZ_CHECK(budget->held >= 0 && budget->held <= budget->limit);
        }
        run.status = reader.Status();
    }
    LM_FUZZ_CHECK(budget->held == 0);
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool hixie = data[0] & 1;
    const qsizetype cut = (data[0] >> 2) + 1;
    // A small budget, as when other connections hold most of it.
    const bool tight = data[0] & 2;
    const QByteArrayView bytes = lm::FuzzBytes(data + 1, size - 1);
    const auto budget = std::make_shared<lm::TWsBudget>();
    if (tight)
        budget->limit = 300;
    const TRun whole = Read(hixie, bytes, 0, budget);
    const TRun pieces = Read(hixie, bytes, cut, budget);
    LM_FUZZ_CHECK(whole.messages == pieces.messages);
    LM_FUZZ_CHECK(whole.sent == pieces.sent);
    LM_FUZZ_CHECK(whole.status == pieces.status);
    return 0;
}
