// Backup and restore tests: a private backup folder and documents folder for each test, and
// vaults written by the independent python writers.
#pragma once

#include "foundation/uSettings.h"
#include "tests/foundation/SettingsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm::test {

inline const QByteArray kVaultPassword = "correct horse battery";

// An lmvault vault of `count` items by lmvault.py (item i trashed when i % 7 == 0).
inline void MakeLmVault(const QString& folder, int count)
{
    QByteArray err;
    ASSERT_EQ(RunPython({ScriptPath(QStringLiteral("lmvault.py")), QStringLiteral("make"), folder,
                         QStringLiteral("1000"), QString::number(count)},
                        kVaultPassword, nullptr, &err),
              0)
        << err.constData();
}

// A tervakeychain vault of every item kind by tervakeychain.py.
inline void MakeTervaVault(const QString& folder)
{
    QByteArray err;
    ASSERT_EQ(RunPython({ScriptPath(QStringLiteral("tervakeychain.py")), QStringLiteral("make-fixture"),
                         folder, QString::fromLatin1(kVaultPassword.toHex())},
                        {}, nullptr, &err),
              0)
        << err.constData();
}

// What the independent reader makes of the vault once unlocked; empty when it fails.
inline QByteArray ReadVault(const QString& folder, bool lmvault)
{
    QByteArray out;
    QByteArray err;
    // Every tervakeychain item opened with the vault's keys (the fixture's broken ones as None).
    static const QString readTerva =
        QStringLiteral("import json, os, sys\n"
                       "sys.path.insert(0, sys.argv[1])\n"
                       "import tervakeychain as t\n"
                       "folder, password = sys.argv[2], bytes.fromhex(sys.argv[3])\n"
                       "opened = t.read_keys(folder, password)\n"
                       "data = os.path.join(folder, 'data', 'default')\n"
                       "out = {}\n"
                       "for name in sorted(os.listdir(data)):\n"
                       "    if name.endswith('.lockmere'):\n"
                       "        try:\n"
                       "            out[name] = t.read_item(folder, password, name[:-9], opened)[1]\n"
                       "        except (AssertionError, KeyError, ValueError):\n"
                       "            out[name] = None\n"
                       "assert len([v for v in out.values() if v]) >= 3, out\n"
                       "print(json.dumps(out, sort_keys=True))\n");
    const int code =
        lmvault ? RunPython({ScriptPath(QStringLiteral("lmvault.py")), QStringLiteral("dump"), folder},
                            kVaultPassword, &out, &err)
                : RunPython({QStringLiteral("-c"), readTerva,
                             QFileInfo(ScriptPath(QStringLiteral("tervakeychain.py"))).path(), folder,
                             QString::fromLatin1(kVaultPassword.toHex())},
                            {}, &out, &err);
    EXPECT_EQ(code, 0) << err.constData();
    return code == 0 ? out : QByteArray();
}

// A python script given on the command line; a failure fails the test.
inline QByteArray RunScript(const QString& script, const QStringList& args)
{
    QByteArray out;
    QByteArray err;
    EXPECT_EQ(RunPython(QStringList{QStringLiteral("-c"), script} + args, {}, &out, &err), 0)
        << err.constData();
    return out;
}

// A zip backup of the vault folder as the backup writes one: its files by their paths inside
// the folder, zipped by python's zipfile.
inline void MakeBackupZip(const QString& folder, const QString& zip)
{
    RunScript(QStringLiteral("import os, sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
                             "    for base, _, files in os.walk(sys.argv[1]):\n"
                             "        for f in files:\n"
                             "            p = os.path.join(base, f)\n"
                             "            z.write(p, os.path.relpath(p, sys.argv[1]))\n"),
              {folder, zip});
}

class TBackupFolders : public TFreshSettings
{
  protected:
    void SetUp() override
    {
        TFreshSettings::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_backups = m_dir.filePath(QStringLiteral("backups"));
        m_documents = m_dir.filePath(QStringLiteral("documents"));
        ASSERT_TRUE(QDir().mkpath(m_backups));
        ASSERT_TRUE(QDir().mkpath(m_documents));
        WriteSettingString(siBackupPath, m_backups);
    }

    QString Path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_backups;
    QString m_documents;
};

} // namespace lm::test
