// The plain parts of an lmvault item record: its overview text, the summary line under its
// title, its URL list, and the tests for system and trashed records.
#pragma once

#include "foundation/uJSON.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace lm {

// A tombstone or other record whose "category" is empty, "null", "undefined" or "099".
bool IsSystemRecord(const TJSONObject* record);
bool IsTrashedRecord(const TJSONObject* record);

// "v" of the first field named so (case ignored) in any section, in order.
QString SectionFieldValue(const TJSONObject* details, QByteArrayView name);
// The "ainfo" line of an item of the kind. Short card numbers are masked whole.
QString ItemSummaryText(int kind, const TJSONObject* details);
// One {"u": line} object per line.
std::unique_ptr<TJSONArray> UrlsToJsonArray(QStringView urls);
// The overview of a new record; a strength given is kept as "ps".
QByteArray BuildOverviewText(int kind, QStringView title, QStringView urls, QStringView tags,
                             QByteArrayView icon, QByteArrayView autosubmit, const TJSONObject* details,
                             std::optional<int> strength = std::nullopt);

} // namespace lm
