// A vault's items as the independent readers of its file formats (tests/scripts) find them on
// disk, by identifier: for an lmvault folder {"overview": {...}, "details": {...}}, for a
// tervakeychain folder {"title": ..., "details": {...}}.
#pragma once

#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

namespace lm::test {

inline QJsonObject ReadVaultItemsIndependently(const QString& folder, const QString& password)
{
    QByteArray out, err;
    const bool lmvault = folder.endsWith(QLatin1String(".lmvault"));
    const int code =
        lmvault ? RunPython({ScriptPath(QStringLiteral("lmvault.py")), QStringLiteral("dump"), folder},
                            password.toUtf8(), &out, &err)
                : RunPython({ScriptPath(QStringLiteral("tervakeychain.py")), QStringLiteral("read-all"),
                             folder, QString::fromLatin1(password.toUtf8().toHex())},
                            {}, &out, &err);
    EXPECT_EQ(code, 0) << err.toStdString();
    return QJsonDocument::fromJson(out).object().value(QStringLiteral("items")).toObject();
}

// The title of an item that ReadVaultItemsIndependently gave.
inline QString IndependentTitle(const QJsonObject& item)
{
    return item.contains(QStringLiteral("overview"))
               ? item[QStringLiteral("overview")][QStringLiteral("title")].toString()
               : item[QStringLiteral("title")].toString();
}

} // namespace lm::test
