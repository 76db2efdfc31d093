#include "SettingsTestSupport.h"

#include "foundation/uConstants.h"
#include "foundation/uExceptions.h"
#include "foundation/uLmStrings.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace lm;

namespace {

class Locale : public test::TFreshSettings
{
  protected:
    void SetUp() override
    {
        TFreshSettings::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        SetLocaleFolder(m_dir.path());
    }
    QString Root() const { return m_dir.path() + u'/'; }
    QString Make(const QString& relative, const QByteArray& content = "\"k\" = \"v\";")
    {
        const QString path = Root() + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    // Replaces the file as the safe writer does: a new file renamed over the old one.
    void Replace(const QString& path, const QByteArray& content)
    {
        QFile file(path + QStringLiteral(".new"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        ASSERT_EQ(
            ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()), 0);
    }

  private:
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(Locale, ProductKeys)
{
    EXPECT_EQ(GetProductRegistryKey(), QStringLiteral("Software\\Tervalon\\Lockmere 4"));
    EXPECT_EQ(GetProductRegistryKeyFor(0), QStringLiteral("Software\\Marrowfen\\Lockmere"));
    EXPECT_EQ(GetProductRegistryKeyFor(7), QStringLiteral("Software\\Marrowfen\\Lockmere"));
}

TEST_F(Locale, LanguageCode)
{
    struct Case
    {
        const char16_t* setting;
        const char16_t* code;
    };
    for (const Case& c : {Case{u"pt_BR", u"pt"}, Case{u"de", u"de"}, Case{u"pt-BR", u"pt-BR"},
                          Case{u"../../etc", u"en"}, Case{u"de/x", u"en"}, Case{u"", u"en"}}) {
        WriteSettingString(siLanguage, c.setting);
        EXPECT_EQ(GetLanguageCode(), QStringView(c.code)) << QStringView(c.setting).toString().toStdString();
    }
}

TEST_F(Locale, TablePathsFallBackToTheLanguageAndToEnglish)
{
    const QString v4fr = Make(QStringLiteral("v4/fr.lproj/CreditCard.strings"));
    const QString v3de = Make(QStringLiteral("v3/wallet.financial.CreditCard/de.strings"));
    const QString loginFr = Make(QStringLiteral("v3/webforms.WebForm/fr.strings"));
    const QString pt = Make(QStringLiteral("v3/identities.Identity/pt.strings"));
    const QString enCard = Root() + QStringLiteral("v3/wallet.financial.CreditCard/en.strings");

    struct Case
    {
        int kind;
        const char* language;
        QString path;
    };
    const Case cases[] = {
        {2, "fr", v4fr},       {2, "de", v3de}, // no current-layout file: the older layout
        {2, "es", enCard},                      // nothing: English, whether it exists or not
        {1, "fr", loginFr},                     // a kind without a .strings name uses the older layout
        {4, "pt-BR", pt},                       // the region falls away
        {2, "pt-BR", enCard},                   // and then the language
        {2 + 128, "fr", v4fr},                  // bit 7 of a kind is ignored
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetLocaleFilePath(c.kind, QString::fromLatin1(c.language)), c.path) << c.kind << c.language;

    EXPECT_EQ(GetLocaleV3FilePath(0, 2, QStringLiteral("de")), v3de);
    EXPECT_EQ(GetLocaleV3FilePath(0, 2, QStringLiteral("fr")), enCard);
    EXPECT_EQ(GetLocaleV3FilePath(1, 2, QStringLiteral("de")), QString());
    EXPECT_EQ(GetDicewareListPath(QStringLiteral("de")), Root() + QStringLiteral("de/diceware.standard.asc"));
}

TEST_F(Locale, TablesReadInEveryEncoding)
{
    // Python's codecs write the same table in four forms.
    const char* script = R"(
import sys
lines = ['"Title" = "Titel";', '"Name"="Name-de";', '"Both" = "primary";', '',
         '"Quoted" =   ""  "Wert mit Rand";;"";', '"Space" = "Leer\u00e2\u20ac\u2039zeichen";',
         '"Euro" = "5 \u20ac \u00e2";', '"Title" = "second Title line";', 'no equals sign']
text = '\r\n'.join(lines) + '\r\n'
for name, codec in [('utf8', 'utf-8'), ('utf8bom', 'utf-8-sig'), ('le', 'utf-16'), ('be', 'utf-16-be')]:
    data = text.encode(codec)
    if name == 'be':
        data = b'\xfe\xff' + data
    if name == 'le':
        assert data[:2] == b'\xff\xfe'
    open(sys.argv[1] + '/' + name + '.strings', 'wb').write(data)
)";
    QByteArray err;
    ASSERT_EQ(test::RunPython({"-c", script, Root()}, {}, nullptr, &err), 0) << err.constData();
    const QString secondary =
        Make(QStringLiteral("second.strings"), "\"Both\" = \"secondary\";\n\"OnlySecond\" = \"zwei\";\n");

    struct Case
    {
        const char* key;
        const char16_t* text;
    };
    const Case cases[] = {
        {"title", u"Titel"},       {"NAME", u"Name-de"},         {"Both", u"primary"},
        {"OnlySecond", u"zwei"},   {"Missing", u"(default)"},    {"Quoted", u"Wert mit Rand"},
        {"Space", u"Leerzeichen"}, {"Euro", u"5 \u20ac \u00e2"}, {"no equals sign", u"(default)"},
    };
    for (const char* name : {"utf8", "utf8bom", "le", "be"}) {
        TLmStrings table(Root() + QLatin1StringView(name) + QStringLiteral(".strings"), secondary);
        for (const Case& c : cases)
            EXPECT_EQ(table.Lookup(QString::fromLatin1(c.key), QStringLiteral("(default)")),
                      QStringView(c.text))
                << name << " " << c.key;
    }
}

TEST_F(Locale, MissingAndUndecodableTables)
{
    TLmStrings missing(Root() + QStringLiteral("none.strings"));
    EXPECT_EQ(missing.Lookup(QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    // Saved in the ANSI code page: still read, not taken as an empty file.
    TLmStrings ansi(Make(QStringLiteral("ansi.strings"), "\"Stra\xDF"
                                                         "e\" = \"\x80 5\";"),
                    {});
    EXPECT_EQ(ansi.Lookup(QStringLiteral("k"), {}), QString());
    EXPECT_EQ(ansi.Lookup(QStringLiteral("Stra\u00DF"
                                         "e"),
                          {}),
              QStringLiteral("\u20AC 5"));
}

TEST_F(Locale, ChangedTableIsReadAgain)
{
    const QString path = Make(QStringLiteral("t.strings"), "\"k\" = \"one\";");
    EXPECT_EQ(TLmStrings(path).Lookup(QStringLiteral("k"), {}), QStringLiteral("one"));
    Replace(path, "\"k\" = \"two\";"); // same size, same second
    EXPECT_EQ(TLmStrings(path).Lookup(QStringLiteral("k"), {}), QStringLiteral("two"));
}

TEST_F(Locale, FailedReadIsNotKept)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the file mode does not stop root";
    const QString path = Make(QStringLiteral("locked.strings"), "\"k\" = \"v\";");
    QFile::setPermissions(path, {});
    EXPECT_EQ(TLmStrings(path).Lookup(QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(TLmStrings(path).Lookup(QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("v"));
}

TEST_F(Locale, ProgramTextsFollowTheLanguage)
{
    Make(QStringLiteral("en/default.strings"),
         "\"Not implemented\" = \"Not implemented\";\n\"Login\" = \"Login\";\n");
    Make(QStringLiteral("de/default.strings"), "\"Not implemented\" = \"Nicht implementiert\";\n");
    Make(QStringLiteral("pt/default.strings"), "\"Login\" = \"Entrar\";\n");

    WriteSettingString(siLanguage, u"de_DE");
    EXPECT_EQ(ELmNotImpl().Message(), QStringLiteral("Nicht implementiert"));
    EXPECT_EQ(CategoryDisplayName(1), QStringLiteral("Login")); // not in German: English
    EXPECT_EQ(Translate("In no table"), QStringLiteral("In no table"));

    ResetTranslations();
    WriteSettingString(siLanguage, u"pt-BR");
    EXPECT_EQ(CategoryDisplayName(1), QStringLiteral("Entrar"));
}

TEST_F(Locale, EnglishTextsLieBesideTheProgram)
{
    SetLocaleFolder({});
    WriteSettingString(siLanguage, u"en_US");
    const QString file = GetLocaleFolder() + QStringLiteral("en/default.strings");
    ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();

    // Every text the sources translate has its line, and reads back as itself.
    QByteArray out, err;
    ASSERT_EQ(test::RunPython({test::ScriptPath(QStringLiteral("list-program-texts")), LM_SOURCE_DIR}, {},
                              &out, &err),
              0)
        << err.constData();
    QFile english(file);
    ASSERT_TRUE(english.open(QIODevice::ReadOnly));
    const QList<QByteArray> shipped = english.readAll().split('\n');
    const QList<QByteArray> needed = out.trimmed().split('\n');
    ASSERT_GT(needed.size(), 50);
    TLmStrings table(file);
    for (const QByteArray& line : needed) {
        EXPECT_TRUE(shipped.contains(line)) << line.constData();
        const QString text = QString::fromUtf8(line.mid(1, line.indexOf("\" = \"") - 1));
        EXPECT_FALSE(text.contains(u'=')) << "a key with \"=\" cannot be looked up: " << line.constData();
        EXPECT_EQ(table.Lookup(text, {}), text);
    }
}
