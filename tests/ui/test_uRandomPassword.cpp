/*
 * Checks the password and pass-phrase generator by form and by statistics, since random output has
 * no exact value to expect. Loops repeat a draw often enough for a broken rule to show, and
 * chi-square sums judge how even the draws are. Standard pass-phrases draw from 7776 slots keyed
 * by five dice, filled from the language's file or else from the built-in resource. The language
 * setting and the Locale folder are shared state, which the Diceware fixture puts back after each
 * test.
 */
#include "ui/uRandomPassword.h"

#include "foundation/uExceptions.h"
#include "foundation/uLocale.h"
#include "foundation/uSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

using namespace lm;

namespace {

QByteArray Text(const ISecureStringA& s)
{
    return s->Text().view().toByteArray();
}

// strchr also matches the terminating zero of set, so text must hold no zero byte.
int CountIn(QByteArrayView text, const char* set)
{
    int n = 0;
    for (char c : text)
        n += std::strchr(set, c) != nullptr;
    return n;
}

// Returns void because ASSERT_TRUE requires it; a failure leaves this helper, not the calling
// test.
void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Pearson's statistic of the counts against a uniform spread over `categories`.
double ChiSquare(const std::map<char, long>& counts, int categories, long total)
{
    const double expected = double(total) / categories;
    double sum = 0;
    for (const auto& [c, n] : counts)
        sum += (n - expected) * (n - expected) / expected;
    // Characters never drawn are missing from the map, and each adds (0 - expected)^2 / expected =
    // expected. With 60 draws over 6 categories, one absent category adds 10.
    return sum + (categories - int(counts.size())) * expected;
}

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

QByteArray BuiltInStandard()
{
    QFile file(":/wordlists/diceware_standard");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSet<QByteArray> Words(const QByteArray& list, char separator)
{
    const std::vector<QByteArray> words = ParseDicewareList(list, separator);
    QSet<QByteArray> set(words.begin(), words.end());
    // Slots without a word come from the parser as empty arrays; the set merges them into one
    // element, removed here.
    set.remove(QByteArray());
    return set;
}

// The pass-phrase tests run with the interface language and the Locale folder as they found them.
class Diceware : public ::testing::Test
{
  protected:
    void SetUp() override { m_language = ReadSettingString(siLanguage); }
    void TearDown() override
    {
        // Runs even when an ASSERT ends the test early, so a language stored by one test cannot
        // reach the next.
        WriteSettingString(siLanguage, m_language);
        SetLocaleFolder({});
    }

  private:
    QString m_language;
};

} // namespace

TEST(RandomPassword, MakesTheAskedMixOfCharacters)
{
    // Digits claim their places first, symbols take what is left and letters fill the rest: length
    // 4 with 3 and 3 asked gives 3 digits and 1 symbol. Negative counts act as 0, a length of -1
    // gives 8 characters, and 0 gives an empty password.
    struct Case
    {
        int length, digits, symbols;
        int wantLength, wantLetters, wantDigits, wantSymbols;
    };
    const Case cases[] = {
        {16, 2, 0, 16, 14, 2, 0},   {4, 3, 3, 4, 0, 3, 1},   {0, 0, 0, 0, 0, 0, 0}, {-1, 0, 0, 8, 8, 0, 0},
        {10, -3, -1, 10, 10, 0, 0}, {12, 4, 4, 12, 4, 4, 4}, {5, 0, 9, 5, 0, 0, 5},
    };
    for (const Case& c : cases)
        for (bool repeats : {false, true}) {
            const QByteArray p = Text(GeneratePassword(c.length, c.digits, c.symbols, repeats, false));
            SCOPED_TRACE(p.constData());
            EXPECT_EQ(p.size(), c.wantLength);
            EXPECT_EQ(CountIn(p, kLetters), c.wantLetters);
            EXPECT_EQ(CountIn(p, kDigits), c.wantDigits);
            EXPECT_EQ(CountIn(p, kSymbols), c.wantSymbols);
        }
}

TEST(RandomPassword, HonoursAmbiguityAndRepeatOptions)
{
    for (int i = 0; i < 500; ++i) {
        const QByteArray strict = Text(GeneratePassword(20, 5, 5, false, true));
        ASSERT_EQ(CountIn(strict, kAmbiguous), 0) << strict.constData();
        for (qsizetype k = 1; k < strict.size(); ++k)
            ASSERT_NE(strict[k], strict[k - 1]) << strict.constData();
    }
}

TEST(RandomPassword, DigitsAndSymbolsLandInEveryGap)
{
    // If the digit and the symbol fall evenly over the 8 places, a given end holds one of them in
    // a quarter of the passwords, so the loop normally stops long before 2000.
    bool first = false, last = false;
    for (int i = 0; i < 2000 && !(first && last); ++i) {
        const QByteArray p = Text(GeneratePassword(8, 1, 1, true, false));
        first = first || !std::isalpha(static_cast<unsigned char>(p.front()));
        last = last || !std::isalpha(static_cast<unsigned char>(p.back()));
    }
    EXPECT_TRUE(first);
    EXPECT_TRUE(last);
}

TEST(RandomPassword, BackToBackPasswordsDiffer)
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 1000; ++i)
        seen.insert(Text(GeneratePassword(12, 2, 1, true, false)));
    EXPECT_EQ(seen.size(), 1000);
}

// Every character class is drawn uniformly: a modulo-biased or clock-seeded draw shows up at
// the 0.001 level over a million characters.
TEST(RandomPassword, CharactersShowNoBias)
{
    // Asking for 64 digits or 64 symbols in a length of 64 leaves no room for another class, so
    // each row measures one set alone. 8000 passwords give 512000 letters, about 9846 for each of
    // the 52.
    struct Case
    {
        int digits, symbols;
        const char* set;
        int categories;
        double critical;
        long passwords;
    };
    const Case cases[] = {
        {0, 0, kLetters, 52, 87.968, 8000},  // 0.999 quantile of chi-square with 51 degrees
        {64, 0, kDigits, 10, 27.877, 4000},  // 9 degrees
        {0, 64, kSymbols, 32, 61.098, 4000}, // 31 degrees
    };
    for (const Case& c : cases) {
        std::map<char, long> counts;
        long total = 0;
        // Repeats are allowed, because barring equal neighbours would make the draws depend on
        // each other, while the statistic assumes independent ones.
        for (long i = 0; i < c.passwords; ++i)
            for (char ch : Text(GeneratePassword(64, c.digits, c.symbols, true, false))) {
                ASSERT_NE(std::strchr(c.set, ch), nullptr) << ch;
                ++counts[ch];
                ++total;
            }
        // At this level even a fair generator exceeds the bound in about one run of a thousand per
        // row.
        EXPECT_LT(ChiSquare(counts, c.categories, total), c.critical) << c.set;
        EXPECT_LE(int(counts.size()), c.categories);
    }
}

TEST(RandomPassword, SmallDrawsHaveTheirForms)
{
    for (int i = 0; i < 200; ++i) {
        const QByteArray key = RandomDiceKey();
        ASSERT_EQ(key.size(), 5);
        ASSERT_EQ(CountIn(key, "123456"), 5) << key.constData();
        const QByteArray group = RandomDigitGroup();
        ASSERT_EQ(group.size(), 4);
        ASSERT_EQ(CountIn(group, kDigits), 4);
        ASSERT_LT(RandomBelow(7), 7u);
    }
    EXPECT_EQ(RandomBelow(1), 0u);
    // A bound of 0 leaves no valid number and is answered with 0.
    EXPECT_EQ(RandomBelow(0), 0u);
}

TEST(RandomExtendedIndex, StaysBelowTheCountAndSpreadsEvenly)
{
    // The large counts try the edges: 2^63 + 1 fits only once into the 64-bit range, where a plain
    // remainder would strongly favour low values, and ~0 is the largest count there is.
    for (std::uint64_t count :
         {std::uint64_t(1), std::uint64_t(17678), (std::uint64_t(1) << 63) + 1, ~std::uint64_t(0)})
        for (int i = 0; i < 50; ++i) {
            const auto index = RandomExtendedIndex(count);
            ASSERT_TRUE(index.has_value());
            ASSERT_LT(*index, count);
        }
    EXPECT_FALSE(RandomExtendedIndex(0).has_value());

    std::map<char, long> counts;
    const long draws = 30000;
    for (long i = 0; i < draws; ++i)
        ++counts[char(*RandomExtendedIndex(6))];
    EXPECT_LT(ChiSquare(counts, 6, draws), 20.515); // 5 degrees, 0.001 level
}

TEST_F(Diceware, ParsesBothListForms)
{
    for (char sep : {'=', '\t'}) {
        // Three lines are usable and three must be skipped: a key of four digits, a key with a 7,
        // which no die shows, and a line without a separator. Both CRLF and LF endings occur.
        QByteArray text = "11111" + QByteArray(1, sep) + "a\r\n11112" + QByteArray(1, sep) + "two-part\n" +
                          "66666" + QByteArray(1, sep) + "@\n1111" + QByteArray(1, sep) + "short\n" +
                          "11117" + QByteArray(1, sep) + "seven\nno separator\n";
        const auto words = ParseDicewareList(text, sep);
        // The key is a base-6 number written with the digits 1 to 6: 11111 is slot 0, 11112 slot 1
        // and 66666 slot 6^5 - 1 = 7775. The vector has all its slots even when the list is short.
        ASSERT_EQ(words.size(), 7776u);
        EXPECT_EQ(words[0], "a");
        EXPECT_EQ(words[1], "two-part");
        EXPECT_EQ(words[7775], "@");
        EXPECT_EQ(std::count_if(words.begin(), words.end(), [](const QByteArray& w) { return !w.isEmpty(); }),
                  3);
    }
}

TEST_F(Diceware, ChoosesTheLanguageListAndFallsBack)
{
    QTemporaryDir dir;
    WriteFile(dir.filePath("Locale/en/diceware.standard.asc"), "11111\ten-word\n");
    WriteFile(dir.filePath("Locale/de/diceware.standard.asc"), "11111\tde-wort\n");
    // Locale files separate key and word with a tab, so neither line here has a usable key.
    WriteFile(dir.filePath("Locale/bad/diceware.standard.asc"), "11111=x\nnot a key\n");
    SetLocaleFolder(dir.filePath("Locale"));
    const QSet<QByteArray> builtIn = Words(BuiltInStandard(), '=');

    // Words carry hyphens of their own; the separator adds exactly four.
    EXPECT_EQ(Text(GenerateDicewareWithList(5, '-', "de")), "de-wort-de-wort-de-wort-de-wort-de-wort");
    EXPECT_EQ(Text(GenerateDicewareWithList(0, ' ', "de")), "");
    // "en", a language without a list and a code that is no plain code take the built-in list,
    // even where an "en" file lies.
    for (const char* language : {"en", "EN", "fr", "../de"})
        for (const QByteArray& word : Text(GenerateDicewareWithList(4, ' ', language)).split(' '))
            EXPECT_TRUE(builtIn.contains(word)) << language << " " << word.constData();
    // A list with no usable key ends with an error, not an endless draw.
    EXPECT_THROW(GenerateDicewareWithList(3, ' ', "bad"), ELockmere);
}

// The interface language picks the list; the built-in lists need no Locale folder at all.
TEST_F(Diceware, FollowsTheInterfaceLanguageAndNeedsNoLocaleFolder)
{
    const QSet<QByteArray> builtIn = Words(BuiltInStandard(), '=');
    // Needs the Locale folder beside the test program, which is also where GenerateDiceware finds
    // the German list below.
    QFile germanFile(ProgramFolder() + "/Locale/de/diceware.standard.asc");
    ASSERT_TRUE(germanFile.open(QIODevice::ReadOnly));
    const QSet<QByteArray> german = Words(germanFile.readAll(), '\t');
    EXPECT_EQ(german.size(), 7776);
    EXPECT_TRUE(german.contains("aalen"));

    // The region part does not matter: de_DE leads to the de list.
    WriteSettingString(siLanguage, u"de_DE");
    int germanOnly = 0; // the lists share some words
    for (const QByteArray& word : Text(GenerateDiceware(12, ' ')).split(' ')) {
        EXPECT_TRUE(german.contains(word)) << word.constData();
        germanOnly += !builtIn.contains(word);
    }
    EXPECT_GT(germanOnly, 0);
    WriteSettingString(siLanguage, u"en");
    for (const QByteArray& word : Text(GenerateDiceware(6, ' ')).split(' '))
        EXPECT_TRUE(builtIn.contains(word)) << word.constData();

    QTemporaryDir empty;
    SetLocaleFolder(empty.filePath("no Locale here"));
    WriteSettingString(siLanguage, u"de");
    for (const QByteArray& word : Text(GenerateDiceware(6, '.')).split('.'))
        EXPECT_TRUE(builtIn.contains(word)) << word.constData();
    EXPECT_EQ(Text(GenerateDicewareExtended(6, '.')).split('.').size(), 6);
}

// The built-in lists hold as many distinct words as the captions promise, so each word of a
// phrase carries log2(7776) = 12.9 or log2(17678) = 14.1 bits. The standard one is the
// published list keyed by five dice.
TEST_F(Diceware, BuiltInListsHaveTheirEntropy)
{
    // The set removes duplicates, so a full count proves that the words are distinct; the check
    // for an empty array shows that no slot is blank.
    const std::vector<QByteArray> standard = ParseDicewareList(BuiltInStandard(), '=');
    const QSet<QByteArray> standardWords(standard.begin(), standard.end());
    EXPECT_EQ(standardWords.size(), kDicewareStandardCount);
    EXPECT_FALSE(standardWords.contains(QByteArray()));
    EXPECT_EQ(standard.front(), "abacus");
    EXPECT_EQ(standard.back(), "zoom");
    EXPECT_TRUE(DicewareStandardCaption().contains(QString::number(standardWords.size())));

    QFile extendedFile(":/wordlists/diceware_extended");
    ASSERT_TRUE(extendedFile.open(QIODevice::ReadOnly));
    QSet<QByteArray> extendedWords;
    for (const QByteArray& line : extendedFile.readAll().split('\n'))
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.size() >= 4 && line.size() <= 8) << line.constData();
            extendedWords.insert(line);
        }
    EXPECT_EQ(extendedWords.size(), kDicewareExtendedCount);
    EXPECT_TRUE(DicewareExtendedCaption().contains(QString::number(extendedWords.size())));

    const QByteArray phrase = Text(GenerateDicewareWithList(6, ' ', "en"));
    const QList<QByteArray> words = phrase.split(' ');
    ASSERT_EQ(words.size(), 6);
    for (const QByteArray& w : words)
        EXPECT_TRUE(standardWords.contains(w)) << w.constData();
    for (const QByteArray& w : Text(GenerateDicewareExtended(6, '.')).split('.'))
        EXPECT_TRUE(extendedWords.contains(w)) << w.constData();
}

TEST_F(Diceware, PhrasesDoNotRepeatThemselves)
{
    QSet<QByteArray> phrases;
    for (int i = 0; i < 200; ++i) {
        const QByteArray phrase = Text(GenerateDicewareWithList(6, ' ', "en"));
        const QList<QByteArray> words = phrase.split(' ');
        // Six equal words would mean a draw that stands still; by luck this happens once in 7776^5
        // phrases.
        EXPECT_FALSE(
            std::all_of(words.begin(), words.end(), [&](const QByteArray& w) { return w == words[0]; }));
        phrases.insert(phrase);
    }
    // There are 7776^6, about 2.2 * 10^23, possible phrases, so a double among 200 points to a
    // repeating generator.
    EXPECT_EQ(phrases.size(), 200);
}
