// The handshake parser over any bytes: a judgement, once made, stands however many more bytes
// come after the request, and what it consumes lies within what it was given.
#include "agent/server/uWebSocketExceptions.h"
#include "agent/server/uWebSocketHandshake.h"
#include "platform/win/fuzz/FuzzCheck.h"

namespace {

lm::THandshakeResult Parse(QByteArrayView bytes)
{
    return lm::TWebSocketHandshake::Parse(bytes, [](const QString&, int) {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes = lm::FuzzBytes(data, size);
    const lm::THandshakeResult whole = Parse(bytes);
    LM_FUZZ_CHECK(whole.consumed >= 0 && whole.consumed <= bytes.size());
    if (bytes.size() < lm::TWebSocketHandshake::kMinRequest)
        LM_FUZZ_CHECK(whole.state == lm::THandshakeState::Incomplete);
    if (whole.state == lm::THandshakeState::Incomplete)
        LM_FUZZ_CHECK(bytes.size() <= lm::TWebSocketHandshake::kMaxRequest);
    // The request alone is judged the same: the frame bytes after it play no part (once it has
    // the bytes a request is first looked at with).
    if (whole.state == lm::THandshakeState::Complete &&
        whole.consumed >= lm::TWebSocketHandshake::kMinRequest) {
        const lm::THandshakeResult alone = Parse(bytes.first(whole.consumed));
        LM_FUZZ_CHECK(alone.state == lm::THandshakeState::Complete);
        LM_FUZZ_CHECK(alone.consumed == whole.consumed);
        LM_FUZZ_CHECK(alone.answer == whole.answer);
        LM_FUZZ_CHECK(alone.request.key == whole.request.key);
        try {
            LM_FUZZ_CHECK(lm::TWebSocketHandshake::Answer(whole.request) == whole.answer);
        } catch (const lm::EWebSocketHandshakeException&) {
            LM_FUZZ_CHECK(whole.request.mode == lm::TWebSocketRequest::wsHixie76);
        }
    }
    return 0;
}
