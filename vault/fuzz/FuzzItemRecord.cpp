// An lmvault item record as another program may have written it, with its sealed parts. A record
// given its MAC verifies under that key alone, a wrapped key and a sealed text open to what was
// sealed, and text that opens under one key opens under no other. The cached readers of item
// texts take any text.
#include "foundation/uChilkat.h"
#include "foundation/uJSONParser.h"
#include "platform/win/fuzz/FuzzCheck.h"
#include "vault/uFileCache4.h"
#include "vault/uLmEnvelope.h"

namespace {

constexpr int kKeyBits = 256;

const lm::TLmKeyPair& Key(int which)
{
    static const auto keys = [] {
        std::array<std::unique_ptr<lm::TLmKeyPair>, 2> made;
        for (int i = 0; i < 2; ++i) {
            made[size_t(i)] = std::make_unique<lm::TLmKeyPair>();
            made[size_t(i)]->Assign(QByteArray(lm::TLmKeyPair::kSize, char('A' + i)));
        }
        return made;
    }();
    return *keys[size_t(which)];
}

void CheckMac(lm::Crypt2& crypt, const lm::TJSONObject& record)
{
    if (lm::VerifyItemHmac(crypt, record, Key(0)))
        LM_FUZZ_CHECK(!lm::VerifyItemHmac(crypt, record, Key(1)));
    // A record with a second "hmac" member is refused as damaged, signed or not.
    qsizetype macs = 0;
    for (qsizetype i = 0; i < record.Count(); ++i)
        macs += record.PairAt(i)->NameNode()->Text() == u"hmac";
    if (macs > 1)
        return;
    auto signed_ = record.Clone();
    const QByteArray mac = lm::ComputeItemHmac(crypt, signed_.get(), Key(0));
    lm::SetJSONValue(signed_.get(), "hmac", std::make_unique<lm::TJSONString>(QByteArrayView(mac), false),
                     false);
    LM_FUZZ_CHECK(lm::VerifyItemHmac(crypt, *signed_, Key(0)));
    LM_FUZZ_CHECK(!lm::VerifyItemHmac(crypt, *signed_, Key(1)));
    // What a whole write of the signed record gives verifies as well.
    const auto reread = lm::ParseJSONObject(lm::JSONToText(signed_.get()));
    LM_FUZZ_CHECK(reread && lm::VerifyItemHmac(crypt, *reread, Key(0)));
}

void CheckSealed(lm::Crypt2& crypt, QByteArrayView text)
{
    QByteArray plain;
    if (lm::DecryptEnvelope(crypt, kKeyBits, text, Key(0), plain))
        LM_FUZZ_CHECK(!lm::DecryptEnvelope(crypt, kKeyBits, text, Key(1), plain));
    lm::TLmKeyPair item;
    if (lm::DecryptItemKey(crypt, text, Key(0), item))
        LM_FUZZ_CHECK(!lm::DecryptItemKey(crypt, text, Key(1), item));
    lm::DecryptEmbeddedEnvelope(text, Key(0));
    lm::TLMDATA1 split;
    if (lm::SplitEnvelopeMac(text, true, split)) {
        LM_FUZZ_CHECK(split.Mac.size() == 32);
        lm::TLMDATA2 header;
        lm::ParseEnvelopeHeader(split.Text, header);
    }

    const QByteArray sealed = lm::SealEnvelope(crypt, kKeyBits, text, Key(0));
    LM_FUZZ_CHECK(lm::DecryptEnvelope(crypt, kKeyBits, sealed, Key(0), plain) && plain == text);
    LM_FUZZ_CHECK(!lm::DecryptEnvelope(crypt, kKeyBits, sealed, Key(1), plain));
}

void ReadCached(QByteArrayView text)
{
    const QByteArray uuid = lm::CachedItemUuid(text);
    LM_FUZZ_CHECK(uuid.size() <= text.size());
    lm::CachedItemCategory(text, 0);
    lm::CachedItemCreated(text, 0);
    lm::CachedItemUpdated(text, 0);
    lm::CachedItemTrashed(text);
    lm::CachedItemIcon(text);
    lm::CachedItemTitle(text, u"");
    lm::CachedItemUrls(text, u"");
    lm::CachedItemDetails(text);
    lm::CachedItemFaveIndex(text);
    lm::CachedItemTags(text);
    lm::CachedItemAutosubmit(text, "");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text = lm::FuzzBytes(data, size);
    const lm::ICrypt2 crypt = lm::CreateChilkatCrypt();
    ReadCached(text);
    CheckSealed(*crypt, text);
    if (const auto record = lm::ParseJSONObject(text)) {
        CheckMac(*crypt, *record);
        for (const char* part : {"k", "o", "d"})
            CheckSealed(*crypt, lm::ReadJSONString(record.get(), part));
    }
    return 0;
}
