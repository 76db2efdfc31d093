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

inline std::unique_ptr<TJSONObject> ParseRecord(QByteArrayView text)
{
    TJSONParseStatus status = TJSONParseStatus::Damaged;
    auto record = ParseJSONObject(text, &status);
    return status == TJSONParseStatus::Parsed ? std::move(record) : nullptr;
}

inline bool ReadFlag(const TJSONObject* object, QByteArrayView name)
{
    bool on = false;
    GetJSONBoolean(object, name, on);
    return on;
}

} // namespace format4

} // namespace lm
