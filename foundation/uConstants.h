// The shared vocabulary: item kinds with their type names, folder names, captions, icons and
// translation files; web-form field types and designations; format tags and share links.
#pragma once

#include "foundation/uSecureString.h"

#include <QString>
#include <QStringView>

namespace lm {

// Item kind 0 to 26; bit 7 of a stored kind byte is ignored.
using TLmItemKind = int;
inline constexpr TLmItemKind LmItemKindCount = 27;

enum TLmFieldType { ftUnknown, ftText, ftPassword, ftButton, ftCheckBox, ftSelect, ftTextArea, ftRadio };
enum TDesignation { dNone, dUserName, dPassword };

// One web form of a page: its identifier, name, method and action, as the page states them.
struct TLmFormInfo
{
    QString Id;
    QString Name;
    QString Method;
    QString Action;
};

// The translated caption of a kind; empty for 0 and for kinds above 26.
QString CategoryDisplayName(int kind);
// The type name of a kind, or with `folder` its folder name; empty above 26.
QString CategoryToTypeName(int kind, bool folder = false);
// The kind of a type name, compared without regard to case; `def` for tombstones and unknown names.
int TypeNameToCategory(QStringView typeName, int def);
// The icon resource name of a kind at 16, 24 or 32 pixels; empty when it has none at that size.
QString CategoryIconName(int kind, int size);
// The per-kind translation file ("CreditCard.strings"); empty when the kind has none.
QString CategoryStringsFile(int kind);

TLmFieldType FieldTypeFromCode(QStringView code);
// The stored code ("" for unknown, "T", "P", ...).
QString FieldTypeCode(TLmFieldType type);
QString FieldTypeName(TLmFieldType type);
QString DesignationName(TDesignation designation);

int CurrentProductGeneration();
// 0: new vaults are tervakeychain folders; 1 would make them lmvault folders.
int DefaultVaultFormatKind();
QString FormatFileTag(int generation);

// A built-in string that peers rely on, shaped like a setting (value name, default) so that
// the settings store can take it over without a change of value.
struct TBuiltInStringSetting
{
    const char* ValueName;
    const char* Default;
};

// The key every copy of the program uses for share links. It is fixed by the link format:
// it lets copies of the program exchange items, it protects nothing.
inline constexpr TBuiltInStringSetting ShareLinkKeySetting{
    "ShareLinkKey", "378,103,884,439,585,623,710,904,502,93,591,915,937,671,789,792,"
                    "41,560,846,933,320,206,157,139,246,179,13,37,59,74,93,68"};

inline constexpr char ShareLinkPrefix[] = "lockmere://share/1?d=";

// A share link, or a shared item pasted as JSON.
bool IsShareLink(QStringView text);
// The share-link key as a comma list of bytes (each item of the table taken modulo 256), the
// password of both sealing and opening a link; nil when the stored table is not a number list.
ISecureStringA GetShareLinkPassword();

} // namespace lm
