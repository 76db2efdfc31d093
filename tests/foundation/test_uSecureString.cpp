/*
 * Checks secure string holders, strict Base64 and the UTF-8 and ANSI conversions. The holder tests
 * compare the text given back, the state of the source variable and the bytes of released buffers.
 * The last are seen through a process-wide wipe observer, which a recorder object installs for one
 * test. The conversions are mostly tables of input and expected output, and the closing test
 * measures locked memory before, during and after two holders live.
 */
#include "foundation/uBase64.h"
#include "foundation/uCodePage.h"
#include "foundation/uSecureString.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

#include <unistd.h>

using namespace lm;

namespace {

// Records whether every buffer released while it is installed was zero.
struct WipeRecorder
{
    // Static, since the observer has no object to count in; two recorders alive at once would
    // share these counts.
    static inline int buffers = 0;
    static inline int dirty = 0;
    static void Observe(const void* data, size_t size)
    {
        ++buffers;
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            if (p[i] != 0) {
                // Counted once, at the first non-zero byte, so dirty never exceeds buffers.
                ++dirty;
                return;
            }
    }
    WipeRecorder()
    {
        // Reset before the observer goes in, so that counts from an earlier test do not carry
        // over.
        buffers = dirty = 0;
        SetWipeObserver(&Observe);
    }
    ~WipeRecorder() { SetWipeObserver(nullptr); }
};

} // namespace

TEST(SecureString, NewFromOnlyCopyZeroesSource)
{
    QByteArray pw("abc");
    pw.detach();
    ISecureStringA s = NewSecureStringA(pw);
    EXPECT_EQ(s->Text(), "abc");
    // The source keeps its length: "abc" becomes three zero bytes, not an empty array.
    EXPECT_EQ(pw, QByteArray(3, '\0'));
}

TEST(SecureString, ConstantAndSharedSourcesAreUntouched)
{
    // The array points at the literal itself and owns no buffer, so zeroing it in place would
    // write to constant memory.
    const QByteArray constant = QByteArray::fromRawData("abc", 3);
    QByteArray raw = constant;
    NewSecureStringA(raw);
    EXPECT_EQ(raw, "abc");

    QByteArray a("secret");
    a.detach();
    QByteArray b = a; // shared with a second variable
    // Both variables use one buffer here, so zeroing it through a would destroy the text of b.
    NewSecureStringA(a);
    EXPECT_EQ(a, "secret");
    EXPECT_EQ(b, "secret");

    NewSecureStringA(QByteArrayView("literal"));
}

TEST(SecureString, WideSourceAlwaysZeroed)
{
    // toUpper gives a buffer on the heap, where the data of a QStringLiteral is static.
    QString only = QStringLiteral("pässword").toUpper();
    ISecureStringW s = NewSecureStringW(only);
    EXPECT_EQ(s->Text(), QStringLiteral("PÄSSWORD"));
    EXPECT_EQ(only, QString(8, QChar(0)));

    QString a = QStringLiteral("xyz").toUpper();
    QString b = a;
    // Unlike a byte array, a shared QString is cleared too. The zeros go to a buffer of its own,
    // so b still reads XYZ.
    NewSecureStringW(a);
    EXPECT_EQ(a, QString(3, QChar(0)));
    EXPECT_EQ(b, QStringLiteral("XYZ"));
}

TEST(SecureString, ReleasedHolderBufferIsZeroed)
{
    // Declared outside the block, so it is still installed when the holders go at the block's end.
    WipeRecorder rec;
    {
        ISecureStringA s = NewSecureStringA(QByteArrayView("top secret"));
        ISecureStringW w = NewSecureStringW(QStringView(u"wide secret"));
    }
    EXPECT_EQ(rec.buffers, 2);
    EXPECT_EQ(rec.dirty, 0);
}

TEST(SecureString, KeptTextOutlivesHolderAndIsWipedByLastOwner)
{
    WipeRecorder rec;
    TSecureBytes kept;
    {
        ISecureStringA s = NewSecureStringA(QByteArrayView("kept"));
        // The copy keeps a share of the text, so the end of the holder releases no buffer yet.
        kept = s->Text();
    }
    EXPECT_EQ(rec.buffers, 0); // still held, still readable
    EXPECT_EQ(kept, "kept");
    // Dropping the last share is what wipes: buffers goes from 0 to 1.
    kept = TSecureBytes();
    EXPECT_EQ(rec.buffers, 1);
    EXPECT_EQ(rec.dirty, 0);
}

TEST(SecureString, PrependAndAppend)
{
    ISecureStringA s = NewSecureStringA(QByteArrayView("mid"));
    ISecureStringA other = NewSecureStringA(QByteArrayView("X"));
    // A null argument gives back the very same holder, not a copy.
    EXPECT_EQ(s->PrependSecure(nullptr), s);
    EXPECT_EQ(s->AppendSecure(nullptr), s);
    EXPECT_EQ(s->PrependSecure(other)->Text(), "Xmid");
    EXPECT_EQ(s->AppendSecure(other)->Text(), "midX");
    // Operations leave s alone and return another holder, so they chain: "mid", "<mid", "<mid>>".
    EXPECT_EQ(s->PrependChar('<')->Append(">>")->Text(), "<mid>>");
    EXPECT_EQ(s->AppendChar('!')->Prepend("a")->Text(), "amid!");
    EXPECT_EQ(s->Text(), "mid");
    EXPECT_EQ(other->Text(), "X");
}

TEST(SecureString, Base64RoundTripKeepsZeroBytes)
{
    // The length is explicit because the first byte is zero, where a C string would end.
    const QByteArray bytes("\0a\0\xff\0", 5);
    ISecureStringA s = NewSecureStringA(QByteArrayView(bytes));
    ISecureStringA enc = s->Base64Encoded();
    // Five bytes make a group of three, "AGEA", and a rest of two, "/wA=", hence one padding sign.
    EXPECT_EQ(enc->Text(), "AGEA/wA=");
    EXPECT_EQ(enc->Base64Decoded()->Text(), bytes);
    EXPECT_TRUE(NewSecureStringA(QByteArrayView(""))->Base64Encoded()->IsEmpty());
    // Text that does not decode, here because of the blank, gives a null holder, while empty text
    // gives an empty one.
    EXPECT_EQ(NewSecureStringA(QByteArrayView("AG A"))->Base64Decoded(), nullptr);
}

TEST(SecureString, IsNullOrUndefined)
{
    struct Case
    {
        const char* text;
        bool expected;
    };
    // The whole text must match, in any letter case; a trailing blank or digit or a missing letter
    // is enough to fail.
    const std::vector<Case> cases = {
        {"null", true},   {"NuLl", true}, {"UNDEFINED", true}, {"undefined", true},
        {"null ", false}, {"", false},    {"nul", false},      {"undefined1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewSecureStringA(QByteArrayView(c.text))->IsNullOrUndefined(), c.expected) << c.text;
}

TEST(SecureString, MaskedText)
{
    // The mask has the length of the text: five characters, five U+2022.
    EXPECT_EQ(NewSecureStringW(QStringView(u"abcde"))->MaskedText(), QString(5, QChar(0x2022)));
    EXPECT_EQ(NewSecureStringW(QStringView(u""))->MaskedText(), QString());
}

TEST(SecureString, Converters)
{
    EXPECT_EQ(SecureStringAToW(nullptr), nullptr);
    EXPECT_EQ(SecureStringWToA(nullptr), nullptr);
    EXPECT_TRUE(IsSecureStringEmpty(ISecureStringA()));
    EXPECT_TRUE(IsSecureStringEmpty(ISecureStringW()));
    EXPECT_TRUE(IsSecureStringEmpty(NewSecureStringA(QByteArrayView(""))));

    // Invalid UTF-8 reads in the ANSI code page instead of vanishing or turning into U+FFFD.
    EXPECT_EQ(SecureStringAToW(NewSecureStringA(QByteArrayView("\xe9")))->Text(), QString(QChar(0xE9)));
    // A lone 0x80 is a UTF-8 continuation byte without a lead, so it is read in the code page, as
    // the euro sign.
    EXPECT_EQ(SecureStringAToW(NewSecureStringA(QByteArrayView("\x80")))->Text(), QString(QChar(0x20AC)));
    EXPECT_EQ(SecureStringAToW(NewSecureStringA(QByteArrayView("caf\xc3\xa9")))->Text(),
              QStringLiteral("café"));
    // The euro sign takes three bytes, and the emoji, two units in UTF-16, takes four.
    EXPECT_EQ(SecureStringWToA(NewSecureStringW(QStringView(u"€😀")))->Text(), "\xe2\x82\xac\xf0\x9f\x98\x80");
    // A text that gives no UTF-8 at all reads in the code page rather than vanishing.
    const char16_t loneHigh[] = {0xD83D, 0};
    EXPECT_EQ(SecureStringWToA(NewSecureStringW(QStringView(loneHigh)))->Text(), "?");
}

TEST(SecureString, UnpairedSurrogatesBecomeQuestionMarks)
{
    struct Case
    {
        std::u16string wide;
        QByteArray utf8;
    };
    // Only a high unit followed by a low one is a pair: DE00 D83D gives two question marks, while
    // in D83D D83D DE00 just the first unit stands alone.
    const std::vector<Case> cases = {
        {u"abc\xD83D", "abc?"},
        {std::u16string(u"abc") + char16_t(0xDE00), "abc?"},
        {std::u16string(u"a") + char16_t(0xD83D) + u"b", "a?b"},
        {std::u16string(u"a") + char16_t(0xDE00) + char16_t(0xD83D), "a??"},
        {std::u16string(u"x") + char16_t(0xD83D) + char16_t(0xDE00), "x\xf0\x9f\x98\x80"},
        {std::u16string() + char16_t(0xD83D) + char16_t(0xD83D) + char16_t(0xDE00), "?\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        const QStringView wide(c.wide.data(), qsizetype(c.wide.size()));
        EXPECT_EQ(SecureStringWToA(NewSecureStringW(wide))->Text(), c.utf8) << wide.toString().toStdString();
    }
    // Dropping the unpaired unit would make two different texts equal.
    EXPECT_NE(SecureStringWToA(NewSecureStringW(QStringView(u"abc\xD83D")))->Text().view().toByteArray(),
              QByteArray("abc"));
}

TEST(Base64, Rfc4648Vectors)
{
    struct Case
    {
        const char* plain;
        const char* encoded;
    };
    // A rest of one byte gives two padding signs, a rest of two gives one, and full groups of
    // three give none.
    const std::vector<Case> cases = {{"", ""},
                                     {"f", "Zg=="},
                                     {"fo", "Zm8="},
                                     {"foo", "Zm9v"},
                                     {"foob", "Zm9vYg=="},
                                     {"fooba", "Zm9vYmE="},
                                     {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.plain), c.encoded);
        EXPECT_EQ(Base64DecodeStrict(c.encoded).value(), c.plain);
    }
}

TEST(Base64, StrictDecodingRejectsDamage)
{
    // Covers lengths that are no multiple of four, blanks and line ends, misplaced or surplus
    // padding, and a sign outside the alphabet.
    for (const char* bad :
         {"Zm9", "Zm9vY", "Zm 9v", "Zm9v\n", "Z===", "Zm=v", "Zm9v====", "Zm9!", "====", "=Zm9"})
        EXPECT_FALSE(Base64DecodeStrict(bad).has_value()) << bad;
}

TEST(CodePage, StrictUtf8)
{
    struct Case
    {
        QByteArray bytes;
        bool valid;
    };
    // In the last row E9 announces a sequence of three bytes, but "t" cannot continue it.
    const std::vector<Case> cases = {
        {"plain", true},
        {"\xc3\xa9", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xc0\x80", false},         // overlong NUL
        {"\xe0\x80\xaf", false},     // overlong "/"
        {"\xed\xa0\x80", false},     // encoded surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xc3", false}, // truncated
        {"\xe9t\xe9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes.toHex().constData();
}

// Every byte comes back as a character: a byte-order mark is a character like any other here
// (the stream readers take it off before), so non-empty bytes never give an empty text.
TEST(CodePage, Utf8OrAnsiKeepsEveryCharacter)
{
    struct Case
    {
        QByteArray bytes;
        QString text;
    };
    // The literal is split before "a" because a hex escape takes in every hex digit that follows,
    // and "a" is one.
    const std::vector<Case> cases = {
        {"", u""_qs},
        {"plain", u"plain"_qs},
        {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"_qs},
        {"\xe9t\xe9", u"\u00e9t\u00e9"_qs}, // not UTF-8: the ANSI reading
        {"\x80\x9f", u"\u20ac\u0178"_qs},
        {"\xef\xbb\xbf", u"\ufeff"_qs}, // a lone byte-order mark
        {"\xef\xbb\xbf"
         "a",
         u"\ufeff"
         "a"_qs},
        {"\xef\xbb\xbf\xef\xbb\xbf", u"\ufeff\ufeff"_qs},
        {"a\xef\xbb\xbf", u"a\ufeff"_qs},
        {"\xef\xbb", u"\u00ef\u00bb"_qs}, // a cut mark is not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8OrAnsiToWide(c.bytes), c.text) << c.bytes.toHex().constData();
}

TEST(CodePage, AnsiRoundTrip)
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    // Two bytes read as the same character could not both come back, so this needs a distinct
    // character for each of the 256 values.
    EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);
    EXPECT_EQ(WideToAnsi(u"漢"), "?");
}

TEST(SecureString, TheTextLiesInLockedMemoryWhileAHolderLives)
{
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    const qint64 before = lm::test::LockedMemoryBytes();
    // A negative reading would make the differences below meaningless.
    ASSERT_GE(before, 0);
    {
        // Whole pages inside the text belong to it alone, so they count in full.
        const ISecureStringA bytes = NewSecureStringA(QByteArray(4 * page, 'k'));
        // Four pages of text that start in mid-page still cover three whole pages.
        EXPECT_GE(lm::test::LockedMemoryBytes() - before, 3 * page);
        const ISecureStringW wide = NewSecureStringW(QString(4 * page, QLatin1Char('w')));
        // A QChar has two bytes, so this text fills eight pages, at least seven of them whole, on
        // top of the three above.
        EXPECT_GE(lm::test::LockedMemoryBytes() - before, 3 * page + 7 * page);
    }
    // Fails if a released holder leaves its pages locked.
    EXPECT_LE(lm::test::LockedMemoryBytes(), before);
}
