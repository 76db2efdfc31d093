// The JSON parser over any bytes: what it reads is written back to a text it reads again to
// the same text, nesting stays within the bound, and the object entry point's status matches
// what it answers.
#include "foundation/uJSONParser.h"
#include "platform/win/fuzz/FuzzCheck.h"

namespace {

int Depth(const lm::TJSONAncestor* node)
{
    if (const auto* object = dynamic_cast<const lm::TJSONObject*>(node)) {
        int deepest = 0;
        for (qsizetype i = 0; i < object->Count(); ++i)
            deepest = std::max(deepest, Depth(object->PairAt(i)->ValueNode()));
        return deepest + 1;
    }
    if (const auto* array = dynamic_cast<const lm::TJSONArray*>(node)) {
        int deepest = 0;
        for (qsizetype i = 0; i < array->Count(); ++i)
            deepest = std::max(deepest, Depth(array->ElementAt(i)));
        return deepest + 1;
    }
    return 0;
}

void CheckRoundTrip(const lm::TJSONValue& value)
{
    LM_FUZZ_CHECK(Depth(&value) <= lm::kJSONMaxDepth);
    const QByteArray text = lm::JSONToText(&value);
    LM_FUZZ_CHECK(lm::IsWrittenJSONText(text));
    const auto again = lm::ParseJSONValue(text);
    LM_FUZZ_CHECK(again != nullptr);
    LM_FUZZ_CHECK(lm::JSONToText(again.get()) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text = lm::FuzzBytes(data, size);
    const auto value = lm::ParseJSONValue(text, size % 2 == 1);
    if (value)
        CheckRoundTrip(*value);
    // A text in the writer's own form is exactly what writing its tree gives.
    if (lm::IsWrittenJSONText(text)) {
        LM_FUZZ_CHECK(value != nullptr);
        LM_FUZZ_CHECK(lm::JSONToText(value.get()) == text);
    }
    lm::TJSONParseStatus status{};
    const auto object = lm::ParseJSONObject(text, &status);
    LM_FUZZ_CHECK((object == nullptr) == (status == lm::TJSONParseStatus::Damaged));
    if (object) {
        // An empty object stands in for text that holds none; it must be empty.
        LM_FUZZ_CHECK(status == lm::TJSONParseStatus::Parsed || object->Count() == 0);
        CheckRoundTrip(*object);
    }
    return 0;
}
