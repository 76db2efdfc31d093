// What a phone sends over Wi-Fi: sealed messages under a pairing key, request names, record
// identifiers and file names. What is sealed opens to the same bytes, any text that opens does
// so only under its key, and a file name from the phone never names another folder.
#include "foundation/uSecureString.h"
#include "integration/uWiFiSyncProtocol.h"
#include "platform/win/fuzz/FuzzCheck.h"

namespace {

const lm::ISecureStringA& PairingKey(bool other)
{
    static const lm::ISecureStringA key =
        lm::DerivePairingKey(lm::NewSecureStringW(QStringLiteral("1234 5678 9012")));
    static const lm::ISecureStringA otherKey =
        lm::DerivePairingKey(lm::NewSecureStringW(QStringLiteral("1234 5678 9013")));
    return other ? otherKey : key;
}

void CheckFileName(QStringView name)
{
    const QString file = lm::SyncFileName(name);
    LM_FUZZ_CHECK(file != u"." && file != u"..");
    LM_FUZZ_CHECK(!file.contains(u'/') && !file.contains(u'\\') && !file.contains(QChar(0)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes = lm::FuzzBytes(data, size);
    lm::ISecureStringA plain;
    if (lm::OpenSealedMessage(PairingKey(false), bytes, plain))
        LM_FUZZ_CHECK(!lm::OpenSealedMessage(PairingKey(true), bytes, plain));

    const QByteArray sealed = lm::SealSyncMessage(PairingKey(false), bytes);
    LM_FUZZ_CHECK(lm::OpenSealedMessage(PairingKey(false), sealed, plain));
    LM_FUZZ_CHECK(plain && plain->Text().view() == bytes);
    LM_FUZZ_CHECK(!lm::OpenSealedMessage(PairingKey(true), sealed, plain));

    const int request = lm::FindSyncRequest(bytes);
    LM_FUZZ_CHECK(request == lm::srUnknown || lm::SyncRequestName(request) == bytes);
    if (lm::IsSyncUuid(bytes))
        LM_FUZZ_CHECK(bytes.size() == 32);
    CheckFileName(QString::fromUtf8(bytes));
    CheckFileName(QString::fromLatin1(bytes));
    return 0;
}
