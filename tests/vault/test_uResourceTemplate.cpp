// The built-in templates against the list they were written from (tests/fixtures/templates), the
// kind-to-template tables of both formats, and the titles the English tables give them.

#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "tests/support/TestSupport.h"
#include "vault/uResourceTemplate.h"
#include "vault/uTemplateStrings.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace lm {
namespace {

// ---- the template list ----

struct ListedField
{
    QByteArray name;
    QByteArray type;
    std::map<QByteArray, QByteArray> keys; // "menu", "width", "buttons", ...
};

struct ListedSection
{
    QByteArray name;
    QByteArray disclosed; // empty when not given
    std::vector<ListedField> fields;
};

struct ListedTemplate
{
    QString name;
    // The key and value pairs in the brackets after the template's name; they are compared with
    // the top level of its JSON.
    std::vector<std::pair<QByteArray, QByteArray>> top;
    std::vector<ListedSection> sections;
};

// Splits at `separator` outside brackets.
QList<QByteArray> SplitOutsideBrackets(const QByteArray& text, QByteArrayView separator)
{
    // With ", " as the separator, "a (x, y), b" gives "a (x, y)" and "b": the first comma is met
    // at depth 1 and passed over. Text without a separator comes back as a single part.
    QList<QByteArray> parts;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')')
            --depth;
        else if (depth == 0 && QByteArrayView(text).sliced(i).startsWith(separator)) {
            parts << text.mid(start, i - start);
            start = i + separator.size();
            // One less than the new start, because the loop's own increment follows.
            i = start - 1;
        }
    }
    parts << text.mid(start);
    return parts;
}

// Reads "name type (key value; key value)", where the bracket is optional. "cvv concealed (guarded
// yes)" gives the name "cvv", the type "concealed" and the key "guarded" with "yes".
ListedField ParseField(QByteArray text)
{
    ListedField field;
    if (text.endsWith(')')) {
        const qsizetype open = text.indexOf(" (");
        // The 3 taken off are the blank, the opening and the closing bracket. In "cvv concealed
        // (guarded yes)", 27 characters with the blank at 13, this takes the 11 characters from
        // 15.
        for (const QByteArray& key : text.mid(open + 2, text.size() - open - 3).split(';')) {
            const QByteArray trimmed = key.trimmed();
            // Only the first blank divides key from value, so a menu keeps its whole list of
            // entries as one value.
            const qsizetype blank = trimmed.indexOf(' ');
            field.keys[trimmed.left(blank)] = trimmed.mid(blank + 1);
        }
        text = text.left(open);
    }
    const qsizetype blank = text.indexOf(' ');
    field.name = text.left(blank);
    field.type = text.mid(blank + 1);
    return field;
}

// Reads "section name, disclosed no: field, field". The part before the first ": " is the head,
// with the disclosed note optional; the rest is a list of fields, whose own commas inside brackets
// do not divide it.
ListedSection ParseSection(const QByteArray& text)
{
    const qsizetype colon = text.indexOf(": ");
    QByteArray head = text.mid(8, colon - 8); // after "section "
    ListedSection section;
    if (const qsizetype disclosed = head.indexOf(", disclosed "); disclosed >= 0) {
        section.disclosed = head.mid(disclosed + 12);
        head = head.left(disclosed);
    }
    // An unnamed section is written as "(unnamed)" in the list but has an empty name in the
    // template.
    section.name = head == "(unnamed)" ? QByteArray("") : head;
    for (const QByteArray& field : SplitOutsideBrackets(text.mid(colon + 2), ", "))
        section.fields.push_back(ParseField(field.trimmed()));
    return section;
}

struct TemplateList
{
    std::vector<ListedTemplate> templates;
    QStringList countries;
};

// The file is parsed once, on first use, and shared by the tests after that. If it cannot be
// opened the list is empty, which TheListHasEveryTemplate reports as a wrong count.
const TemplateList& Listed()
{
    static const TemplateList list = [] {
        TemplateList result;
        QFile file(test::FixturePath(QStringLiteral("templates/builtin_templates.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("  The country menu")) {
                // The codes are trimmed before the last character is cut, so that it is the full
                // stop that goes and not a line ending.
                QByteArray codes = line.mid(line.indexOf("): ") + 3).trimmed();
                codes.chop(1); // the closing full stop
                for (const QByteArray& code : codes.split(','))
                    result.countries << QString::fromLatin1(code.trimmed());
                continue;
            }
            if (!line.startsWith("- "))
                continue;
            ListedTemplate t;
            // A template line reads "- Name (key value, key value): sections", with " / " between
            // sections or the words "no sections". Lines without the leading dash are skipped.
            const qsizetype open = line.indexOf(" (");
            const qsizetype close = line.indexOf("): ");
            t.name = QString::fromLatin1(line.mid(2, open - 2));
            for (const QByteArray& value : line.mid(open + 2, close - open - 2).split(',')) {
                const QByteArray trimmed = value.trimmed();
                const qsizetype blank = trimmed.indexOf(' ');
                t.top.emplace_back(trimmed.left(blank), trimmed.mid(blank + 1));
            }
            const QByteArray rest = line.mid(close + 3);
            if (rest != "no sections")
                for (const QByteArray& section : SplitOutsideBrackets(rest, " / "))
                    t.sections.push_back(ParseSection(section));
            result.templates.push_back(t);
        }
        return result;
    }();
    return list;
}

int ExpectedKind(const QByteArray& type)
{
    static const std::map<QByteArray, int> kinds{
        {"string", 1},  {"concealed", 2}, {"menu", 3},   {"date", 4},      {"expiration", 5},
        {"country", 6}, {"phone", 7},     {"cctype", 8}, {"monthYear", 9}, {"URL", 10},
        {"gender", 11}, {"address", 12},  {"email", 13}};
    // A type missing from the table throws here, so a new type in the list fails the test and
    // cannot pass unnoticed.
    return kinds.at(type);
}

QString Key(const ListedField& field, const QByteArray& key)
{
    // A missing key gives a null string, which compares equal to an empty one, turns into the
    // number 0 and splits into an empty menu. The comparisons below rely on this for keys that are
    // not listed.
    const auto it = field.keys.find(key);
    return it == field.keys.end() ? QString() : QString::fromUtf8(it->second);
}

// The kind whose translation table a template is titled through.
int KindOfResource(const QString& name)
{
    // The kind table names only one bank account resource for each format, so the search below
    // would not find the other ones, such as BANKACCOUNTAU_LMWALLETITEM.
    if (name.startsWith(u"BANKACCOUNT"))
        return 7;
    // The first match wins: Email_template belongs to kinds 10 and 11 and gives 10.
    for (int kind = 0; kind < 27; ++kind)
        for (bool lmvault : {false, true}) {
            QString resource;
            if (HasResourceTemplate(lmvault, kind, &resource) && resource == name)
                return kind;
        }
    // No kind uses this resource.
    return -1;
}

// Fields with these names can be copied even when the list gives them no key that says so.
const std::vector<QByteArray> CopyableNames{"ccnum",     "number",     "reg_code",    "routingNo",
                                            "accountNo", "cardholder", "member_name", "membership_no"};

TEST(BuiltInTemplates, TheListHasEveryTemplate)
{
    ASSERT_EQ(Listed().templates.size(), 43u);
    EXPECT_EQ(Listed().countries.size(), 239);
    // One code appears twice in the menu, so the 239 entries are not all different and must not be
    // gathered into a set.
    EXPECT_EQ(Listed().countries.count(QStringLiteral("gs")), 2);
}

TEST(BuiltInTemplates, EachMatchesTheList)
{
    // Each template is checked twice over: as raw JSON against the list, and through the template
    // classes that interpret it. Sections and fields are compared by position, so their order
    // matters too.
    for (const ListedTemplate& listed : Listed().templates) {
        SCOPED_TRACE(listed.name.toStdString());
        // The name's ending tells the format, which decides below where some of the keys are kept.
        const bool newer = listed.name.endsWith(u"_template");
        const QByteArray text = ReadTemplateResource(listed.name);
        ASSERT_FALSE(text.isEmpty());
        const std::unique_ptr<TJSONObject> json = ParseJSONObject(text);
        ASSERT_TRUE(json);
        for (const auto& [key, value] : listed.top)
            EXPECT_EQ(ReadJSONString(json.get(), key), value) << key.constData();

        TLmResourceTemplate builtIn(newer, listed.name, KindOfResource(listed.name));
        TLmCustomSections* sections = builtIn.Sections();
        ASSERT_EQ(sections->Count(), qsizetype(listed.sections.size()));
        const TJSONArray* contents = nullptr;
        ASSERT_TRUE(GetJSONArray(static_cast<const TJSONObject*>(json.get()), "contents", contents));
        for (size_t s = 0; s < listed.sections.size(); ++s) {
            const ListedSection& ls = listed.sections[s];
            TLmCustomSection* section = sections->GetSection(qsizetype(s));
            SCOPED_TRACE("section " + ls.name.toStdString());
            EXPECT_EQ(section->Name(), ls.name);
            // A section that says nothing about it counts as disclosed. The raw value is compared
            // as well, since IsDisclosed gives true both for "yes" and for no value.
            EXPECT_EQ(section->IsDisclosed(), ls.disclosed.isEmpty() || ls.disclosed == "yes");
            const TJSONObject* rawSection = nullptr;
            ASSERT_TRUE(GetJSONArrayObject(contents, qsizetype(s), rawSection));
            EXPECT_EQ(ReadJSONString(rawSection, "disclosed"), ls.disclosed);
            // Only named sections are required to have a title.
            if (!ls.name.isEmpty()) {
                EXPECT_FALSE(section->Title().isEmpty());
            }
            const TJSONArray* rawFields = nullptr;
            ASSERT_TRUE(GetJSONArray(rawSection, "fields", rawFields));
            TLmCustomFields* fields = section->Fields();
            ASSERT_EQ(fields->Count(), qsizetype(ls.fields.size()));
            for (size_t f = 0; f < ls.fields.size(); ++f) {
                const ListedField& lf = ls.fields[f];
                TLmCustomField* field = fields->GetField(qsizetype(f));
                SCOPED_TRACE("field " + lf.name.toStdString());
                EXPECT_EQ(field->Name(), lf.name);
                EXPECT_EQ(field->Kind(), ExpectedKind(lf.type));
                EXPECT_FALSE(field->Title().isEmpty());
                EXPECT_EQ(field->Width(), Key(lf, "width").toInt());
                // A URL field is a link in both formats, but the href key makes one only in the
                // older format.
                EXPECT_EQ(field->IsLink(), lf.type == "URL" || (!newer && Key(lf, "href") == u"True"));
                const bool fixedCopyable =
                    std::find(CopyableNames.begin(), CopyableNames.end(), lf.name) != CopyableNames.end();
                // Three ways lead to a copyable field: a fixed name, a buttons key of "True", or
                // being marked as the user name.
                EXPECT_EQ(field->IsCopyable(),
                          fixedCopyable || Key(lf, "buttons") == u"True" || Key(lf, "isUsername") == u"yes");
                EXPECT_EQ(field->IsGuarded(), Key(lf, "guarded") == u"yes");

                QStringList menu;
                // With false the menu gives its stored keys, which is what the list holds; true
                // would give the translated titles.
                ASSERT_TRUE(field->GetMenuItems(&menu, false));
                const QString listedMenu = Key(lf, "menu");
                // A menu described as "of the ..." refers to the shared country list and does not
                // repeat its codes.
                const QStringList expectedMenu = listedMenu.startsWith(u"of the ")
                                                     ? Listed().countries
                                                     : listedMenu.split(u' ', Qt::SkipEmptyParts);
                // Joined into one string so that a failure prints both menus in readable form.
                EXPECT_EQ(menu.join(u' ').toStdString(), expectedMenu.join(u' ').toStdString());

                // The keys the classes do not read are kept as listed.
                const TJSONObject* rawField = nullptr;
                ASSERT_TRUE(GetJSONArrayObject(rawFields, qsizetype(f), rawField));
                const TJSONObject* attributes = ReadJSONObject(rawField, "attributes");
                // The newer format keeps these keys in the field's "attributes" object, the older
                // one in the field itself. The subtype is read from the field in both.
                for (const char* key : {"generate", "clipboardFilter"})
                    EXPECT_EQ(ReadJSONWideString(newer ? attributes : rawField, key), Key(lf, key)) << key;
                EXPECT_EQ(ReadJSONWideString(rawField, "subtype"), Key(lf, "subtype"));
            }
        }
    }
}

TEST(BuiltInTemplates, KindsMapToTheirTemplatesInBothFormats)
{
    struct Row
    {
        int kind;
        const char* older; // nullptr: none
        const char* newer;
    };
    // A null name means that the kind has no template in that format, while an empty one means
    // that there is a template object without a resource behind it.
    const Row rows[] = {
        {0, nullptr, nullptr},
        {1, "", nullptr},
        {2, "CreditCard_lmwalletitem", "CreditCard_template"},
        {3, "SecureNote_lmaccountitem", "SecureNote_template"},
        {4, "Identity_lmwalletitem", "Identity_template"},
        {5, nullptr, nullptr},
        {6, "License_lmwalletitem", "Softwarelicense_template"},
        {7, "BankAccountUS_lmwalletitem", "BankAccount_template"},
        {8, "Database_lmaccountitem", "Database_template"},
        {9, nullptr, nullptr},
        {10, "Email_lmaccountitem", "Email_template"},
        {11, "Email_lmaccountitem_v2", "Email_template"},
        {12, "InstantMessenger_lmaccountitem", nullptr},
        {13, "FTP_lmaccountitem", nullptr},
        {14, "GenericAccount_lmaccountitem", nullptr},
        {15, "MobileMe_lmaccountitem", nullptr},
        {16, "iTunes_lmaccountitem", nullptr},
        {17, "AmazonS3_lmaccountitem", nullptr},
        {18, "InternetServiceProvider_lmaccountitem", nullptr},
        {19, "Router_lmaccountitem", "Router_template"},
        {20, "UnixServer_lmaccountitem", "Server_template"},
        {21, "Rewards_lmwalletitem", "Rewards_template"},
        {22, "Membership_lmwalletitem", "Membership_template"},
        {23, "Passport_lmwalletitem", "Passport_template"},
        {24, "DriverLicense_lmwalletitem", "DriverLicense_template"},
        {25, "SSN_lmwalletitem", "SocialSecurityNumber_template"},
        {26, "HuntingLicense_lmwalletitem", "OutdoorLicense_template"},
        {27, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        for (bool lmvault : {false, true}) {
            const char* expected = lmvault ? row.newer : row.older;
            // Bit 7 must not affect the choice: 2 and 2 | 128 = 130 give the same template, and
            // both report kind 2.
            for (int kind : {row.kind, row.kind | 128}) {
                const std::unique_ptr<TLmResourceTemplate> t = CreateResourceTemplate(lmvault, kind);
                ASSERT_EQ(t != nullptr, expected != nullptr) << kind << " " << lmvault;
                if (!t)
                    continue;
                EXPECT_EQ(t->ResourceName(), QString::fromLatin1(expected));
                EXPECT_EQ(t->Kind(), row.kind);
                EXPECT_EQ(t->IsLmVault(), lmvault);
                // The older login template has an empty resource name, so there is no text to read
                // for it.
                if (*expected) {
                    EXPECT_FALSE(ReadTemplateResource(t->ResourceName()).isEmpty()) << expected;
                }
            }
        }
    }
    // The login template of the older format has no resource and no sections.
    EXPECT_EQ(CreateResourceTemplate(false, 1)->Sections()->Count(), 0);
}

TEST(BuiltInTemplates, ResourceNamesIgnoreCase)
{
    EXPECT_EQ(ReadTemplateResource(u"bankaccountau_lmwalletitem"),
              ReadTemplateResource(u"BANKACCOUNTAU_LMWALLETITEM"));
    // Two failed reads would also be equal, so the comparison above means something only if the
    // text is not empty.
    EXPECT_FALSE(ReadTemplateResource(u"bankaccountau_lmwalletitem").isEmpty());
    EXPECT_TRUE(ReadTemplateResource(u"NoSuch_template").isEmpty());
    // An unknown resource still gives a usable object, with no sections in it.
    TLmResourceTemplate missing(true, QStringLiteral("NoSuch_template"), 2);
    EXPECT_EQ(missing.Sections()->Count(), 0);
}

// ---- titles ----

TEST(BuiltInTemplates, EnglishTitlesAndMenus)
{
    TLmResourceTemplate card(true, QStringLiteral("CreditCard_template"), 2);
    EXPECT_EQ(card.FindSection("contactInfo")->Title(), QStringLiteral("Contact Information"));
    EXPECT_EQ(card.FindField("ccnum")->Title(), QStringLiteral("Number"));
    // The first section of this template is unnamed, so it has no title even though a translation
    // table was found.
    EXPECT_EQ(card.Sections()->GetSection(0)->Title(), QString());
    QStringList menu;
    ASSERT_TRUE(card.FindField("type")->GetMenuItems(&menu, true));
    EXPECT_EQ(menu.front(), QStringLiteral("VISA"));

    TLmResourceTemplate identity(false, QStringLiteral("Identity_lmwalletitem"), 4);
    // The list still holds the card types from above. A count of exactly 239 with a country in
    // front shows that it is replaced and not added to.
    ASSERT_TRUE(identity.FindField("country")->GetMenuItems(&menu, true));
    ASSERT_EQ(menu.size(), 239);
    EXPECT_EQ(menu.at(0), QStringLiteral("United States"));
    // The "-" entry has no translated title and is kept in its place, so positions in the titled
    // menu match those in the list of keys.
    EXPECT_EQ(menu.at(7), QStringLiteral("-"));
    // A null list is refused by the return value.
    EXPECT_FALSE(identity.FindField("country")->GetMenuItems(nullptr, true));
}

TEST(BuiltInTemplates, WithoutATableTitlesAreEmptyAndMenusShowTheirKeys)
{
    // A folder has no translation table.
    TLmResourceTemplate untitled(true, QStringLiteral("CreditCard_template"), 9);
    EXPECT_FALSE(untitled.HasTranslations());
    EXPECT_EQ(untitled.FindSection("contactInfo")->Title(), QString());
    EXPECT_EQ(untitled.FindField("ccnum")->Title(), QString());
    QStringList menu;
    ASSERT_TRUE(untitled.FindField("type")->GetMenuItems(&menu, true));
    EXPECT_EQ(menu.front(), QStringLiteral("visa"));
}

TEST(BuiltInTemplates, StoredTitlesAndAddedEntries)
{
    TLmResourceTemplate card(true, QStringLiteral("CreditCard_template"), 2);
    TLmCustomField* cvv = card.FindField("cvv");
    // A title set on the field takes precedence over the one from the translation table.
    cvv->SetTitle(QStringLiteral("CVC"));
    EXPECT_EQ(cvv->Title(), QStringLiteral("CVC"));
    TLmCustomSection* added = card.Sections()->AddSection("mine", {});
    ASSERT_TRUE(added);
    // An added section without a title is titled from its name.
    EXPECT_EQ(added->Title(), QStringLiteral("Mine"));
    // The kind passed in is fkNone, so fkTOTP has to come from the start of the name.
    TLmCustomField* field = added->Fields()->AddField("TOTP_x", QStringLiteral("Code"), fkNone);
    EXPECT_EQ(field->Kind(), fkTOTP);
    // The search covers sections added later as well as built-in ones, and ignores letter case.
    EXPECT_EQ(card.FindField("totp_X"), field);
}

TEST(BuiltInTemplates, CaptionsAndGroups)
{
    struct Case
    {
        int kind;
        const char* group; // nullptr: left unchanged
    };
    const Case cases[] = {
        {2, "Financial Information"},
        {7, "Financial Information"},
        {19, "Computer and Network Information"},
        {24, "Government Certificates and Licenses"},
        {10, "Online Services"},
        {11, "Online Services"},
        {22, "Membership Information"},
        {3, nullptr},
        {1, nullptr},
    };
    for (const Case& c : cases) {
        // The resource name is empty: group and caption depend on the kind alone.
        TLmResourceTemplate t(true, {}, c.kind);
        QString text = QStringLiteral("unchanged");
        // For a kind without a group the text is left as it was, so a caller can put its own
        // default there first.
        t.GetGroupCaption(text);
        EXPECT_EQ(text, c.group ? QString::fromLatin1(c.group) : QStringLiteral("unchanged")) << c.kind;
    }
    EXPECT_EQ(TLmResourceTemplate(true, {}, 2).GetCaption(), QStringLiteral("Credit Card"));
}

// ---- translation tables ----

TEST(TemplateStrings, TablePathsFallBackToEnglish)
{
    // The tables are looked up in a Locale directory beside the program.
    const QString locale = QCoreApplication::applicationDirPath() + QStringLiteral("/Locale/");
    // Both languages asked for here end at the English table. Kind 2 has a v4 table, which the
    // third argument set to false passes over for the v3 one; kinds 10 and 1 lead to v3 without
    // it.
    EXPECT_EQ(TemplateStringsPath(2, QStringLiteral("pt-BR")),
              locale + QStringLiteral("v4/en.lproj/CreditCard.strings"));
    EXPECT_EQ(TemplateStringsPath(10, QStringLiteral("fr")),
              locale + QStringLiteral("v3/wallet.onlineservices.Email/en.strings"));
    EXPECT_EQ(TemplateStringsPath(2, QStringLiteral("fr"), false),
              locale + QStringLiteral("v3/wallet.financial.CreditCard/en.strings"));
    EXPECT_EQ(TemplateStringsPath(1, QStringLiteral("en")),
              locale + QStringLiteral("v3/webforms.WebForm/en.strings"));
}

TEST(TemplateStrings, Lookups)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is closed, and so flushed, when the lambda returns; the table can then be read by
    // its path.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // This table mixes the forms that must be accepted: a UTF-8 byte order mark, both kinds of
    // line ending, an empty line, no blanks or several around the equals sign, doubled quotes and
    // a doubled semicolon.
    const QString primary = write(QStringLiteral("p.strings"), "\xEF\xBB\xBF\"Title\" = \"Primary\";\r\n\r\n"
                                                               "\"tight\"=\"no blanks\";\n"
                                                               "\"padded\" =   \"\"quoted\"\";;\n"
                                                               "\"zws\" = \"a\xE2\x80\x8B"
                                                               "b\";\n"
                                                               "\"both\" = \"from primary\";\n");
    const QString secondary =
        write(QStringLiteral("s.strings"), "\"both\" = \"from secondary\";\n\"only\" = \"second\";\n");
    // The first table is asked before the second, so "both" comes from the primary, "only" from
    // the secondary, and a key in neither gives the caller's default. Keys match in any letter
    // case.
    TLmStrings strings(primary, secondary);
    struct Case
    {
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"title", "Primary"},
        {"TIGHT", "no blanks"},
        {"padded", "quoted"},
        {"both", "from primary"},
        {"only", "second"},
        {"missing", "default"},
        // A zero-width space kept as its UTF-8 bytes stays; its ANSI misreading is dropped.
        {"zws", "a\xE2\x80\x8B"
                "b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strings.Lookup(QString::fromLatin1(c.key), QStringLiteral("default")),
                  QString::fromUtf8(c.expected))
            << c.key;

    // The mark FF FE announces little-endian UTF-16, and the text is appended in the machine's own
    // byte order, so the two agree only on a little-endian machine.
    QByteArray utf16("\xFF\xFE");
    // These three characters are what the UTF-8 bytes E2 80 8B of a zero-width space look like
    // when read as Windows-1252. They are removed, which leaves "wide".
    const QString line = QStringLiteral("\"k\" = \"\u00e2\u20ac\u2039wide\";");
    utf16.append(reinterpret_cast<const char*>(line.utf16()), line.size() * 2);
    TLmStrings wide(write(QStringLiteral("w.strings"), utf16), {});
    EXPECT_EQ(wide.Lookup(QStringLiteral("K"), {}), QStringLiteral("wide"));

    // A table saved in the ANSI code page still reads.
    TLmStrings ansi(write(QStringLiteral("a.strings"), "\"k\" = \"\xFF\";\n"), {});
    EXPECT_EQ(ansi.Lookup(QStringLiteral("k"), QStringLiteral("default")), QStringLiteral("\u00ff"));
}

} // namespace
} // namespace lm
