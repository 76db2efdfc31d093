/*
 * Turns an item into text that can be handed out, plain or as a link. The item's format supplies
 * the export record, a category code is added, and for a link the JSON is compressed, encrypted
 * and encoded, in that order. A failed step gives an empty result that is passed up to the caller.
 */
#include "shell/uShareText.h"

#include "foundation/uBase64.h"
#include "foundation/uByteStrings.h"
#include "foundation/uConstants.h"
#include "foundation/uJSON.h"
#include "foundation/uLmCrypt3.h"
#include "shell/uPaneRules.h"
#include "vault/uItems.h"
#include "vault/uKeychainFormat.h"

#include <QUrl>

#include <zlib.h>

namespace lm {

QByteArray GzipCompress(QByteArrayView data)
{
    z_stream stream{};
    // 15 + 16: the gzip wrapper rather than zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound needs the initialised stream and gives the worst-case size, so a single deflate
    // call with Z_FINISH has room to end the stream. That is why any result but Z_STREAM_END
    // counts as failure below.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return {};
    out.truncate(written);
    return out;
}

QString SealShareLink(QByteArrayView json)
{
    // Compression has to come before encryption, because encrypted bytes hardly shrink.
    const QByteArray packed = GzipCompress(json);
    if (packed.isEmpty())
        return {};
    const ISecureStringA key = GetShareLinkPassword();
    if (!key)
        return {};
    Crypt2 crypt;
    const QByteArray sealed = TLmCrypt3::EncryptToBinary(crypt, packed, 256, MakePassword(key, peCommaBytes));
    if (sealed.isEmpty())
        return {};
    // Base64 can contain "+", "/" and "=", which have meanings of their own in a link; they become
    // %2B, %2F and %3D.
    return QString::fromLatin1(ShareLinkPrefix) +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(Base64Encode(sealed))));
}

QString BuildShareText(TLmItem& item, bool asLink)
{
    std::unique_ptr<TJSONObject> record = item.Format().ItemExportJson(item.GetUUID());
    if (!record)
        return {};
    record->AddPair(std::make_unique<TJSONPair>("categoryUUID", false, ShareCategoryCode(item.GetKind())));
    const QString text = record->JsonText();
    return asLink ? SealShareLink(text.toUtf8()) : text;
}

} // namespace lm
