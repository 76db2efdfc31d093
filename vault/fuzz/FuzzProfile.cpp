// A vault profile as another program may have written it: a count of rounds outside the bound
// is refused before any derivation, and no password but the vault's opens it.
#include "foundation/uSecureString.h"
#include "platform/win/fuzz/FuzzCheck.h"
#include "vault/uKeychainFormat.h"
#include "vault/uKeychainFormat4.h"
#include "vault/uLmEnvelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lm::TProfile profile;
    if (!lm::ReadProfileText(lm::FuzzBytes(data, size), profile))
        return 0;
    lm::TLmKeyPair master, overview;
    // The seeds' vault has the password "pw"; a derivation of many rounds is no use to fuzz.
    if (profile.Iterations > 64 && profile.Iterations <= lm::kMaxKeyIterations)
        return 0;
    const bool opened =
        lm::UnlockProfile(profile, lm::NewSecureStringW(QStringLiteral("pw")), master, overview);
    if (profile.Iterations < 1 || profile.Iterations > lm::kMaxKeyIterations)
        LM_FUZZ_CHECK(!opened);
    if (opened) {
        LM_FUZZ_CHECK(!master.IsEncryptionKeyZero() || !overview.IsEncryptionKeyZero());
        lm::TLmKeyPair other, otherOverview;
        LM_FUZZ_CHECK(
            !lm::UnlockProfile(profile, lm::NewSecureStringW(QStringLiteral("px")), other, otherOverview));
    }
    return 0;
}
