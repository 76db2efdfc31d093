// What sharing an item hands out: the item's export record with its lmvault category code,
// as compact JSON, or sealed into a "lockmere://share/1?d=" link that the import opens again.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lm {

class TLmItem;

// RFC 1952 gzip of the bytes; empty when zlib fails.
QByteArray GzipCompress(QByteArrayView data);
// The link of a share text: gzip, sealed with the share-link key at 256 bits ("Salted__", salt,
// ciphertext), base64, percent-encoded, after the prefix. Empty when sealing fails.
QString SealShareLink(QByteArrayView json);
// The item's share text; empty when its format has no export record for it.
QString BuildShareText(TLmItem& item, bool asLink);

} // namespace lm
