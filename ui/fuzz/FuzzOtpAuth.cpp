// otpauth addresses from any source (a pasted text, an imported field). Accepted parameters lie
// within their bounds and give a code of their digit count; an address written with a label and
// secret reads them back, and an edit keeps every other parameter as it was.
#include "foundation/uExceptions.h"
#include "platform/win/fuzz/FuzzCheck.h"
#include "ui/uTOTP.h"

#include <QList>

#include <optional>

namespace {

std::optional<lm::TOTPParams> Params(QByteArrayView uri)
{
    try {
        return lm::TOTP::ParamsFromURI(uri);
    } catch (const lm::ELockmere&) {
        return std::nullopt;
    }
}

void CheckCode(QByteArrayView uri, const lm::TOTPParams& params)
{
    QByteArray code;
    try {
        code = lm::TOTP::GenerateFromURI(uri, 1700000000);
    } catch (const lm::ELockmere&) {
        return;
    }
    code.replace(lm::TOTP::GroupSeparator(), "");
    LM_FUZZ_CHECK(code.size() == params.digits);
    LM_FUZZ_CHECK(std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

void CheckWritten(const QByteArray& written, QByteArrayView label, QByteArrayView secret)
{
    LM_FUZZ_CHECK(lm::TOTP::LabelFromURI(written) == label);
    LM_FUZZ_CHECK(lm::TOTP::SecretFromURI(written) == secret);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The address, then after the first 0x00 a label and after the next a secret to write.
    const QList<QByteArray> parts = lm::FuzzBytes(data, size).toByteArray().split('\0');
    const QByteArray& uri = parts[0];
    const QByteArray label = parts.value(1);
    const QByteArray secret = parts.value(2, "JBSWY3DPEHPK3PXP");

    const std::optional<lm::TOTPParams> params = Params(uri);
    if (params) {
        LM_FUZZ_CHECK(params->digits >= lm::TOTP::kMinDigits && params->digits <= lm::TOTP::kMaxDigits);
        LM_FUZZ_CHECK(params->period >= 1);
        // Its name in any letter case, kept as written.
        const QByteArray algorithm = params->algorithm.toUpper();
        LM_FUZZ_CHECK(algorithm == "SHA1" || algorithm == "SHA256" || algorithm == "SHA512");
        CheckCode(uri, *params);
    }
    lm::TOTP::DigitsFromURI(uri);
    CheckWritten(lm::TOTP::MakeURI(label, secret), label, secret);
    const QByteArray edited = lm::TOTP::EditURI(uri, label, secret);
    CheckWritten(edited, label, secret);
    if (params && uri.startsWith("otpauth://")) {
        const std::optional<lm::TOTPParams> kept = Params(edited);
        LM_FUZZ_CHECK(kept && kept->digits == params->digits && kept->period == params->period &&
                      kept->algorithm == params->algorithm);
    }
    return 0;
}
