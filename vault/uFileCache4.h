// Readers that take one value out of an item's JSON text (band records of either format and
// exported item texts), and the process-wide per-property caches of the lmvault format, each
// entry trusted while its band file keeps the stamp it had when the value was stored.
#pragma once

#include "foundation/VqFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QVariant>

#include <optional>

namespace lm {

class TJSONObject;

// Plain-search readers: they do not parse, so they serve the vault's own band records only.
QByteArray CachedItemUuid(QByteArrayView text);
int CachedItemCategory(QByteArrayView text, int defaultKind);
qint64 CachedItemCreated(QByteArrayView text, qint64 defaultTime);
qint64 CachedItemUpdated(QByteArrayView text, qint64 defaultTime);
bool CachedItemTrashed(QByteArrayView text);
QByteArray CachedItemIcon(QByteArrayView text);

// Parsing readers of the plain "overview" and "details" of exported item texts.
QString CachedItemTitle(QByteArrayView text, QStringView defaultTitle);
QString CachedItemUrls(QByteArrayView text, QStringView defaultUrls);
QString ObjectUrls(const TJSONObject* object, QStringView defaultUrls);
QByteArray CachedItemDetails(QByteArrayView text);
qint64 CachedItemFaveIndex(QByteArrayView text);
QString CachedItemTags(QByteArrayView text);
// "always", "never" or "default" as the policy reads; a missing member gives the default's word.
QByteArray CachedItemAutosubmit(QByteArrayView text, QByteArrayView defaultPolicy);

// 9 for the folders file, else 0.
int FileKindOfName(const QString& path);

// The kind of a three-digit category code; the default for "099" and unknown codes.
int CategoryCodeToKind(QByteArrayView code, int defaultKind);
// The code of a kind; empty for a kind without one.
QByteArray KindToCategoryCode(int kind);

// One property cache: values per (band file, item), valid while the band file's stamp is the
// one it had when the value was stored. Used on the vault's own thread.
class TLmFileCache4
{
  public:
    std::optional<QVariant> Lookup(const QString& bandPath, const QByteArray& uuid) const;
    void SetCachedValue(const QString& bandPath, const QByteArray& uuid, QVariant value);
    // The same with the band's stamp taken already, for a pass over one band's records.
    std::optional<QVariant> Lookup(const QString& bandPath, const QByteArray& uuid,
                                   const TFileStamp& bandStamp) const;
    void SetCachedValue(const QString& bandPath, const QByteArray& uuid, QVariant value,
                        const TFileStamp& bandStamp);
    void Clear() { m_entries.clear(); }

  private:
    struct Entry
    {
        TFileStamp Stamp;
        QVariant Value;
    };
    QHash<QString, Entry> m_entries; // band path + "|" + uuid
};

enum class TLmProperty4 { Strength = 0, FileAge = 1, Icon = 2, FaveIndex = 3, CtrlA = 4 };
TLmFileCache4& PropertyCache4(TLmProperty4 property);

} // namespace lm
