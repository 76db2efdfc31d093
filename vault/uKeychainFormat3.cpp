#include "vault/uKeychainFormat3.h"

#include "foundation/uBase64.h"
#include "foundation/uChilkat.h"
#include "foundation/uCodePage.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uIntegrationServices.h"
#include "foundation/uJSONParser.h"
#include "foundation/uProgramFolder.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "vault/uKeychainContents.h"
#include "vault/uVaultFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

namespace lm {

namespace {

constexpr int kFormatKind = 0;
const QString kPlistName = QStringLiteral("lockmere.keys");
const QString kPlistBackupName = QStringLiteral(".lockmere.keys");
const QString kHintName = QStringLiteral(".password.hint");
const QString kWriteMarker = QStringLiteral(".ws.terva.Lockmere.write");
// The check's answer for a folder that already holds a vault's keys.
constexpr int kStatusHoldsVault = 128 + 6;

QString PlistPath()
{
    return VaultDataFolder(kFormatKind) + kPlistName;
}

QByteArray CutAtNul(QByteArray text)
{
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

QByteArray TrimmedOfControls(QByteArrayView text)
{
    qsizetype first = 0, last = text.size();
    while (first < last && uchar(text[first]) <= 0x20)
        ++first;
    while (last > first && uchar(text[last - 1]) <= 0x20)
        --last;
    return text.sliced(first, last - first).toByteArray();
}

bool SameId(QByteArrayView a, QByteArrayView b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray IdBytes(const TEncKeyData& key)
{
    return key.Identifier.toUtf8();
}

// Takes the members of a "list" entry that are present into the record.
void TakeListEntry(const TJSONObject* entry, TEncKeyData& key, int defaultIterations)
{
    QByteArray value;
    if (GetJSONString(entry, "data", value))
        key.Data = CutAtNul(value);
    if (GetJSONString(entry, "validation", value))
        key.Validation = CutAtNul(value);
    int iterations = 0;
    if (GetJSONInteger(entry, "iterations", iterations, 0))
        key.Iterations = iterations > 0 ? iterations : defaultIterations;
}

// ---- the property-list keys file, read by text search ----

QByteArray UpToLineEndOrTag(QByteArrayView text, qsizetype from)
{
    qsizetype end = from;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '<')
        ++end;
    return text.sliced(from, end - from).trimmed().toByteArray();
}

// A property list's text with its character entities read.
QByteArray XmlUnescaped(QByteArray text)
{
    if (!text.contains('&'))
        return text;
    return text.replace("&lt;", "<")
        .replace("&gt;", ">")
        .replace("&quot;", "\"")
        .replace("&apos;", "'")
        .replace("&amp;", "&");
}

// The text after "<key>name</key>" and the next "<tag>"; empty when either is missing.
QByteArray PlistValue(QByteArrayView text, QByteArrayView name, QByteArrayView tag)
{
    const QByteArray key = "<key>" + name.toByteArray() + "</key>";
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return {};
    const QByteArray open = '<' + tag.toByteArray() + '>';
    const qsizetype value = text.indexOf(open, at + key.size());
    return value < 0 ? QByteArray() : XmlUnescaped(UpToLineEndOrTag(text, value + open.size()));
}

QByteArray XmlEscaped(QByteArrayView text);

// The dictionary of the "list" array that holds the identifier.
QByteArray PlistRecord(QByteArrayView text, QByteArrayView identifier)
{
    const qsizetype array = text.indexOf("<array>");
    if (array < 0 || identifier.isEmpty())
        return {};
    const QByteArray needle = "<string>" + XmlEscaped(identifier) + "</string>";
    const qsizetype at = text.indexOf(needle, array);
    if (at < 0)
        return {};
    const qsizetype start = text.first(at).lastIndexOf("<dict>");
    const qsizetype end = text.indexOf("</dict>", at);
    if (start < 0 || end < 0)
        return {};
    return text.sliced(start + 6, end - start - 6).trimmed().toByteArray();
}

// ---- templates ----

struct TKeyTexts
{
    QByteArray Id, Data, Validation;
    int Iterations = 0;
};

QByteArray JsonEscaped(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (uchar(c) < 0x20)
            out += "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
        else
            out += c;
    }
    return out;
}

QByteArray XmlEscaped(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Replaces the eight placeholders in one pass, so that no value is ever read as a placeholder.
// The JSON form escapes the values and ends data and validation with an escaped NUL.
QByteArray FillKeysTemplate(QByteArrayView text, const TKeyTexts& sl3, const TKeyTexts& sl5, bool json)
{
    const auto escape = [json](QByteArrayView v) { return json ? JsonEscaped(v) : XmlEscaped(v); };
    const QByteArray nul = json ? QByteArray("\\u0000") : QByteArray();
    const auto value = [&](const TKeyTexts& key, QByteArrayView field) -> std::optional<QByteArray> {
        if (field == "ID")
            return escape(key.Id);
        if (field == "DATA")
            return escape(key.Data) + nul;
        if (field == "VALIDATION")
            return escape(key.Validation) + nul;
        if (field == "ITERATIONS")
            return QByteArray::number(key.Iterations);
        return std::nullopt;
    };
    QByteArray out;
    out.reserve(text.size() + 4096);
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype start = text.indexOf("%SL", i);
        if (start < 0)
            break;
        out += text.sliced(i, start - i);
        const qsizetype close =
            start + 5 < text.size() && text[start + 4] == '_' ? text.indexOf('%', start + 5) : -1;
        const char level = start + 3 < text.size() ? text[start + 3] : 0;
        std::optional<QByteArray> replacement;
        if (close > 0 && (level == '3' || level == '5'))
            replacement = value(level == '3' ? sl3 : sl5, text.sliced(start + 5, close - start - 5));
        if (replacement) {
            out += *replacement;
            i = close + 1;
        } else {
            out += text.sliced(start, 3);
            i = start + 3;
        }
    }
    out += text.sliced(i);
    return out;
}

// The template beside the program, or an ELockmere naming what is wrong with it.
QByteArray ReadTemplate(const QString& relativePath)
{
    const QString path = TKeychainFormat3::TemplateFolder() + relativePath;
    if (!QFileInfo(path).isFile())
        throw ELockmere(TranslateFormat(LM_TR_NOOP("%s does not exist."), {path}));
    QByteArray text = ReadFileText(path);
    if (text.isEmpty())
        throw ELockmere(TranslateFormat(LM_TR_NOOP("%s is empty."), {path}));
    return text;
}

// ---- the folder check before keys are written ----

QString VaultWord()
{
    return Translate(LM_TR_NOOP("Lockmere Vault"));
}

bool HasVaultExtension(const QString& folder)
{
    const QString name = QFileInfo(folder).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView extension = QStringView(name).sliced(dot);
    return extension.startsWith(VaultFolderExtension(kFormatKind), Qt::CaseInsensitive) ||
           extension.startsWith(VaultFolderExtension(LmVaultFormatKind), Qt::CaseInsensitive);
}

// The write probe: writing the marker file, with the folder watch paused as for every write. A
// marker the probe made is removed again, so that a check leaves nothing behind.
bool CanWriteInto(const QString& dataFolder)
{
    const QString marker = dataFolder + kWriteMarker;
    const bool existed = QFileInfo::exists(marker);
    if (!WriteTextFileSafely(marker, {}, false))
        return false;
    if (!existed)
        DeleteWatchedFile(marker);
    return true;
}

QString StatusMessage(int status, const QString& folder)
{
    if (status == kStatusHoldsVault)
        return TranslateFormat(LM_TR_NOOP("%s exists. Please select a non-existing %s."),
                               {folder, VaultWord()});
    QString text;
    VaultStatusMessage(status, folder, text);
    return text;
}

// The vault check with its write test, for a tervakeychain folder. A folder just made from the
// template still holds the template's keys file, which only a new vault may overwrite.
int CheckKeysFolder(const QString& folder, bool creating)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 1;
    if (!HasVaultExtension(folder))
        return 2;
    const QString keysFile = folder + VaultKeysFilePath(kFormatKind);
    if (!QFileInfo::exists(keysFile) && !TKeychainFormat3::ConvertKeysPlist(folder))
        return 3;
    const QByteArray text = ReadFileText(keysFile);
    const bool isTemplate = text.contains("%SL5_ID%");
    // New keys go only where the template's keys are: keys of a vault would lose all its items.
    if (creating && !isTemplate)
        return TKeychainFormat3::IsValidKeysText(text) ? kStatusHoldsVault : 3;
    if (!creating && !TKeychainFormat3::IsValidKeysText(text))
        return 3;
    return CanWriteInto(folder + VaultDataFolder(kFormatKind)) ? 0 : 4;
}

// The password in the Windows-1252 code page with accented letters made plain; nil when it
// holds none of them.
ISecureStringA FoldedAnsi(QStringView password)
{
    QString folded(password.size(), Qt::Uninitialized);
    bool changed = false;
    for (qsizetype i = 0; i < password.size(); ++i) {
        const char16_t c = password[i].unicode();
        char16_t plain = c;
        if (c >= 0xC0 && c <= 0xC4)
            plain = u'A';
        else if (c >= 0xE0 && c <= 0xE4)
            plain = u'a';
        else if (c >= 0xC8 && c <= 0xCB)
            plain = u'E';
        else if (c >= 0xE8 && c <= 0xEB)
            plain = u'e';
        else if (c >= 0xCC && c <= 0xCF)
            plain = u'I';
        else if (c >= 0xEC && c <= 0xEF)
            plain = u'i';
        else if (c == 0xD1)
            plain = u'N';
        else if (c == 0xF1)
            plain = u'n';
        else if (c >= 0xD2 && c <= 0xD6)
            plain = u'O';
        else if (c >= 0xF2 && c <= 0xF6)
            plain = u'o';
        else if (c >= 0xD9 && c <= 0xDC)
            plain = u'U';
        else if (c >= 0xF9 && c <= 0xFC)
            plain = u'u';
        else if (c == 0x178 || c == 0x9F)
            plain = u'Y';
        else if (c == 0xFF)
            plain = u'y';
        changed = changed || plain != c;
        folded[i] = QChar(plain);
    }
    if (!changed) {
        SecureZero(folded.data(), size_t(folded.size()) * sizeof(QChar));
        return nullptr;
    }
    QByteArray ansi = WideToAnsi(folded);
    SecureZero(folded.data(), size_t(folded.size()) * sizeof(QChar));
    return NewSecureStringA(ansi);
}

ISecureStringA Ansi(QStringView password)
{
    QByteArray ansi = WideToAnsi(password);
    return NewSecureStringA(ansi);
}

QString RunningProgramFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath() + u'/';
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2) + u'/';
}

// The files a keys change writes beside the keys files before it replaces them; whatever of
// them is left when the change ends goes.
struct TKeysStaging
{
    TKeysStaging(const QString& keysFile, const QString& plistFile)
        : NewKeys(Beside(keysFile, ".new")), OldKeys(Beside(keysFile, ".old")),
          NewPlist(Beside(plistFile, ".new"))
    {
        Discard();
    }
    ~TKeysStaging() { Discard(); }
    TKeysStaging(const TKeysStaging&) = delete;
    TKeysStaging& operator=(const TKeysStaging&) = delete;

    const QString NewKeys, OldKeys, NewPlist;

    // A hidden name in the same folder, so that the rename is one step.
    static QString Beside(const QString& file, const char* suffix)
    {
        const QFileInfo info(file);
        return info.path() + QStringLiteral("/.") + info.fileName() + QLatin1StringView(suffix);
    }

  private:
    void Discard() const
    {
        for (const QString& path : {NewKeys, OldKeys, NewPlist})
            if (QFileInfo::exists(path))
                DeleteWatchedFile(path);
    }
};

// A change killed part way is undone while the new keys file is still beside the old one, and
// finished (the property list follows) once it has replaced it; the copy of the keys under the
// old password never outlives the change.
void FinishKeysChange(const QString& keysFile, const QString& plistFile)
{
    const QString newKeys = TKeysStaging::Beside(keysFile, ".new");
    const QString oldKeys = TKeysStaging::Beside(keysFile, ".old");
    const QString newPlist = TKeysStaging::Beside(plistFile, ".new");
    if (!QFileInfo::exists(newKeys) && !QFileInfo::exists(oldKeys) && !QFileInfo::exists(newPlist))
        return;
    if (QFileInfo::exists(newKeys)) {
        DeleteWatchedFile(newKeys);
        if (QFileInfo::exists(newPlist))
            DeleteWatchedFile(newPlist);
    } else if (QFileInfo::exists(newPlist) && !RenameWatchedFile(newPlist, plistFile)) {
        // The old keys stay until the property list can follow.
        return;
    }
    if (QFileInfo::exists(oldKeys))
        DeleteWatchedFile(oldKeys);
}

} // namespace

// The keys as WriteKeyFiles writes them.
struct TKeychainFormat3::TKeySet
{
    TKeyTexts Sl3, Sl5;
};

TKeychainFormat3::TKeychainFormat3(IKeychainFormatHost* vault) : TCloudKeychainFormat(vault)
{
    m_sl3.Iterations = DefaultIterations();
    m_sl5.Iterations = DefaultIterations();
}

TKeychainFormat3::~TKeychainFormat3() = default;

bool TKeychainFormat3::IsLocked() const
{
    return IsSecureStringEmpty(m_sl5.Key);
}

QString TKeychainFormat3::KeysFilePath() const
{
    return VaultKeysFilePath(kFormatKind);
}

QString TKeychainFormat3::FolderExtension() const
{
    return VaultFolderExtension(kFormatKind);
}

QString TKeychainFormat3::DataFolder() const
{
    return VaultDataFolder(kFormatKind);
}

QString TKeychainFormat3::ItemFileExtension() const
{
    return VaultItemFileExtension(kFormatKind);
}

std::pair<QString, QString> TKeychainFormat3::ExtraFiles() const
{
    return VaultExtraFiles(kFormatKind);
}

QString TKeychainFormat3::FormatId() const
{
    return VaultFormatId(kFormatKind);
}

QString TKeychainFormat3::TemplateFolder()
{
    // Every program lies in the same folder; the search for the main program is kept for
    // installations whose helpers live in sub-folders.
    QString root = FindProgramFolder();
    if (root == u"/" || !QFileInfo(root + VaultFormatId(kFormatKind)).isDir())
        root = RunningProgramFolder();
    return root + VaultFormatId(kFormatKind);
}

void TKeychainFormat3::LoadKeysFile(const QString& fileName)
{
    if (fileName.endsWith(KeysFilePath()))
        FinishKeysChange(fileName, fileName.chopped(KeysFilePath().size()) + PlistPath());
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    const std::unique_ptr<TJSONObject> keys = ParseJSONObject(ReadFileText(fileName), &status);
    if (!keys || status != TJSONParseStatus::Parsed)
        return;
    QByteArray id;
    if (GetJSONString(keys.get(), "SL3", id)) {
        ClearEncKeyData(m_sl3);
        m_sl3.Iterations = DefaultIterations();
        m_sl3.Identifier = QString::fromUtf8(id);
    }
    if (GetJSONString(keys.get(), "SL5", id)) {
        ClearEncKeyData(m_sl5);
        m_sl5.Iterations = DefaultIterations();
        m_sl5.Identifier = QString::fromUtf8(id);
    }
    // Decrypted details belong to the keys they were opened with.
    m_details.Clear();
    const TJSONArray* list = nullptr;
    if (!GetJSONArray(static_cast<const TJSONObject*>(keys.get()), "list", list))
        return;
    // A key listed twice is read from its first entry, the one the validity check and the
    // property-list writer take.
    bool tookSL3 = false, tookSL5 = false;
    for (qsizetype i = 0; i < list->Count(); ++i) {
        const TJSONObject* entry = nullptr;
        QByteArray identifier;
        if (!GetJSONArrayObject(list, i, entry) || !GetJSONString(entry, "identifier", identifier))
            continue;
        if (SameId(identifier, IdBytes(m_sl3))) {
            if (!std::exchange(tookSL3, true))
                TakeListEntry(entry, m_sl3, DefaultIterations());
        } else if (SameId(identifier, IdBytes(m_sl5)) && !std::exchange(tookSL5, true)) {
            TakeListEntry(entry, m_sl5, DefaultIterations());
        }
    }
}

bool TKeychainFormat3::IsValidKeysText(QByteArrayView text)
{
    if (!text.startsWith('{'))
        return false;
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    const std::unique_ptr<TJSONObject> keys = ParseJSONObject(text, &status);
    if (!keys || status != TJSONParseStatus::Parsed)
        return false;
    const QByteArray sl5 = ReadJSONString(keys.get(), "SL5");
    const TJSONArray* list = nullptr;
    if (sl5.isEmpty() || !GetJSONArray(static_cast<const TJSONObject*>(keys.get()), "list", list))
        return false;
    for (qsizetype i = 0; i < list->Count(); ++i) {
        const TJSONObject* entry = nullptr;
        if (!GetJSONArrayObject(list, i, entry) || !SameId(ReadJSONString(entry, "identifier"), sl5))
            continue;
        const QByteArray data = CutAtNul(ReadJSONString(entry, "data"));
        const auto bytes = Base64DecodeStrict(data);
        return !data.isEmpty() && bytes && bytes->size() > 16;
    }
    return false;
}

bool TKeychainFormat3::ConvertKeysPlist(const QString& vaultFolder)
{
    const QString keysFile = vaultFolder + VaultKeysFilePath(kFormatKind);
    const QString plistFile = vaultFolder + PlistPath();
    if (QFileInfo::exists(keysFile) || !QFileInfo::exists(plistFile))
        return false;
    const QByteArray plist = ReadFileText(plistFile, true);
    if (plist.isEmpty())
        return false;
    TKeyTexts sl3, sl5;
    sl3.Id = PlistValue(plist, "SL3", "string");
    sl5.Id = PlistValue(plist, "SL5", "string");
    // Two levels under one key cannot unlock: the loader gives that key to SL3 alone.
    if (sl3.Id.isEmpty() || sl5.Id.isEmpty() || SameId(sl3.Id, sl5.Id))
        return false;
    for (TKeyTexts* key : {&sl3, &sl5}) {
        const QByteArray record = PlistRecord(plist, key->Id);
        if (record.isEmpty())
            return false;
        key->Data = PlistValue(record, "data", "string");
        key->Validation = PlistValue(record, "validation", "string");
        if (key->Data.isEmpty() || key->Validation.isEmpty())
            return false;
        bool ok = false;
        key->Iterations = PlistValue(record, "iterations", "integer").toInt(&ok);
        if (!ok || key->Iterations <= 0)
            key->Iterations = 1000;
    }
    const QByteArray jsonTemplate = ReadFileText(TemplateFolder() + VaultKeysFilePath(kFormatKind));
    if (jsonTemplate.isEmpty())
        return false;
    return WriteTextFileSafely(keysFile, FillKeysTemplate(jsonTemplate, sl3, sl5, true), false);
}

QByteArray TKeychainFormat3::FillPlistFromKeysText(QByteArrayView keysText, QByteArrayView plistTemplate)
{
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    const std::unique_ptr<TJSONObject> keys = ParseJSONObject(CutAtNul(keysText.toByteArray()), &status);
    if (!keys || status != TJSONParseStatus::Parsed || plistTemplate.isEmpty())
        return {};
    TKeyTexts sl3, sl5;
    sl3.Id = ReadJSONString(keys.get(), "SL3");
    sl5.Id = ReadJSONString(keys.get(), "SL5");
    const TJSONArray* list = nullptr;
    if (sl3.Id.isEmpty() || sl5.Id.isEmpty() || SameId(sl3.Id, sl5.Id) ||
        !GetJSONArray(static_cast<const TJSONObject*>(keys.get()), "list", list))
        return {};
    for (TKeyTexts* key : {&sl3, &sl5}) {
        for (qsizetype i = 0; i < list->Count(); ++i) {
            const TJSONObject* entry = nullptr;
            if (!GetJSONArrayObject(list, i, entry) || !SameId(ReadJSONString(entry, "identifier"), key->Id))
                continue;
            // Blanks and control characters go, the trailing NUL with them.
            key->Data = TrimmedOfControls(ReadJSONString(entry, "data"));
            key->Validation = TrimmedOfControls(ReadJSONString(entry, "validation"));
            key->Iterations = ReadJSONInteger(entry, "iterations", 0);
            if (key->Iterations <= 0)
                key->Iterations = 1000;
            break;
        }
        if (key->Data.isEmpty() || key->Validation.isEmpty())
            return {};
        // A property list's value ends at its line: a line break inside would not read back.
        for (const QByteArray* text : {&key->Id, &key->Data, &key->Validation})
            if (text->contains('\n') || text->contains('\r'))
                return {};
    }
    return FillKeysTemplate(plistTemplate, sl3, sl5, false);
}

bool TKeychainFormat3::TryUnlock(const ISecureStringA& password)
{
    ICrypt2 crypt = CreateChilkatCrypt(true);
    if (!crypt || IsSecureStringEmpty(password))
        return false;
    const TLmCrypt3 crypt3;
    const bool unlocked = crypt3.UnlockEncKey(*crypt, m_sl5, true, password, KeyBits());
    if (unlocked)
        crypt3.UnlockEncKey(*crypt, m_sl3, false, password, KeyBits());
    ReleaseChilkatCrypt(crypt);
    return unlocked;
}

bool TKeychainFormat3::Unlock(const ISecureStringW& password)
{
    if (!password)
        return false;
    CheckKeyIterations(m_sl5.Iterations);
    CheckKeyIterations(m_sl3.Iterations);
    const ISecureStringA utf8 = SecureStringWToA(password);
    if (TryUnlock(utf8))
        return true;
    // Vaults made on other systems may have keyed the password in their code page; each form
    // costs a full key derivation, so a form equal to one tried already is skipped.
    const ISecureStringA ansi = Ansi(password->View());
    if (ansi->Text().view() != utf8->Text().view() && TryUnlock(ansi))
        return true;
    const ISecureStringA folded = FoldedAnsi(password->View());
    return folded && folded->Text().view() != ansi->Text().view() && TryUnlock(folded);
}

void TKeychainFormat3::ForgetKeys()
{
    // A batch gathered under the keys ends with them.
    CancelBatch();
    ForgetEncKey(m_sl3);
    ForgetEncKey(m_sl5);
    m_details.Clear();
}

void TKeychainFormat3::ClearCaches()
{
    m_details.Clear();
    m_itemFiles.Clear();
}

void TKeychainFormat3::ForgetItem(const QByteArray& uuid)
{
    // Every item object forgets itself as it goes: an empty cache costs it no key folding.
    for (TJSONObjectList* list : {&m_details, &m_itemFiles})
        if (list->Count() > 0)
            list->Remove(uuid);
}

QByteArray TKeychainFormat3::ItemKeyId()
{
    return IdBytes(m_sl5);
}

QByteArray TKeychainFormat3::VaultId()
{
    return IdBytes(m_sl5);
}

const TEncKeyData& TKeychainFormat3::KeyDataById(QByteArrayView identifier) const
{
    return SameId(identifier, IdBytes(m_sl3)) ? m_sl3 : m_sl5;
}

bool TKeychainFormat3::IsKnownKeyId(QByteArrayView identifier, bool defaultValue) const
{
    if (identifier.isEmpty() || identifier.compare("null", Qt::CaseInsensitive) == 0 ||
        identifier.compare("undefined", Qt::CaseInsensitive) == 0)
        return defaultValue;
    return SameId(identifier, IdBytes(m_sl5)) || SameId(identifier, IdBytes(m_sl3));
}

bool TKeychainFormat3::VerifyKeyIds() const
{
    return ReadSettingBool(siVerifyKeyID);
}

void TKeychainFormat3::WriteKeysFile(const QString& folder, const ISecureStringW&,
                                     const ISecureStringW& newPassword)
{
    if (!QFileInfo(folder).isDir())
        throw ELockmere(TranslateFormat(LM_TR_NOOP("%s does not exist."), {folder}));
    // Written while locked, the files would hold empty keys and every item would be lost.
    if (!IsEncKeyOpen(m_sl5.Key))
        throw ELockmere(Translate(LM_TR_NOOP("The vault must be unlocked before its keys can be written.")));
    const ISecureStringA password = SecureStringWToA(newPassword);
    if (IsSecureStringEmpty(password))
        throw ELockmere(Translate(LM_TR_NOOP("The master password cannot be empty.")));
    TKeySet keys;
    for (auto [record, texts] : {std::pair{&m_sl3, &keys.Sl3}, std::pair{&m_sl5, &keys.Sl5}}) {
        texts->Id = IdBytes(*record);
        if (!IsEncKeyOpen(record->Key)) {
            // An SL3 key that did not open stays as it is stored.
            texts->Iterations = record->Iterations;
            texts->Data = record->Data;
            texts->Validation = record->Validation;
            continue;
        }
        texts->Iterations = std::max(record->Iterations, NewKeyIterations);
        texts->Data = TEncKeyFactory::EncryptKey(password, KeyBits(), texts->Iterations, record->Key);
        texts->Validation = TEncKeyFactory::MakeValidation(record->Key, KeyBits());
        if (texts->Data.isEmpty() || texts->Validation.isEmpty())
            throw ELockmere(TranslateFormat(LM_TR_NOOP("Cannot overwrite %s."), {folder + KeysFilePath()}));
    }
    WriteKeyFiles(folder, keys, false);
}

// Both files are filled and written beside the old ones before either is replaced, and a
// failed second rename puts the first old file back: the two files never disagree, and the
// change either stands whole or not at all. The records take the new values once it stands.
void TKeychainFormat3::WriteKeyFiles(const QString& folder, const TKeySet& keys, bool creating)
{
    const int status = CheckKeysFolder(folder, creating);
    if (status != 0)
        throw ELockmere(StatusMessage(status, folder));
    const QString keysFile = folder + KeysFilePath();
    const QString plistFile = folder + PlistPath();
    if (!QFileInfo::exists(keysFile))
        throw ELockmere(TranslateFormat(LM_TR_NOOP("%s does not exist."), {keysFile}));
    const QByteArray json = FillKeysTemplate(ReadTemplate(KeysFilePath()), keys.Sl3, keys.Sl5, true);
    const QByteArray plist = FillKeysTemplate(ReadTemplate(PlistPath()), keys.Sl3, keys.Sl5, false);
    const TKeysStaging staging(keysFile, plistFile);
    // New files: readable by this user alone, whatever mode the old ones had.
    if (!WriteTextFileSafely(staging.NewKeys, json, false) || !CopyFileReplacing(keysFile, staging.OldKeys))
        throw ELockmere(TranslateFormat(LM_TR_NOOP("Cannot overwrite %s."), {keysFile}));
    if (!WriteTextFileSafely(staging.NewPlist, plist, false))
        throw ELockmere(TranslateFormat(LM_TR_NOOP("Cannot overwrite %s."), {plistFile}));
    if (!RenameWatchedFile(staging.NewKeys, keysFile))
        throw ELockmere(TranslateFormat(LM_TR_NOOP("Cannot overwrite %s."), {keysFile}));
    if (!RenameWatchedFile(staging.NewPlist, plistFile)) {
        if (RenameWatchedFile(staging.OldKeys, keysFile))
            throw ELockmere(TranslateFormat(LM_TR_NOOP("Cannot overwrite %s."), {plistFile}));
        // The new keys file stays in place, so the new password is what opens the vault: the
        // change stands, and the property list gets one more try in place.
        WritePrivateTextFile(plistFile, plist, false);
    }
    WritePrivateTextFile(folder + VaultDataFolder(kFormatKind) + kPlistBackupName, plist, false);
    const QString hint = folder + VaultDataFolder(kFormatKind) + kHintName;
    if (QFileInfo::exists(hint))
        DeleteWatchedFile(hint);
    for (auto [record, texts] : {std::pair{&m_sl3, &keys.Sl3}, std::pair{&m_sl5, &keys.Sl5}}) {
        record->Data = texts->Data;
        record->Validation = texts->Validation;
        record->Iterations = texts->Iterations;
    }
}

void TKeychainFormat3::CreateVault(const QString& folder, const ISecureStringW& password)
{
    if (!QFileInfo(folder).isDir())
        throw ELockmere(TranslateFormat(LM_TR_NOOP("%s does not exist."), {folder}));
    const ISecureStringA utf8 = SecureStringWToA(password);
    if (IsSecureStringEmpty(utf8))
        throw ELockmere(Translate(LM_TR_NOOP("The master password cannot be empty.")));
    TEncKeyData sl3 = NewEncKeyData(NewKeyLength, NewKeyIterations);
    TEncKeyData sl5 = NewEncKeyData(NewKeyLength, NewKeyIterations);
    TKeySet keys;
    for (auto [record, texts] : {std::pair{&sl3, &keys.Sl3}, std::pair{&sl5, &keys.Sl5}}) {
        texts->Id = IdBytes(*record);
        texts->Iterations = NewKeyIterations;
        texts->Data = TEncKeyFactory::EncryptKey(utf8, KeyBits(), NewKeyIterations, record->Key);
        texts->Validation = TEncKeyFactory::MakeValidation(record->Key, KeyBits());
    }
    const TEncKeyData oldSl3 = m_sl3, oldSl5 = m_sl5;
    m_sl3 = std::move(sl3);
    m_sl5 = std::move(sl5);
    try {
        WriteKeyFiles(folder, keys, true);
    } catch (...) {
        m_sl3 = oldSl3;
        m_sl5 = oldSl5;
        throw;
    }
    // The template's files come with the installation's modes; a file system without modes
    // keeps its own.
    MakeTreePrivate(folder);
    ClearCaches();
}

} // namespace lm
