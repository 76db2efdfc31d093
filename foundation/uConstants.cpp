/*
 * Maps item kinds, field types and designations to their stored names, captions and icons through
 * constant tables, and recognises share links. The tables are indexed directly by kind number or
 * enum value, so the order of their rows is part of their meaning. Lookups by kind go through one
 * bounds-checked accessor that yields no row for an unknown kind, which the callers turn into an
 * empty string.
 */
#include "foundation/uConstants.h"

#include "foundation/uByteStrings.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"

#include <array>

namespace lm {

namespace {

// One row per item kind, with the row's position as the kind number. Inserting or reordering rows
// would therefore change what stored kind bytes mean. TypeName and Caption must not be null,
// because they are read without a check; an empty Caption means the kind has none.
struct TKindRow
{
    const char* TypeName;
    const char* FolderName; // nullptr: the type name
    const char* Caption;
    const char* IconStem; // nullptr: no icon
    bool IconAllSizes;    // false: only the 16 px icon
    const char* StringsFile;
};

// clang-format off
constexpr std::array<TKindRow, LmItemKindCount> Kinds{{
    {"system.Tombstone", nullptr, "", nullptr, false, nullptr},
    {"webforms.WebForm", "webforms", LM_TR_NOOP("Login"), "login", true, nullptr},
    {"wallet.financial.CreditCard", "wallet", LM_TR_NOOP("Credit Card"), "credit-card", true, "CreditCard.strings"},
    {"securenotes.SecureNote", "securenotes", LM_TR_NOOP("Secure Note"), "secure-note", true, nullptr},
    {"identities.Identity", "identities", LM_TR_NOOP("Identity"), "identity", true, "Identity.strings"},
    {"passwords.Password", "passwords", LM_TR_NOOP("Generated Password"), "password", true, nullptr},
    {"wallet.computer.License", "wallet", LM_TR_NOOP("Software License"), "app-license", true, "SoftwareLicense.strings"},
    {"wallet.financial.BankAccountUS", nullptr, LM_TR_NOOP("Bank Account"), "bank-account", true, "BankAccount.strings"},
    {"wallet.computer.Database", "wallet", LM_TR_NOOP("Database"), "database", true, "Database.strings"},
    {"system.folder.Regular", "system.folder", LM_TR_NOOP("Folder"), "folder", false, nullptr},
    {"wallet.onlineservices.Email", nullptr, LM_TR_NOOP("Email Account"), "email", true, nullptr},
    {"wallet.onlineservices.Email.v2", nullptr, LM_TR_NOOP("Email Account"), "email", true, "Email.strings"},
    {"wallet.onlineservices.InstantMessenger", nullptr, LM_TR_NOOP("Instant Messenger"), "im", true, nullptr},
    {"wallet.onlineservices.FTP", nullptr, LM_TR_NOOP("FTP Account"), "server", true, nullptr},
    {"wallet.onlineservices.GenericAccount", nullptr, LM_TR_NOOP("Generic Account"), "database", true, nullptr},
    {"wallet.onlineservices.DotMac", nullptr, LM_TR_NOOP("iCloud"), "apple", true, nullptr},
    {"wallet.onlineservices.iTunes", nullptr, LM_TR_NOOP("iTunes"), "apple", true, nullptr},
    {"wallet.onlineservices.AmazonS3", nullptr, LM_TR_NOOP("Amazon S3"), "amazon", true, nullptr},
    {"wallet.onlineservices.ISP", nullptr, LM_TR_NOOP("Internet Provider"), "isp", true, nullptr},
    {"wallet.computer.Router", nullptr, LM_TR_NOOP("Router"), "network", true, "Router.strings"},
    {"wallet.computer.UnixServer", nullptr, LM_TR_NOOP("Server"), "server", true, "Server.strings"},
    {"wallet.membership.RewardProgram", nullptr, LM_TR_NOOP("Reward Program"), "reward", true, "Rewards.strings"},
    {"wallet.membership.Membership", nullptr, LM_TR_NOOP("Membership"), "membership", true, "Membership.strings"},
    {"wallet.government.Passport", nullptr, LM_TR_NOOP("Passport"), "passport", true, "Passport.strings"},
    {"wallet.government.DriversLicense", nullptr, LM_TR_NOOP("Driver License"), "drivers-license", true, "DriverLicense.strings"},
    {"wallet.government.SsnUS", nullptr, LM_TR_NOOP("Social Security Number"), "social-security", true, "SocialSecurityNumber.strings"},
    {"wallet.government.HuntingLicense", nullptr, LM_TR_NOOP("Outdoor License"), "outdoor", true, "OutdoorLicense.strings"},
}};
// clang-format on

const TKindRow* KindRow(int kind)
{
    // The mask drops bit 7, so 129 reads as kind 1. It also keeps the index from being negative:
    // -1 becomes 127, which is past the table and gives no row.
    kind &= 127;
    return kind < LmItemKindCount ? &Kinds[kind] : nullptr;
}

// Rows follow the order of TLmFieldType, whose value is the index. A new enum value needs a row at
// the same position.
struct TFieldTypeRow
{
    const char* Code;
    const char* Name;
};

constexpr std::array<TFieldTypeRow, 8> FieldTypes{{
    {"", "unknown"},
    {"T", "text"},
    {"P", "password"},
    {"B", "button"},
    {"C", "checkbox"},
    {"S", "select"},
    {"A", "textarea"},
    {"R", "radio"},
}};

// Indexed by TDesignation, so the order must match the enum.
constexpr std::array<const char*, 3> Designations{"none", "username", "password"};

} // namespace

QString CategoryDisplayName(int kind)
{
    const TKindRow* row = KindRow(kind);
    // Kind 0 has a row but an empty caption, so it ends here and never reaches the translator.
    if (!row || !*row->Caption)
        return {};
    return Translate(row->Caption);
}

QString CategoryToTypeName(int kind, bool folder)
{
    const TKindRow* row = KindRow(kind);
    if (!row)
        return {};
    // Kind 1 gives "webforms.WebForm", or "webforms" as a folder. Kind 7 has no folder name and
    // gives its type name in both cases.
    return QString::fromLatin1(folder && row->FolderName ? row->FolderName : row->TypeName);
}

int TypeNameToCategory(QStringView typeName, int def)
{
    // Matched by prefix, so any type name that continues after "bankaccount" lands on the bank
    // account row, not just the US one in the table.
    if (typeName.startsWith(u"wallet.financial.bankaccount", Qt::CaseInsensitive))
        return 7;
    // This name has no row of its own; without the alias the loop would miss it and return the
    // default instead of the Database kind.
    if (typeName.compare(u"wallet.computer.MySQLConnection", Qt::CaseInsensitive) == 0)
        return 8;
    // Starting at 1 leaves the tombstone name to the default. Whole names are compared, so
    // "wallet.onlineservices.Email.v2" gives 11 and is not taken for kind 10.
    for (int kind = 1; kind < LmItemKindCount; ++kind)
        if (typeName.compare(QLatin1StringView(Kinds[kind].TypeName), Qt::CaseInsensitive) == 0)
            return kind;
    return def;
}

QString CategoryIconName(int kind, int size)
{
    const TKindRow* row = KindRow(kind);
    if (!row || !row->IconStem || (size != 16 && size != 24 && size != 32))
        return {};
    // Folder is the row without the larger sizes, so kind 9 gives a name at 16 and nothing at 24
    // or 32.
    if (size != 16 && !row->IconAllSizes)
        return {};
    // Kind 2 at size 24 gives "type-credit-card-24px".
    return QStringLiteral("type-%1-%2px").arg(QLatin1StringView(row->IconStem)).arg(size);
}

QString CategoryStringsFile(int kind)
{
    const TKindRow* row = KindRow(kind);
    return row && row->StringsFile ? QString::fromLatin1(row->StringsFile) : QString();
}

TLmFieldType FieldTypeFromCode(QStringView code)
{
    // Must come before the switch, which looks at the first letter only and would read this code
    // as a radio button.
    if (code.compare(u"RNG", Qt::CaseInsensitive) == 0)
        return ftText;
    if (code.isEmpty())
        return ftUnknown;
    // Only the first character counts and it must be upper case: "Text" is a text field, "t" is
    // unknown.
    switch (code.front().unicode()) {
    case 'A':
        return ftTextArea;
    case 'B':
        return ftButton;
    case 'C':
        return ftCheckBox;
    // Five letters share the text type, so the mapping is not reversible: a field read as "E" is
    // written back by FieldTypeCode as "T".
    case 'E':
    case 'I':
    case 'N':
    case 'T':
    case 'U':
        return ftText;
    case 'P':
        return ftPassword;
    case 'R':
        return ftRadio;
    case 'S':
        return ftSelect;
    default:
        return ftUnknown;
    }
}

QString FieldTypeCode(TLmFieldType type)
{
    // The checked at() throws std::out_of_range for a value outside the enum instead of reading
    // past the table.
    return QString::fromLatin1(FieldTypes.at(size_t(type)).Code);
}

QString FieldTypeName(TLmFieldType type)
{
    return QString::fromLatin1(FieldTypes.at(size_t(type)).Name);
}

QString DesignationName(TDesignation designation)
{
    return QString::fromLatin1(Designations.at(size_t(designation)));
}

int CurrentProductGeneration()
{
    return 1;
}

int DefaultVaultFormatKind()
{
    return 0;
}

QString FormatFileTag(int generation)
{
    // Generation 1, the current one, gives "LMW4"; any other number gives the second tag.
    return generation == 1 ? QStringLiteral("LMW4") : QStringLiteral("LMWW");
}

bool IsShareLink(QStringView text)
{
    if (text.isEmpty())
        return false;
    // The prefix is matched with regard to case. Pasted JSON is recognised by its last character
    // and one key name without being parsed, so a match does not prove that the item can be read.
    // The text is not trimmed here: a line break after the closing brace makes the second test
    // fail.
    return text.startsWith(QLatin1StringView(ShareLinkPrefix)) ||
           (text.endsWith(u'}') && text.contains(u"categoryUUID"));
}

// Sealing and opening both take their password from here, so a change to the table or to its
// reduction would leave links from other copies unreadable.
ISecureStringA GetShareLinkPassword()
{
    // The table's items run past 255, which no byte-list reader takes: reduce them to bytes
    // as the domain-equivalence key is.
    const QByteArray key = ReadBuiltInSetting(ShareLinkKeySetting).toLatin1();
    return BuiltInKeyToCommaBytes(key);
}

} // namespace lm
