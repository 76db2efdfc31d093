// Time-based one-time-password codes (RFC 6238 over RFC 4226) from otpauth addresses or bare
// base32 secrets, and the otpauth addresses the system writes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace lm {

// What an address (or a bare secret) asks for; the defaults are those of RFC 6238.
struct TOTPParams
{
    QByteArray secret;
    int digits = 6;
    int period = 30;
    QByteArray algorithm = "SHA1";
};

class TOTP
{
  public:
    static constexpr int kDefaultDigits = 6;
    static constexpr int kDefaultPeriod = 30;
    static constexpr int kMinDigits = 1;
    static constexpr int kMaxDigits = 10; // the dynamic truncation yields 31 bits

    // The code for `counter`, or for the current time step when it is -1. Throws ELockmere
    // for a secret that is empty or not base32, an unknown algorithm ("SHA1", "SHA256",
    // "SHA512"), a digit count outside 1 to 10 or a period below 1.
    static QByteArray Generate(QByteArrayView secret, int digits, std::int64_t counter = -1,
                               QByteArrayView algorithm = "SHA1", int period = kDefaultPeriod);
    // The code an address (or bare secret) gives at Unix time `now` (-1: the clock).
    static QByteArray GenerateFromURI(QByteArrayView uri, std::int64_t now = -1);
    // Seconds the current code stays valid: 1 to `period`.
    static int SecondsLeft(std::int64_t now = -1, int period = kDefaultPeriod);
    static char GroupSeparator() { return ' '; }

    // The address's parameters. A text that is not an otpauth address is a bare secret with
    // the defaults. Throws ELockmere for an otpauth address that is not "totp" or whose
    // digits (plain decimal, 1 to 10), period or algorithm are not valid.
    static TOTPParams ParamsFromURI(QByteArrayView uri);
    // The label after "totp/", URL-decoded; empty when there is none.
    static QByteArray LabelFromURI(QByteArrayView uri);
    // The query's secret, URL-decoded; a text that is not an otpauth address whole.
    static QByteArray SecretFromURI(QByteArrayView uri);
    // The query's digit count; 6 when there is none or it is not a number.
    static int DigitsFromURI(QByteArrayView uri);
    static QByteArray MakeURI(QByteArrayView label, QByteArrayView secret);
    // `uri` with its label and secret replaced, every other parameter (digits, period,
    // algorithm, issuer, unknown ones) kept as written; MakeURI for a bare secret.
    static QByteArray EditURI(QByteArrayView uri, QByteArrayView label, QByteArrayView secret);

    // Upper case, with every character outside the base32 alphabet removed.
    static QByteArray NormaliseBase32(QByteArrayView text);
    // RFC 4648 base32 of normalised text; leftover bits are dropped.
    static QByteArray Base32Decode(QByteArrayView text);
    static QByteArray HmacSha1Hex(QByteArrayView key, QByteArrayView message);
    // Two hexadecimal digits per byte; an odd last digit is ignored.
    static QByteArray HexToBytes(QByteArrayView hex);
    // Eight bytes, most significant first.
    static QByteArray CounterBytes(std::uint64_t counter);
};

} // namespace lm
