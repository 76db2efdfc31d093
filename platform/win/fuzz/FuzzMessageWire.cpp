// Window-message records from another program's socket, in any bytes: each frame taken is cut
// off the front whole, is written again to a record that reads back the same, and a record
// taken as malformed is left in the buffer as it came.
#include "platform/win/WinMessageWire.h"
#include "platform/win/fuzz/FuzzCheck.h"

namespace {

bool Same(const lm::TMessageFrame& a, const lm::TMessageFrame& b)
{
    return a.Kind == b.Kind && a.Seq == b.Seq && a.Msg == b.Msg && a.WParam == b.WParam &&
           a.LParam == b.LParam && a.DataId == b.DataId && a.HasData == b.HasData && a.Data == b.Data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray buffer = lm::FuzzBytes(data, size).toByteArray();
    for (;;) {
        const QByteArray before = buffer;
        bool malformed = false;
        const std::optional<lm::TMessageFrame> frame = lm::TakeFrame(buffer, malformed);
        if (!frame) {
            LM_FUZZ_CHECK(buffer == before);
            return 0;
        }
        LM_FUZZ_CHECK(!malformed);
        LM_FUZZ_CHECK(frame->Data.size() <= qsizetype(lm::kMaxFrameData));
        LM_FUZZ_CHECK(before.size() - buffer.size() == lm::kFrameHeaderSize + frame->Data.size());
        LM_FUZZ_CHECK(before.endsWith(buffer));
        QByteArray written = lm::EncodeFrame(*frame);
        bool bad = false;
        const std::optional<lm::TMessageFrame> again = lm::TakeFrame(written, bad);
        LM_FUZZ_CHECK(again && !bad && written.isEmpty() && Same(*frame, *again));
    }
}
