// For fuzz targets that make a vault of their own: a registry and user folders of the run's own,
// and what the crypto library keeps for the vault's worker threads not taken for an input's leak.
// Included by the target's one file.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

// The crypto library keeps a random generator for each of the vault's worker threads where the
// leak checker does not find it; its frames carry no frame pointers, so its allocator is all a
// report shows of them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:CRYPTO_zalloc\n";
}

namespace lm {

inline void UseFuzzHome()
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lm-fuzz-home-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit() + "/config");
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit() + "/data");
}

} // namespace lm
