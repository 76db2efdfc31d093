// The built-in country table: its codes against Debian's ISO 3166-1 list, its order in the
// user's locale and its look-ups by code and by name.
#include "vault/uCountryMapping.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace lm {
namespace {

// The installed JSON list is the independent reference for the table. A file that cannot be opened
// gives an empty set, not an error, so callers have to check the size first. Codes are lowered
// because the table hands out lower-case ones.
QSet<QString> IsoAlpha2Codes()
{
    QFile file(QStringLiteral("/usr/share/iso-codes/json/iso_3166-1.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> codes;
    for (const QJsonValue country :
         QJsonDocument::fromJson(file.readAll()).object().value(u"3166-1").toArray())
        codes.insert(country.toObject().value(u"alpha_2").toString().toLower());
    return codes;
}

TEST(CountryMapping, CodesAreThoseOfIso3166)
{
    const QSet<QString> iso = IsoAlpha2Codes();
    // Stops here when the list could not be read. The number is tied to the installed list, so a
    // country added there fails this line before the table is looked at.
    ASSERT_EQ(iso.size(), 249);
    TCountryMapping countries(QLocale(QStringLiteral("en_US")));
    ASSERT_EQ(countries.Count(), 249);
    QSet<QString> codes;
    const QRegularExpression twoLowerLetters(QStringLiteral("^[a-z]{2}$"));
    for (qsizetype i = 0; i < countries.Count(); ++i) {
        EXPECT_TRUE(twoLowerLetters.match(countries.GetCode(i)).hasMatch()) << i;
        EXPECT_FALSE(countries.GetName(i).isEmpty()) << i;
        codes.insert(countries.GetCode(i));
    }
    // Equal sets together with the count of 249 also rule out duplicates: a repeated code would
    // leave at most 248 distinct ones.
    EXPECT_EQ(codes, iso);
    // Indexes just outside both ends give an empty string, so -1 from a failed look-up can be
    // passed straight on.
    EXPECT_EQ(countries.GetCode(-1), QString());
    EXPECT_EQ(countries.GetName(countries.Count()), QString());
}

TEST(CountryMapping, ShortNamesInTheirOwnLetters)
{
    TCountryMapping countries(QLocale(QStringLiteral("en_US")));
    const struct
    {
        const char* code;
        QString name;
    } cases[] = {
        {"de", QStringLiteral("Germany")},          {"bn", QStringLiteral("Brunei")},
        {"ci", QStringLiteral("Côte d'Ivoire")},    {"ax", QStringLiteral("Åland Islands")},
        {"cw", QStringLiteral("Curaçao")},          {"re", QStringLiteral("Réunion")},
        {"bl", QStringLiteral("Saint Barthélemy")}, {"tr", QStringLiteral("Turkey")},
        {"gb", QStringLiteral("United Kingdom")},
    };
    // The names are reached through their codes, since positions depend on the locale's order.
    for (const auto& c : cases)
        EXPECT_EQ(countries.GetName(countries.IndexOfCode(QString::fromLatin1(c.code))), c.name) << c.code;
    // Counts names, not letters: contains() adds 0 or 1. The five are Côte d'Ivoire, Åland
    // Islands, Curaçao, Réunion and Saint Barthélemy, so a curly apostrophe or accent in another
    // name would make six.
    int accented = 0;
    for (qsizetype i = 0; i < countries.Count(); ++i)
        accented += countries.GetName(i).contains(QRegularExpression(QStringLiteral("[^\\x20-\\x7e]")));
    EXPECT_EQ(accented, 5);
}

TEST(CountryMapping, SortedByNameInTheLocale)
{
    TCountryMapping english(QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(english.GetName(0), QStringLiteral("Afghanistan"));
    // English sorts Å with A, so the third letter decides: "ala" comes before "alb".
    EXPECT_EQ(english.GetName(1), QStringLiteral("Åland Islands"));
    EXPECT_EQ(english.GetName(2), QStringLiteral("Albania"));
    EXPECT_EQ(english.GetName(english.Count() - 1), QStringLiteral("Zimbabwe"));
    QCollator collator(QLocale(QStringLiteral("en_US")));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Neighbours may compare equal, so only a descending pair fails.
    for (qsizetype i = 1; i < english.Count(); ++i)
        EXPECT_LE(collator.compare(english.GetName(i - 1), english.GetName(i)), 0)
            << english.GetName(i).toStdString();

    // Swedish places Å after Z.
    TCountryMapping swedish(QLocale(QStringLiteral("sv_SE")));
    EXPECT_EQ(swedish.GetName(0), QStringLiteral("Afghanistan"));
    EXPECT_EQ(swedish.GetName(1), QStringLiteral("Albania"));
    EXPECT_EQ(swedish.GetName(swedish.Count() - 1), QStringLiteral("Åland Islands"));
    // Look-ups follow the sorted order too: the code must have moved along with its name.
    EXPECT_EQ(swedish.GetCode(swedish.IndexOfCode(u"ax")), QStringLiteral("ax"));
}

TEST(CountryMapping, LooksUpCodesAndNamesWithoutCase)
{
    TCountryMapping countries(QLocale(QStringLiteral("en_US")));
    const qsizetype germany = countries.IndexOfCode(u"de");
    // Without this check a missing Germany would make the rows below expect -1, and failed
    // look-ups would pass.
    ASSERT_GE(germany, 0);
    // In both index columns -1 means not found. Codes are not accepted as names or the reverse,
    // and nothing is trimmed, shortened or split. Case folding reaches beyond ASCII, but the ring
    // on Å still counts.
    const struct
    {
        QString text;
        qsizetype byCode;
        qsizetype byName;
    } cases[] = {
        {QStringLiteral("DE"), germany, -1},
        {QStringLiteral("dE"), germany, -1},
        {QStringLiteral("Germany"), -1, germany},
        {QStringLiteral("GERMANY"), -1, germany},
        {QStringLiteral("germany"), -1, germany},
        {QStringLiteral("Germany "), -1, -1},
        {QStringLiteral("Atlantis"), -1, -1},
        {QStringLiteral("d"), -1, -1},
        {QStringLiteral("DE=Germany"), -1, -1},
        {QString(), -1, -1},
        {QStringLiteral("ÅLAND ISLANDS"), -1, countries.IndexOfCode(u"AX")},
        {QStringLiteral("Aland Islands"), -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countries.IndexOfCode(c.text), c.byCode) << c.text.toStdString();
        EXPECT_EQ(countries.IndexOfName(c.text), c.byName) << c.text.toStdString();
    }
}

} // namespace
} // namespace lm
