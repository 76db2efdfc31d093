/*
 * Builds key texts from settings and machine facts, seals texts under them, and makes and checks
 * tokens bound to the clock. Sealing encrypts a random prefix with the text, wraps the result
 * layer by layer and appends a tag; opening checks that tag first and then peels the layers from
 * the outside in. Tokens, time keys and session keys all pass through TokenDigest, which hashes
 * fixed parts, a time window, a key text and, for tokens, a nonce. Accepted nonces are kept as
 * files, which is how separate processes of one user share them.
 */
#include "foundation/uSecret.h"

#include "foundation/uBase64.h"
#include "foundation/uSettings.h"
#include "platform/win/WinIdentity.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QVersionNumber>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace lm {

namespace {

constexpr int kPrefixLength = 6;
// These 12 bytes fall into the first 16-byte cipher block. Since the IV is the same each time, the
// random prefix is what makes two seals of the same text differ, and CBC carries that difference
// into every later block.
constexpr qsizetype kPrefixBytes = kPrefixLength * 2; // in UTF-16LE
constexpr int kMaxLayers = 16;
constexpr qsizetype kTagBytes = 16;
constexpr qsizetype kBlockBytes = 16;
constexpr int kNonceBytes = 12;
constexpr qsizetype kNonceText = 16;  // base64 of the nonce
constexpr qsizetype kDigestText = 44; // base64 of a SHA-256 digest
// Seen nonces are kept well past the longest window (20 s).
constexpr time_t kNonceLifetime = 60;
// Separates the seal's tag key from every other use of the key text.
constexpr QByteArrayView kTagContext = "Lockmere sealed value tag";

// Printable characters 32 to 126 from the system's random source, without bias.
bool DrawPrefix(char16_t (&prefix)[kPrefixLength])
{
    // One pool of 16 bytes usually suffices, but rejected bytes can leave the prefix short, so the
    // loop draws again; surplus bytes are dropped. A generator failure is returned as false here,
    // not thrown.
    int filled = 0;
    unsigned char pool[16];
    while (filled < kPrefixLength) {
        if (RAND_bytes(pool, sizeof pool) != 1)
            return false;
        for (unsigned char b : pool)
            if (b < 190 && filled < kPrefixLength)
                prefix[filled++] = char16_t(32 + b % 95);
    }
    OPENSSL_cleanse(pool, sizeof pool);
    return true;
}

QByteArray Utf16Le(QStringView text)
{
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out[2 * i] = char(text[i].unicode() & 0xFF);
        out[2 * i + 1] = char(text[i].unicode() >> 8);
    }
    return out;
}

// AES-128-CBC with PKCS#7 and a zero IV under the component's key for the key text, UTF-16LE
// texts; and the tag key, an HMAC-SHA256 of the key text.
bool PrepareSeal(Crypt2& crypt, QStringView keyText)
{
    if (!crypt.SetCipherAlgorithm(u"aes") || !crypt.SetCipherMode(u"cbc") || !crypt.SetKeyLength(128) ||
        !crypt.SetPaddingScheme(Crypt2::kPaddingPkcs7) || !crypt.SetIv(QByteArray(kBlockBytes, '\0')))
        return false;
    const TCryptBytes key = crypt.SecretKeyFromPassword(keyText);
    if (!crypt.LastSucceeded())
        return false;
    crypt.SetSecretKey(key.view());
    if (!crypt.SetEncoding(u"base64") || !crypt.SetCharset(u"unicode") ||
        !crypt.SetHashAlgorithm(u"sha256") || !crypt.SetHmacKeyText(keyText))
        return false;
    // The key text serves as the HMAC key for this one call only. Its result then replaces it, so
    // SealTag works under the derived tag key; SealTag must therefore run after PrepareSeal on the
    // same object.
    const TCryptBytes tagKey = crypt.HmacBytes(kTagContext);
    if (!crypt.LastSucceeded())
        return false;
    crypt.SetHmacKey(tagKey.view());
    return true;
}

// Covers the layer count too, so a value opened with another count fails.
TCryptBytes SealTag(Crypt2& crypt, int layers, QByteArrayView cipher)
{
    QByteArray data;
    data.reserve(cipher.size() + 1);
    // One byte is enough for the count, as both callers admit only 1 to 16.
    data.append(char(layers));
    data.append(cipher);
    TCryptBytes tag = crypt.HmacBytes(data);
    // Only the first 16 of the 32 bytes of the HMAC-SHA256 are kept, which matches what opening
    // cuts off the end.
    tag.truncate(kTagBytes);
    return tag;
}

// The fixed parts around the window and the key text of one kind of token.
struct TTokenParts
{
    // References, so building these tables reads no setting; the values are read each time
    // TokenBytes runs.
    const TBuiltInStringSetting& Lead;
    const TBuiltInStringSetting& Middle;
    const TBuiltInStringSetting& Tail;
};
const TTokenParts kTimeTokenParts{secret_parts::TokenLead, secret_parts::TokenMiddle,
                                  secret_parts::TokenTail};
const TTokenParts kSessionTokenParts{secret_parts::SessionLead, secret_parts::SessionMiddle,
                                     secret_parts::SessionTail};

// lead, window, middle, key text, tail and nonce, in the ANSI code page.
std::optional<TCryptBytes> TokenBytes(const TTokenParts& fixed, qint64 window, QStringView keyText,
                                      QStringView nonce)
{
    const QString number = QString::number(window);
    // The strings need names here because the array below holds only views of them.
    const QString lead = ReadBuiltInSetting(fixed.Lead);
    const QString middle = ReadBuiltInSetting(fixed.Middle);
    const QString tail = ReadBuiltInSetting(fixed.Tail);
    const QStringView parts[] = {lead, number, middle, keyText, tail, nonce};
    // The length is summed first so that the buffer holding the key text is allocated once at its
    // final size and never regrown.
    qsizetype length = 0;
    for (QStringView part : parts)
        length += part.size();
    TCryptText text{size_t(length)};
    char16_t* p = text.data();
    for (QStringView part : parts)
        for (QChar c : part)
            *p++ = c.unicode();
    return CryptTextToBytes(text.view(), TCryptCharset::Ansi);
}

TCryptBytes TokenDigest(Crypt2& crypt, qint64 localSeconds, QStringView keyText, QStringView nonce,
                        const TTokenParts& fixed = kTimeTokenParts)
{
    // The clock time enters only as its window number, so all times in one window give the same
    // digest for equal key text and nonce. An empty result means failure.
    const auto bytes = TokenBytes(fixed, TimeTokenWindow(localSeconds), keyText, nonce);
    if (!bytes || !crypt.SetHashAlgorithm(u"sha256"))
        return {};
    return crypt.HashBytes(bytes->view());
}

ISecureStringW DigestKey(const TCryptBytes& digest)
{
    if (digest.empty())
        return nullptr;
    // The 32 digest bytes become 44 base64 characters.
    const TCryptText key = CryptEncode(digest.view(), TCryptEncoding::Base64);
    return NewSecureStringW(key.view());
}

// A file descriptor closed when it goes.
class TFd
{
  public:
    explicit TFd(int fd) : m_fd(fd) {}
    ~TFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor twice.
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// A folder of the user's alone, made when missing; refuses anything else at that path.
bool EnsurePrivateFolder(const QByteArray& path)
{
    // An existing entry is accepted for now; the check below decides whether it is a real folder,
    // owned by this user and closed to everyone else. lstat is used so that a link to such a
    // folder is refused.
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

void PruneOldNonces(int folder)
{
    // fdopendir takes over the descriptor and closedir closes it, so the scan runs on a duplicate
    // and the caller's folder stays open.
    const int scan = dup(folder);
    if (scan < 0)
        return;
    DIR* dir = fdopendir(scan);
    if (!dir) {
        close(scan);
        return;
    }
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        // Skipping names with a leading dot passes over the folder's own "." and ".." entries;
        // nonce files have hexadecimal names and are always considered.
        if (entry->d_name[0] != '.' && fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            now - st.st_mtime > kNonceLifetime)
            unlinkat(folder, entry->d_name, 0);
    }
    closedir(dir);
}

// True the first time a nonce is offered by any process of the user: each seen nonce is a
// file in a private folder of the user's runtime folder, made exclusively.
bool ConsumeNonce(QByteArrayView nonce)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a place to record nonces a repeat could not be noticed, so the token is refused.
    if (runtime.isEmpty())
        return false;
    const QByteArray maker = QFile::encodeName(runtime + QStringLiteral("/Tervalon"));
    const QByteArray tokens = maker + "/tokens";
    if (!EnsurePrivateFolder(maker) || !EnsurePrivateFolder(tokens))
        return false;
    const TFd folder(open(tokens.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        return false;
    PruneOldNonces(folder.get());
    // Hexadecimal because base64 may contain a slash, which cannot stand in a file name; 12 bytes
    // give 24 characters.
    const QByteArray name = nonce.toByteArray().toHex();
    // With O_EXCL the look and the creation are one step, so of two processes offering the same
    // nonce only one succeeds. Any other failure to create the file also counts as a refusal.
    const TFd seen(
        openat(folder.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return seen.get() >= 0;
}

} // namespace

quint32 GetProgramFileVersionLS()
{
    const QVersionNumber version = QVersionNumber::fromString(QCoreApplication::applicationVersion());
    // Missing segments count as 0, so a version "4.0" gives 0. Each number is cut to 16 bits to
    // keep the halves apart.
    return quint32(version.segmentAt(2) & 0xFFFF) << 16 | quint32(version.segmentAt(3) & 0xFFFF);
}

TMachineFacts CurrentMachineFacts()
{
    return {GetProgramFileVersionLS(), GetMachineGuid(), GetCurrentUserSid()};
}

QString RemoveChar(QStringView text, QChar c)
{
    QString out;
    out.reserve(text.size());
    for (QChar ch : text)
        if (ch != c)
            out += ch;
    return out;
}

ISecureStringW BuildMachineKey(int flags)
{
    return BuildMachineKey(flags, CurrentMachineFacts());
}

ISecureStringW BuildMachineKey(int flags, const TMachineFacts& facts)
{
    QString key;
    key.reserve(64); // built in place, so the one buffer NewSecureStringW wipes is the only copy
    // The order is fixed: lead, build, machine, user, tail. A part whose flag is not set adds
    // nothing, so a value sealed under one set of flags opens only under a key text built with the
    // same set.
    key += ReadBuiltInSetting(secret_parts::KeyLead);
    if (flags & kMachineKeyBuild)
        key += QString::number(facts.versionLS & 0xFFFF);
    if (flags & kMachineKeyMachine)
        key += RemoveChar(facts.machineGuid, u'-').left(16);
    if (flags & kMachineKeyUser) {
        // The 16 characters that end just before the last one; a shorter text from its start.
        const QString sid = RemoveChar(facts.userSid, u'-');
        // With 20 characters left after the dashes go, this takes positions 3 to 18 and leaves out
        // the last one, position 19. With 10 characters it takes all of them.
        key += sid.mid(qMax<qsizetype>(0, sid.size() - 17), 16);
    }
    key += ReadBuiltInSetting(secret_parts::KeyTail);
    return NewSecureStringW(std::move(key));
}

QString EncryptSecretWithCrypt(Crypt2& crypt, QStringView plain, QStringView keyText, int layers)
{
    char16_t prefix[kPrefixLength];
    // The layer count is checked first, before any key is derived or random byte drawn.
    if (layers < 1 || layers > kMaxLayers || !PrepareSeal(crypt, keyText) || !DrawPrefix(prefix))
        return {};
    const QStringView prefixView(prefix, kPrefixLength);
    QByteArray cipher;
    {
        // The block ends the life of the joined prefix and plain text before the outer layers are
        // made.
        TCryptText first(size_t(kPrefixLength + plain.size()));
        std::copy(prefix, prefix + kPrefixLength, first.data());
        std::copy(plain.utf16(), plain.utf16() + plain.size(), first.data() + kPrefixLength);
        cipher = crypt.EncryptText(first.view());
    }
    const QByteArray prefixBytes = Utf16Le(prefixView);
    OPENSSL_cleanse(prefix, sizeof prefix);
    // The first layer is already done above. Three characters in two layers: 12 + 6 bytes pad to
    // 32, then 12 + 32 pad to 48, and the tag makes 64 bytes before base64. The loop stops at the
    // first failed layer, and the check after it returns an empty text.
    for (int layer = 2; crypt.LastSucceeded() && layer <= layers; ++layer)
        cipher = crypt.EncryptBytes(prefixBytes + cipher);
    if (!crypt.LastSucceeded())
        return {};
    const TCryptBytes tag = SealTag(crypt, layers, cipher);
    if (!crypt.LastSucceeded())
        return {};
    cipher.append(tag.data(), qsizetype(tag.size()));
    return QString::fromLatin1(Base64Encode(cipher));
}

ISecureStringW DecryptSecretWithCrypt(Crypt2& crypt, QStringView sealed, QStringView keyText, int layers)
{
    if (layers < 1 || layers > kMaxLayers)
        return nullptr;
    const std::optional<QByteArray> raw = Base64DecodeStrict(sealed.toLatin1());
    // The least possible value is one cipher block and the tag, 32 bytes. What precedes the tag
    // must be whole blocks: 64 bytes leave 48 and pass, 60 leave 44 and are refused.
    if (!raw || raw->size() < kBlockBytes + kTagBytes || (raw->size() - kTagBytes) % kBlockBytes != 0 ||
        !PrepareSeal(crypt, keyText))
        return nullptr;
    const QByteArrayView cipher = QByteArrayView(*raw).first(raw->size() - kTagBytes);
    const TCryptBytes tag = SealTag(crypt, layers, cipher);
    // The tag is compared before anything is decrypted, so altered input never reaches the padding
    // check. CRYPTO_memcmp takes the same time wherever the first difference lies.
    if (!crypt.LastSucceeded() || CRYPTO_memcmp(tag.data(), raw->constData() + cipher.size(), kTagBytes) != 0)
        return nullptr;
    QByteArray current = cipher.toByteArray();
    QByteArray prefix;
    for (int layer = layers;; --layer) {
        const TCryptBytes plain = crypt.DecryptBytes(current);
        if (!crypt.LastSucceeded() || plain.size() < size_t(kPrefixBytes))
            return nullptr;
        const QByteArrayView head = plain.view().first(kPrefixBytes);
        const QByteArrayView rest = plain.view().sliced(kPrefixBytes);
        // Sealing put the same prefix into every layer, so the outermost one sets the value and
        // each inner layer has to repeat it.
        if (layer == layers)
            prefix = head.toByteArray();
        else if (head != prefix)
            return nullptr;
        // What follows the prefix is the next layer's cipher until layer 1, where it is the
        // UTF-16LE text itself.
        if (layer > 1) {
            current = rest.toByteArray();
            continue;
        }
        const auto text = CryptBytesToText(rest, TCryptCharset::Unicode);
        return text ? NewSecureStringW(text->view()) : nullptr;
    }
}

QString EncryptSecret(QStringView plain, QStringView keyText, int layers)
{
    Crypt2 crypt;
    return EncryptSecretWithCrypt(crypt, plain, keyText, layers);
}

ISecureStringW DecryptSecret(QStringView sealed, QStringView keyText, int layers)
{
    Crypt2 crypt;
    return DecryptSecretWithCrypt(crypt, sealed, keyText, layers);
}

qint64 LocalClockSeconds()
{
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The offset is added to the UTC count, so at one hour east of UTC the time 1000 gives 4600.
    // Both ends of a token or key must therefore share a time zone.
    return qint64(now) + local.tm_gmtoff;
}

qint64 TimeTokenWindow(qint64 localSeconds)
{
    qint64 window = localSeconds / 10;
    // Windows ending in 9 merge into the next one: times 890 to 899 give 89 and then 90, the
    // number that 900 to 909 have already. That window lasts 20 seconds, the others 10.
    if (window % 10 == 9)
        ++window;
    return window;
}

QString MakeTimeToken(Crypt2& crypt, QStringView keyText)
{
    return MakeTimeToken(crypt, keyText, LocalClockSeconds());
}

QString MakeTimeToken(Crypt2& crypt, QStringView keyText, qint64 localSeconds)
{
    unsigned char nonce[kNonceBytes];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        return {};
    // Twelve bytes encode to exactly 16 base64 characters without padding, so the checker can
    // split the token at a fixed place.
    const QString nonceText = QString::fromLatin1(Base64Encode(QByteArrayView(nonce, kNonceBytes)));
    const TCryptBytes digest = TokenDigest(crypt, localSeconds, keyText, nonceText);
    if (digest.empty())
        return {};
    return nonceText + QString::fromLatin1(Base64Encode(digest.view()));
}

bool CheckTimeToken(Crypt2& crypt, QStringView keyText, QStringView token)
{
    return CheckTimeToken(crypt, keyText, token, LocalClockSeconds());
}

bool CheckTimeToken(Crypt2& crypt, QStringView keyText, QStringView token, qint64 localSeconds)
{
    // The exact length of 60 is required first; the fixed split below relies on it.
    if (token.size() != kNonceText + kDigestText)
        return false;
    const QStringView nonceText = token.first(kNonceText);
    const std::optional<QByteArray> nonce = Base64DecodeStrict(nonceText.toLatin1());
    const std::optional<QByteArray> stated = Base64DecodeStrict(token.sliced(kNonceText).toLatin1());
    if (!nonce || nonce->size() != kNonceBytes || !stated)
        return false;
    // A token made just before its window ends reaches the checker in the next one, so the
    // window before is taken too; its nonce still counts once, and lives longer than both.
    qint64 before = localSeconds - 10;
    // Ten seconds back may still lie in a merged window. At 905 the window is 90, and 895 gives 90
    // too, so the time moves to 885 and window 88.
    if (TimeTokenWindow(before) == TimeTokenWindow(localSeconds))
        before -= 10;
    // The nonce is used up only after the digest matches, so a token with a wrong digest leaves no
    // file behind. After a match the answer of ConsumeNonce is final and the other window is not
    // tried.
    for (const qint64 seconds : {localSeconds, before}) {
        const TCryptBytes digest = TokenDigest(crypt, seconds, keyText, nonceText);
        // The sizes must agree before the comparison, which reads the digest's length from both
        // buffers.
        if (!digest.empty() && qsizetype(digest.size()) == stated->size() &&
            CRYPTO_memcmp(digest.data(), stated->constData(), digest.size()) == 0)
            return ConsumeNonce(*nonce);
    }
    return false;
}

QString MakeMachineTimeToken(Crypt2& crypt)
{
    // The key text is a temporary that lives until the end of this statement, so its view stays
    // valid throughout the call.
    return MakeTimeToken(crypt, BuildMachineKey(kMachineKeyAll)->View());
}

bool CheckMachineTimeToken(Crypt2& crypt, QStringView token)
{
    return CheckTimeToken(crypt, BuildMachineKey(kMachineKeyAll)->View(), token);
}

ISecureStringW MakeTimeKey(Crypt2& crypt, QStringView keyText)
{
    return MakeTimeKey(crypt, keyText, LocalClockSeconds());
}

ISecureStringW MakeTimeKey(Crypt2& crypt, QStringView keyText, qint64 localSeconds)
{
    // With an empty nonce the digest depends only on the window and the key text, which lets two
    // ends reach the same key. No earlier window is tried here, so both have to derive it within
    // the same one.
    return DigestKey(TokenDigest(crypt, localSeconds, keyText, {}));
}

ISecureStringW MakeSessionToken(Crypt2& crypt, QStringView text)
{
    return MakeSessionToken(crypt, text, LocalClockSeconds());
}

ISecureStringW MakeSessionToken(Crypt2& crypt, QStringView text, qint64 localSeconds)
{
    // The same digest as a time key but with the session parts around the window and text, so
    // equal input in the same window still gives a different key while those parts differ.
    return DigestKey(TokenDigest(crypt, localSeconds, text, {}, kSessionTokenParts));
}

} // namespace lm
