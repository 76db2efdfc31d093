// A band or folders file's text as another program may have written it. Its parse writes back
// to a text that parses to itself; a text held for patching gives each member's value as the
// parse does; and a patch of one record, replaced or inserted, gives exactly the text that a
// whole write of the patched object would.
#include "foundation/uJSONParser.h"
#include "platform/win/fuzz/FuzzCheck.h"
#include "vault/uBandFile4.h"

namespace {

// Leading text, the sorted object as the writer writes it, trailing text: a whole write.
QByteArray WholeWrite(const QByteArray& leading, lm::TJSONObject* object, const QByteArray& trailing)
{
    lm::SortJSONObject(object);
    return leading + lm::JSONToText(object) + trailing;
}

void CheckValues(const lm::TBandText& band, const lm::TJSONObject& object)
{
    for (qsizetype i = 0; i < object.Count(); ++i) {
        const lm::TJSONPair* pair = object.PairAt(i);
        // Records are named by identifiers; a name that is not ASCII is never asked for.
        const QByteArray plain = pair->NameNode()->Text().toUtf8();
        if (!std::all_of(plain.begin(), plain.end(), [](char c) { return c > 0 && c < 0x7f; }))
            continue;
        if (lm::MemberIndexIgnoringCase(&object, plain) != i)
            continue;
        const auto value = lm::ParseJSONValue(band.Value(plain));
        LM_FUZZ_CHECK(value && lm::JSONToText(value.get()) == lm::JSONToText(pair->ValueNode()));
    }
}

// Patches the held text, and the parsed object the same way; both must give the same text.
void CheckPatch(lm::TBandText& band, const lm::TScriptFile& file, QByteArrayView name, QByteArrayView value,
                bool insert)
{
    auto patched = file.Object->Clone();
    const bool done = insert ? band.Insert(name, value) : band.Replace(name, value);
    if (!done) {
        LM_FUZZ_CHECK(band.Text() == WholeWrite(file.Leading, patched.get(), file.Trailing));
        return;
    }
    lm::SetMemberIgnoringCase(patched.get(), name, lm::ParseJSONValue(value));
    LM_FUZZ_CHECK(band.Text() == WholeWrite(file.Leading, patched.get(), file.Trailing));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t choice = data[0];
    const QByteArray text = lm::FuzzBytes(data + 1, size - 1).toByteArray();
    const lm::TScriptFile file = lm::ParseScriptFile(text);
    if (file.Object) {
        const QByteArray written = file.Text();
        LM_FUZZ_CHECK(lm::ParseScriptFile(written).Text() == written);
    }
    lm::TBandText band;
    if (!band.Assign(text, lm::TFileStamp{}, false))
        return 0;
    LM_FUZZ_CHECK(band.Text() == text);
    if (!file.Object)
        return 0;
    CheckValues(band, *file.Object);
    if (!band.IsWholeWrite())
        return 0;
    auto sorted = file.Object->Clone();
    LM_FUZZ_CHECK(WholeWrite(file.Leading, sorted.get(), file.Trailing) == text);

    // The record to patch: a member of the text, or a new name made of the choice byte.
    const lm::TJSONObject& object = *file.Object;
    const bool insert = object.Count() == 0 || choice & 1;
    QByteArray name;
    if (insert)
        name = "r" + QByteArray::number(choice, 16).toUpper();
    else
        name = object.PairAt((choice >> 1) % object.Count())->NameNode()->Text().toUtf8();
    const lm::TJSONString string(QByteArrayView(text).first(std::min<qsizetype>(choice % 17, text.size())),
                                 false);
    const QByteArray value = lm::JSONToText(&string);
    CheckPatch(band, file, name, value, insert);
    return 0;
}
