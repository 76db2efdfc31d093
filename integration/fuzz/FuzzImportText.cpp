// The one road from an imported file's bytes to text, over any bytes: asking first and decoding
// agree on whether and where the bytes fail; text is never made with a replacement character
// the bytes did not hold; the legacy reading never fails on bytes that are not UTF-8; a fault
// lies inside the bytes, on a line they have; and what a file is comes out for any head.
#include "integration/uImportText.h"
#include "platform/win/fuzz/FuzzCheck.h"

#include <QStringDecoder>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes = lm::FuzzBytes(data, size);
    const lm::TImportText probe = lm::ProbeImportFile(bytes);
    const lm::TImportText strict = lm::DecodeImportFile(bytes, false);
    const lm::TImportText legacy = lm::DecodeImportFile(bytes, true);
    LM_FUZZ_CHECK(probe.Status == strict.Status);
    LM_FUZZ_CHECK(probe.Fault.Offset == strict.Fault.Offset && probe.Fault.Line == strict.Fault.Line);
    LM_FUZZ_CHECK(legacy.Status != lm::itsNotUtf8);
    const auto replaces = [bytes](QStringConverter::Encoding encoding) {
        QStringDecoder decoder(encoding);
        return QString(decoder(bytes)).contains(QChar::ReplacementCharacter);
    };
    // A replacement character some reading of the bytes holds may stand in the text.
    const bool held = bytes.contains("\xEF\xBF\xBD") || replaces(QStringConverter::Utf16LE) ||
                      replaces(QStringConverter::Utf16BE) || replaces(QStringConverter::Utf32LE) ||
                      replaces(QStringConverter::Utf32BE);
    for (const lm::TImportText* text : {&strict, &legacy}) {
        if (text->Status == lm::itsText) {
            LM_FUZZ_CHECK(held || !text->Text.contains(QChar::ReplacementCharacter));
            continue;
        }
        if (text->Status == lm::itsNul)
            continue;
        LM_FUZZ_CHECK(text->Text.isEmpty());
        LM_FUZZ_CHECK(text->Fault.Offset >= 0 && text->Fault.Offset < bytes.size());
        LM_FUZZ_CHECK(!text->Fault.Bytes.isEmpty() && text->Fault.Bytes.size() <= 4);
        LM_FUZZ_CHECK(bytes.sliced(text->Fault.Offset).startsWith(text->Fault.Bytes));
        LM_FUZZ_CHECK(text->Fault.Line >= 1 && text->Fault.Line <= bytes.size() + 1);
        LM_FUZZ_CHECK(!lm::ImportTextError(QStringLiteral("f.csv"), *text).isEmpty());
    }
    (void)lm::SniffImportContent(bytes);
    (void)lm::DeclaresLegacyCharset(bytes);
    return 0;
}
