// What the units of the lmvault format share among themselves: the key size, the batch the
// format gathers writes in, and two record readers. Included by those units alone.
#pragma once

#include "vault/uKeychainFormat4.h"

#include "foundation/uJSONParser.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <map>
#include <memory>

namespace lm {

struct TKeychainFormat4::TBatch
{
    struct TRecord
    {
        QByteArray Uuid;
        std::unique_ptr<TJSONObject> Record; // nullptr: removed
    };
    struct TFile
    {
        QByteArray NewText;
        std::map<QByteArray, TRecord> Records; // by upper-case uuid
    };
    std::map<QString, TFile> Files;
};

namespace format4 {

constexpr int kKeyBits = 256;
// The seed of the second hash that stands for a text beside the first (seed 0).
constexpr size_t kCheckSeed = size_t(0x9e3779b97f4a7c15);

// What the queries read of one record of a band or folders text, kept in place of the
// parsed record: a tree of every record would cost several times the text it came from.
struct TRecordFacts
{
    QByteArray Member; // the member's name
    QByteArray Uuid;   // the record's own "uuid"
    QByteArray Code;   // "category"
    QByteArray Folder; // "folder", else "parent"
    QByteArray Scope;
    qint64 Updated = 0;
    qint64 Created = 0;
    qint64 Fave = 0;
    // Two hashes of the sealed overview ("o", else "overview") name it without a copy.
    size_t SealedHash = 0;
    size_t SealedCheck = 0;
    qsizetype Index = 0; // of the member in the text's object
    bool HasUpdated = false;
    bool HasFave = false;
    bool HasKey = false; // the record carries an item key, and so a MAC
    bool HasSealed = false;
    bool System = false;
    bool Trashed = false;
    bool Opened = false;    // its MAC checked and its overview opened
    bool MacFailed = false; // known once it was opened
};

inline std::unique_ptr<TJSONObject> ParseRecord(QByteArrayView text)
{
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    auto record = ParseJSONObject(text, &status);
    return status == TJSONParseStatus::Parsed ? std::move(record) : nullptr;
}

inline bool ReadFlag(const TJSONObject* object, QByteArrayView name)
{
    bool on = false;
    return GetJSONBoolean(object, name, on) && on;
}

} // namespace format4

} // namespace lm
