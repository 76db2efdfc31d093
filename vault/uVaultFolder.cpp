/*
 * Describes the two vault layouts, picks out and counts their items, and judges whether a folder
 * is a usable vault. The layout functions branch on the format kind, and the checks append their
 * results to a folder path. Item files are judged in two steps: IsItemFileCandidate or
 * IsItemFileOfKind looks at the directory entry, then IsItemFileOf at the text. CheckVaultFolder
 * finds the kind from the folder's contents, reads the keys and converts them if need be, and
 * VaultStatusMessage words its result. Nothing is remembered between calls, so an answer holds
 * only for the disk as it was then.
 */
#include "vault/uVaultFolder.h"

#include "foundation/uBroker.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uJSONParser.h"
#include "foundation/uTextHelpers.h"
#include "foundation/uTranslate.h"
#include "vault/uBandFile4.h"
#include "vault/uKeychainFormat3.h"

#include <QFile>
#include <QFileInfo>

#include <initializer_list>
#include <system_error>

namespace lm {

namespace {

bool IsLmVault(int formatKind)
{
    return formatKind == LmVaultFormatKind;
}

// Only these exact forms count as empty; "{ }" with a blank inside does not.
bool IsEmptyItemText(QByteArrayView text)
{
    return text.isEmpty() || text == "{}";
}

} // namespace

TLmSearchRec TLmSearchRec::FromEntry(const std::filesystem::directory_entry& entry)
{
    TLmSearchRec rec;
    rec.Name = QFile::decodeName(QByteArray::fromStdString(entry.path().filename().string()));
    // The error_code overloads keep an entry that vanishes during the search from throwing: it is
    // then no directory and has size 0.
    std::error_code error;
    rec.IsDirectory = entry.is_directory(error);
    if (!rec.IsDirectory) {
        const auto size = entry.file_size(error);
        rec.Size = error ? 0 : qint64(size);
    }
    return rec;
}

QString VaultDataFolder(int formatKind)
{
    return IsLmVault(formatKind) ? QStringLiteral("/default/") : QStringLiteral("/data/default/");
}

QString VaultFolderExtension(int formatKind)
{
    return IsLmVault(formatKind) ? QStringLiteral(".lmvault") : QStringLiteral(".tervakeychain");
}

QString VaultFormatId(int formatKind)
{
    return IsLmVault(formatKind) ? QStringLiteral("LM4CKF") : QStringLiteral("LM3TKF");
}

std::pair<QString, QString> VaultExtraFiles(int formatKind)
{
    return {QStringLiteral("desktop.ini"),
            IsLmVault(formatKind) ? QStringLiteral("lmvault.ico") : QStringLiteral("TervaKeychain.ico")};
}

QString VaultItemFileExtension(int formatKind)
{
    return IsLmVault(formatKind) ? QStringLiteral(".js") : QStringLiteral(".lockmere");
}

QString VaultKeysFilePath(int formatKind)
{
    return IsLmVault(formatKind) ? QStringLiteral("/default/profile.js")
                                 : QStringLiteral("/data/default/encryptionKeys.js");
}

bool IsCloudKeychainFolder(const QString& folder)
{
    return QFileInfo::exists(folder + VaultKeysFilePath(LmVaultFormatKind));
}

// A plain byte search without a parse, so the name, its quotes and the colon must stand directly
// together, at whatever depth.
bool LacksSecureContents(QByteArrayView text)
{
    return !text.contains("\"secureContents\":");
}

bool IsItemFileCandidate(int formatKind, const TLmSearchRec& file, bool acceptAnySize,
                         bool includeFoldersFile)
{
    if (file.IsDirectory)
        return false;
    bool candidate;
    if (IsLmVault(formatKind))
        candidate = file.Name.startsWith(u"band_") ||
                    (includeFoldersFile && file.Name.compare(u"folders.js", Qt::CaseInsensitive) == 0);
    else
        candidate = acceptAnySize || file.Size > 2;
    return candidate && !file.Name.contains(u'(') && !file.Name.contains(u')') && !file.Name.contains(u" - ");
}

bool IsItemFileOfKind(int formatKind, int itemKind, const TLmSearchRec& file, bool acceptAnySize)
{
    // The mask drops the bits above the low seven, so 137 (128 + 9) is treated as 9 too. For this
    // kind the folders file is the only match, and band files are refused.
    if (IsLmVault(formatKind) && (itemKind & 127) == 9)
        return !file.IsDirectory && file.Name.compare(u"folders.js", Qt::CaseInsensitive) == 0;
    return IsItemFileCandidate(formatKind, file, acceptAnySize, false);
}

bool IsItemJsonText(int formatKind, QByteArrayView text, bool allowEmpty)
{
    // An lmvault text may have script around its braces, so only a "{" before the first "}" is
    // asked for, and `allowEmpty` has no effect. A tervakeychain text must begin and end with its
    // braces; even a line break after the last one fails it.
    if (IsLmVault(formatKind)) {
        const qsizetype open = text.indexOf('{');
        const qsizetype close = text.indexOf('}');
        return open >= 0 && close > open;
    }
    if (IsEmptyItemText(text))
        return allowEmpty;
    return text.startsWith('{') && text.endsWith('}');
}

bool IsItemFileOf(int formatKind, QByteArrayView text, const QString& fileName, bool allowEmpty)
{
    return IsItemFileOf(formatKind, text, fileName, allowEmpty,
                        [text] { return ExtractJSONMember(text, "uuid", true); });
}

bool IsItemFileOf(int formatKind, QByteArrayView text, const QString& fileName, bool allowEmpty,
                  const std::function<QByteArray()>& uuidOf)
{
    if (!IsItemJsonText(formatKind, text, allowEmpty))
        return false;
    // The name is compared only for a tervakeychain text with contents and a known file name;
    // otherwise `uuidOf` is not called.
    if (IsLmVault(formatKind) || fileName.isEmpty() || IsEmptyItemText(text))
        return true;
    const QByteArray uuid = uuidOf();
    const QString expected = QString::fromUtf8(uuid) + VaultItemFileExtension(formatKind);
    // A uuid "AB12" needs the file "ab12.lockmere", in either case. Without the test for an empty
    // uuid, a file named just ".lockmere" would match a text that has none.
    return fileName.compare(expected, Qt::CaseInsensitive) == 0 && !uuid.isEmpty();
}

namespace {

constexpr int kTervaKeychainFormatKind = 0;

// Vault paths begin with "/", so "/a/b//" becomes "/a/b" before they are appended. A lone "/" is
// kept, as chopping it would leave no path.
QString WithoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

bool HasVaultExtension(const QString& folder)
{
    const QString name = QFileInfo(folder).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView extension = QStringView(name).mid(dot);
    for (const int kind : {LmVaultFormatKind, kTervaKeychainFormatKind}) {
        const QString vaultExtension = VaultFolderExtension(kind);
        // Only the start of the last extension is compared: "My.lmvault copy" passes, as the first
        // 8 characters of ".lmvault copy" fit, while "My.lmvault.bak" fails on ".bak".
        if (extension.left(vaultExtension.size()).compare(vaultExtension, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A failed read becomes an empty text, which CheckVaultFolder handles like invalid keys, so the
// error does not reach its caller.
QByteArray ReadKeysText(const QString& path)
{
    try {
        return ReadFileText(path);
    } catch (const ELockmere&) {
        return {};
    }
}

bool PassesWriteTest(int formatKind, const QString& folder)
{
    const QString marker = folder + VaultDataFolder(formatKind) + QLatin1String(kVaultWriteMarker);
    // A link counts as there, so that the test never creates a file where a link points.
    const QFileInfo info(marker);
    const bool exists = info.exists() || info.isSymLink();
    return BrokerTestOpenFile(marker, exists ? OPEN_EXISTING : CREATE_ALWAYS);
}

QString Quoted(const QString& folder)
{
    return u'"' + folder + u'"';
}

QString NotAVaultMessage(const QString& folder)
{
    return TranslateFormat("%s is not a %s.", {Quoted(folder), Translate("Lockmere Vault")});
}

bool IsNullText(QStringView text)
{
    return text.isEmpty() || text.compare(u"null", Qt::CaseInsensitive) == 0 ||
           text.compare(u"undefined", Qt::CaseInsensitive) == 0;
}

bool IsSystemRecordObject(const TJSONObject& record)
{
    QByteArray category;
    if (!GetJSONString(&record, "category", category))
        return false;
    const QString text = QString::fromUtf8(category);
    return IsNullText(text) || text == u"099";
}

bool IsTrashedObject(const TJSONObject& record)
{
    const TJSONPair* trashed = record.FindPair("trashed");
    // Only the JSON literal true marks a record as trashed; the string "true" does not.
    return trashed && dynamic_cast<const TJSONTrue*>(trashed->ValueNode());
}

bool IsLiveRecordObject(const TJSONObject& record)
{
    return !IsSystemRecordObject(record) && !IsTrashedObject(record);
}

// The record's two members are read by a scan; a record whose names or category need decoding is
// parsed alone.
bool IsLiveRecordText(QByteArrayView record)
{
    QByteArrayView category;
    QByteArrayView trashed;
    // The first member of each name wins. An escaped name stops the scan, since it could spell
    // "category" or "trashed" in a form that the comparisons miss.
    const bool plain = ForEachScannedMember(record, [&](QByteArrayView name, QByteArrayView value) {
        if (name.contains('\\'))
            return false;
        if (name == "category" && category.isNull())
            category = value;
        else if (name == "trashed" && trashed.isNull())
            trashed = value;
        return true;
    });
    // Both quotes must be there for the slice further down: "099" with its quotes has 5
    // characters, and taking 3 from position 1 leaves 099. A category that is not a string, or has
    // an escape, goes to the parser instead.
    const bool plainCategory =
        category.isNull() || (category.size() >= 2 && category.startsWith('"') && !category.contains('\\'));
    if (!plain || !plainCategory) {
        const std::unique_ptr<TJSONObject> parsed = ParseJSONObject(record);
        // A record that cannot be parsed is not counted as live.
        return parsed && IsLiveRecordObject(*parsed);
    }
    if (trashed == "true")
        return false;
    if (category.isNull())
        return true;
    const QString text = QString::fromUtf8(category.sliced(1, category.size() - 2));
    return !IsNullText(text) && text != u"099";
}

// Counted by a scan of the band, without a parse: a backup names its item count while it writes.
int CountLiveRecords(QByteArrayView text)
{
    // Drops whatever surrounds the band's outer object: in f({"A":{}}); the slice runs from
    // position 2 to 9. The last "}" is needed here, as the first one closes only a record.
    const qsizetype open = text.indexOf('{');
    const qsizetype close = text.lastIndexOf('}');
    if (open < 0 || close < open)
        return 0;
    int count = 0;
    const bool scanned =
        ForEachScannedMember(text.sliced(open, close - open + 1), [&](QByteArrayView, QByteArrayView record) {
            // Members whose value is not an object are passed over without ending the scan.
            if (record.startsWith('{') && IsLiveRecordText(record))
                ++count;
            return true;
        });
    // A scan that breaks off gives 0, not the count reached so far.
    return scanned ? count : 0;
}

// "trashed" directly followed by a quote and ":", optional blanks, then "true" in any case.
bool IsTrashedByRawText(QByteArrayView text)
{
    static constexpr QByteArrayView kTrashed = "trashed";
    // The word can also occur inside other names or values, such as "trashedAt", so the search
    // goes on to the next occurrence until one fits the whole pattern.
    for (qsizetype at = text.indexOf(kTrashed); at >= 0; at = text.indexOf(kTrashed, at + 1)) {
        qsizetype i = at + kTrashed.size();
        if (i + 1 >= text.size() || (text[i] != '"' && text[i] != '\'') || text[i + 1] != ':')
            continue;
        i += 2;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
        // The length is cut to what is left of the text, since a slice past its end is not
        // allowed.
        if (text.sliced(i, qMin<qsizetype>(4, text.size() - i)).compare("true", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A tervakeychain file holds one item, so the result is 0 or 1. Whatever is not recognised as
// trashed or as one of these system types counts as 1.
int CountLiveTervaItem(QByteArrayView text)
{
    if (IsTrashedByRawText(text))
        return 0;
    const QByteArray typeName = ExtractJSONMember(text, "typeName", true);
    const bool notAnItem = typeName.startsWith("system.folder") ||
                           typeName.compare("system.Tombstone", Qt::CaseInsensitive) == 0 ||
                           typeName.compare("system.sync.Point", Qt::CaseInsensitive) == 0;
    return notAnItem ? 0 : 1;
}

} // namespace

bool IsKeysText(int formatKind, QByteArrayView text)
{
    return IsLmVault(formatKind) ? text.startsWith("var ") : TKeychainFormat3::IsValidKeysText(text);
}

bool TryConvertKeys(int formatKind, const QString& folder)
{
    return !IsLmVault(formatKind) && TKeychainFormat3::ConvertKeysPlist(folder);
}

// The order of the tests decides which status a folder with several faults gets. The write test
// comes last, so the marker file is made only in a folder that passed everything else.
TVaultStatus CheckVaultFolder(const QString& path, bool writeTest)
{
    if (path.isEmpty() || !IsExistingFolder(path))
        return vcsMissing;
    const QString folder = WithoutTrailingSlashes(path);
    if (!HasVaultExtension(folder))
        return vcsNotAVault;
    // The contents decide the kind, not the extension: a folder named ".tervakeychain" that holds
    // an lmvault profile is checked as an lmvault.
    const int kind = IsCloudKeychainFolder(folder) ? LmVaultFormatKind : kTervaKeychainFormatKind;
    const QString keysFile = folder + VaultKeysFilePath(kind);
    if (!IsExistingFile(keysFile)) {
        // The old database is looked for only when the keys file is missing, and before any
        // conversion is tried.
        if (IsExistingFile(folder + QStringLiteral("/Lockmere.sqlite")))
            return vcsOldDatabase;
        if (!TryConvertKeys(kind, folder))
            return vcsBadKeys;
    }
    const QByteArray keys = ReadKeysText(keysFile);
    // Empty or unfitting keys get one attempt at conversion. Its success is enough, and the keys
    // are not read a second time. For an lmvault the attempt fails at once.
    if (!(!keys.isEmpty() && IsKeysText(kind, keys)) && !TryConvertKeys(kind, folder))
        return vcsBadKeys;
    if (writeTest && !PassesWriteTest(kind, folder))
        return vcsReadOnly;
    return vcsUsable;
}

bool IsWithinVault(const QString& path)
{
    QString folder = WithoutTrailingSlashes(path);
    // Climbs from the path itself towards the root. Even without the write test, a check on the
    // way may write a converted keys file.
    while (CheckVaultFolder(folder, false) != vcsUsable) {
        const QString parent = GetParentFolder(folder);
        // A parent that is not shorter means the top is reached; without this test the loop would
        // not end there.
        if (parent.isEmpty() || parent.size() >= folder.size())
            return false;
        folder = parent;
    }
    return true;
}

namespace {

// Names the keys file a vault folder lacks, on a line of its own; empty when it is there.
QString MissingKeysLine(const QString& folder)
{
    const QString path = WithoutTrailingSlashes(folder);
    // A folder named as an lmvault that has lost its profile is still an lmvault.
    const bool lmvault = IsCloudKeychainFolder(path) ||
                         path.endsWith(VaultFolderExtension(LmVaultFormatKind), Qt::CaseInsensitive);
    const QString keysFile = path + VaultKeysFilePath(lmvault ? LmVaultFormatKind : kTervaKeychainFormatKind);
    // A missing folder gets no line either, since it is not the keys file alone that is lacking.
    if (path.isEmpty() || !IsExistingFolder(path) || IsExistingFile(keysFile))
        return {};
    return TranslateFormat("%s does not exist.", {Quoted(keysFile)}) + QStringLiteral("\r\n\r\n");
}

} // namespace

void VaultStatusMessage(int status, const QString& folder, QString& text)
{
    // Only the remainder counts, so 131 gives the same message as 3 (vcsBadKeys). A status without
    // a case leaves `text` as it was.
    switch (status % 128) {
    case vcsMissing:
        text = TranslateFormat("%s does not exist.", {Quoted(folder)});
        break;
    case vcsNotAVault:
    case vcsOldDatabase:
        text = NotAVaultMessage(folder);
        break;
    case vcsBadKeys:
        // Joins up to three parts: the folder is no vault, which keys file is missing if one is,
        // and a hint. The Dropbox hint needs both Dropbox installed and the vault lying in it.
        text =
            NotAVaultMessage(folder) + QStringLiteral("\r\n\r\n") + MissingKeysLine(folder) +
            (IsDropboxInstalled() && IsDropboxVault(folder)
                 ? TranslateFormat("Dropbox is probably busy syncing your %s. Please wait.",
                                   {Translate("Lockmere Vault")})
                 : Translate("Changing your master password in the Mac version might correct this problem."));
        break;
    case vcsReadOnly:
        text = TranslateFormat("%s is read-only.", {Quoted(folder)});
        break;
    default:
        break;
    }
}

int CountLiveItems(int formatKind, QByteArrayView text)
{
    // Empty texts must be caught here, because CountLiveTervaItem counts whatever it does not
    // recognise as one item.
    if (IsEmptyItemText(text))
        return 0;
    return IsLmVault(formatKind) ? CountLiveRecords(text) : CountLiveTervaItem(text);
}

} // namespace lm
