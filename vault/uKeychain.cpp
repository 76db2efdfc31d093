#include "vault/uKeychain.h"

#include "foundation/uEngine.h"
#include "foundation/uTextHelpers.h"
#include "vault/uKeychainFormat.h"

#include <QFile>
#include <QFileInfo>

#include <system_error>

namespace lm {

namespace {

bool IsLmVault(int formatKind)
{
    return formatKind == LmVaultFormatKind;
}

bool IsEmptyItemText(QByteArrayView text)
{
    return text.isEmpty() || text == "{}";
}

constexpr qint64 kVaultEngineRuntimeBytes = 524288;

} // namespace

TKeychain::TKeychain() = default;

TKeychain::~TKeychain()
{
    // The format may still call on the engine while it goes.
    m_format.reset();
    m_engine.reset();
}

TLmEngine* TKeychain::GetEngine()
{
    if (!m_engine)
        m_engine = std::make_unique<TLmEngine>(
            kVaultEngineRuntimeBytes,
            QStringList{"SHA1", "IndexOf", "Keychain", "GibberishAES", "JSON", "base64"});
    return m_engine.get();
}

void TKeychain::SetFormat(std::unique_ptr<TCloudKeychainFormat> format)
{
    m_format = std::move(format);
}

QString TKeychainFormat::VaultPath() const
{
    return m_vault ? m_vault->Path() : QString();
}

TLmEngine* TKeychainFormat::Engine() const
{
    return m_vault ? m_vault->GetEngine() : nullptr;
}

TLmSearchRec TLmSearchRec::FromEntry(const std::filesystem::directory_entry& entry)
{
    TLmSearchRec rec;
    rec.Name = QFile::decodeName(QByteArray::fromStdString(entry.path().filename().string()));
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

bool LacksSecureContents(QByteArrayView text)
{
    return !text.contains("\"secureContents\":");
}

bool IsItemFileCandidate(int formatKind, const TLmSearchRec& file, bool acceptAnySize, bool includeFoldersFile)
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
    if (IsLmVault(formatKind) && (itemKind & 127) == 9)
        return !file.IsDirectory && file.Name.compare(u"folders.js", Qt::CaseInsensitive) == 0;
    return IsItemFileCandidate(formatKind, file, acceptAnySize, false);
}

bool IsItemJsonText(int formatKind, QByteArrayView text, bool allowEmpty)
{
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
    if (!IsItemJsonText(formatKind, text, allowEmpty))
        return false;
    if (IsLmVault(formatKind) || fileName.isEmpty() || IsEmptyItemText(text))
        return true;
    const QByteArray uuid = ExtractJSONValue(text, "\"uuid\":\"");
    const QString expected = QString::fromUtf8(uuid) + VaultItemFileExtension(formatKind);
    return fileName.compare(expected, Qt::CaseInsensitive) == 0 && !uuid.isEmpty();
}

} // namespace lm
