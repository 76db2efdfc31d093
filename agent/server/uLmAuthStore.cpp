/*
 * Keeps per-extension values in one JSON file, which is read again on each call, so changes on
 * disk are seen at once. ReadSecret and WriteSecret wrap ReadValue and WriteValue, adding
 * encryption under the machine key and a prefix that marks sealed text. Writing changes one member
 * in the parsed array and then saves the whole array.
 */
#include "agent/server/uLmAuthStore.h"

#include "foundation/uFileProcs.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSecret.h"
#include "platform/win/WinShell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace lm {

namespace {

std::mutex g_pathLock;
QString& PathOverride()
{
    static QString path;
    return path;
}

constexpr int kSealLayers = 1;

// Elements that are not objects are passed over, and the first match wins, so a later duplicate is
// never reached. The entry still belongs to the array and must not outlive it.
TJSONObject* EntryOf(TJSONArray* array, const QString& extId)
{
    for (qsizetype i = 0; array && i < array->Count(); ++i) {
        TJSONObject* entry = nullptr;
        if (GetJSONArrayObject(array, i, entry) && ReadJSONWideString(entry, "extId") == extId)
            return entry;
    }
    return nullptr;
}

std::unique_ptr<TJSONArray> ReadArray(TJSONParseStatus* status)
{
    const QString path = TAuthStore::Path();
    if (!QFileInfo::exists(path)) {
        *status = TJSONParseStatus::Blank;
        return std::make_unique<TJSONArray>();
    }
    const QByteArray text = ReadFileText(path);
    return ParseJSONArray(text, status);
}

} // namespace

QString TAuthStore::Path()
{
    {
        std::lock_guard guard(g_pathLock);
        // The result is copied while the lock is held. An empty override selects the default path
        // again.
        if (!PathOverride().isEmpty())
            return PathOverride();
    }
    QString folder;
    if (SHGetFolderPath(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, folder) != S_OK)
        return {};
    return folder + QStringLiteral("/Tervalon/LMX4.auth");
}

void TAuthStore::SetPath(const QString& path)
{
    std::lock_guard guard(g_pathLock);
    PathOverride() = path;
}

QString TAuthStore::ReadValue(const QString& extId, QByteArrayView member)
{
    if (extId.isEmpty())
        return {};
    TJSONParseStatus status;
    const std::unique_ptr<TJSONArray> array = ReadArray(&status);
    if (status != TJSONParseStatus::Parsed)
        return {};
    return ReadJSONWideString(EntryOf(array.get(), extId), member);
}

ISecureStringA TAuthStore::ReadSecret(const QString& extId)
{
    const QString stored = ReadValue(extId, "secret");
    // Checked before the costly machine key is built. The prefix is 8 characters, so "sealed1:abc"
    // passes "abc" to DecryptSecret.
    if (!stored.startsWith(QLatin1StringView(kSealedPrefix)))
        return nullptr;
    const ISecureStringW key = BuildMachineKey(kMachineKeyAll);
    if (!key)
        return nullptr;
    const QString keyText = key->Text();
    const ISecureStringW plain =
        DecryptSecret(QStringView(stored).mid(kSealedPrefix.size()), keyText, kSealLayers);
    if (!plain || plain->IsEmpty())
        return nullptr;
    QString text = plain->Text();
    QByteArray bytes = text.toLatin1();
    SecureZero(text.data(), size_t(text.size()) * sizeof(QChar));
    return NewSecureStringA(bytes);
}

bool TAuthStore::WriteValue(const QString& extId, QByteArrayView member, const QString& value)
{
    const QString path = Path();
    if (extId.isEmpty() || path.isEmpty())
        return false;
    TJSONParseStatus status;
    std::unique_ptr<TJSONArray> array = ReadArray(&status);
    if (status == TJSONParseStatus::Damaged || status == TJSONParseStatus::Foreign) {
        // Whatever registrations it held stay where the user can find them.
        const QString aside = path + QStringLiteral(".damaged");
        // QFile::rename does not overwrite, so an earlier aside file must go first; only the
        // latest is kept. If the rename fails, nothing is written over the unreadable file.
        QFile::remove(aside);
        if (!QFile::rename(path, aside))
            return false;
        array = std::make_unique<TJSONArray>();
    }
    if (!array)
        return false;
    TJSONObject* entry = EntryOf(array.get(), extId);
    if (!entry) {
        auto fresh = std::make_unique<TJSONObject>();
        SetJSONWideString(fresh.get(), "extId", extId, false);
        array->Add(std::move(fresh));
        // Ownership of fresh has moved into the array, so the entry is looked up again by the
        // extId set above.
        entry = EntryOf(array.get(), extId);
    }
    SetJSONWideString(entry, member, value, true);
    // Path only names the folder, which may not exist before the first registration.
    QDir().mkpath(QFileInfo(path).path());
    return WritePrivateTextFile(path, JSONToText(array.get()), false);
}

bool TAuthStore::WriteSecret(const QString& extId, QByteArrayView secret)
{
    const ISecureStringW key = BuildMachineKey(kMachineKeyAll);
    if (!key || secret.isEmpty())
        return false;
    QString plain = QString::fromLatin1(secret);
    QString keyText = key->Text();
    const QString sealed = EncryptSecret(plain, keyText, kSealLayers);
    // Both wipes come before the test of sealed, so a failed encryption passes through them too.
    SecureZero(keyText.data(), size_t(keyText.size()) * sizeof(QChar));
    SecureZero(plain.data(), size_t(plain.size()) * sizeof(QChar));
    if (sealed.isEmpty())
        return false;
    return WriteValue(extId, "secret", QString::fromLatin1(kSealedPrefix) + sealed);
}

} // namespace lm
