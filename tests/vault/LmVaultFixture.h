// Temporary lmvault folders made from the build's template, and the independent python reader
// and writer of tests/scripts/lmvault.py.
#pragma once

#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "tests/support/TestSupport.h"
#include "vault/uKeychainFormat4.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace lm::test {

// A new vault folder below `base`, holding the template profile as the program's vault creation
// copies it.
inline QString NewLmVaultFolder(const QString& base, const QString& name = QStringLiteral("Test.lmvault"))
{
    const QString folder = base + u'/' + name;
    QDir().mkpath(folder + QStringLiteral("/default"));
    QFile::copy(TKeychainFormat4::TemplateProfilePath(), folder + QStringLiteral("/default/profile.js"));
    return folder;
}

inline QByteArray RunLmVaultScript(const QStringList& args, const QByteArray& input, int* exitCode = nullptr)
{
    QByteArray out;
    QByteArray err;
    const int code =
        RunPython(QStringList{ScriptPath(QStringLiteral("lmvault.py"))} + args, input, &out, &err);
    if (exitCode)
        *exitCode = code;
    else
        EXPECT_EQ(code, 0) << err.constData();
    return out;
}

// The reader's view of a vault folder.
inline std::unique_ptr<TJSONObject> DumpLmVault(const QString& folder, const QByteArray& password)
{
    auto dump = ParseJSONObject(RunLmVaultScript({QStringLiteral("dump"), folder}, password));
    EXPECT_TRUE(dump);
    return dump ? std::move(dump) : std::make_unique<TJSONObject>();
}

} // namespace lm::test
