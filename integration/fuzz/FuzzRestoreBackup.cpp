// Restoring any file as a zip or gzip-compressed tar backup, under small limits: a refused
// backup leaves nothing beside its target, and a restored one is a folder of plain files and
// folders only, within the limits, and nothing outside it.
#include "integration/uRestore.h"
#include "platform/win/fuzz/FuzzCheck.h"
#include "platform/win/fuzz/FuzzScratch.h"
#include "shell/fErrorDlg.h"
#include "vault/uVaultFolder.h"

#include <QDirIterator>
#include <QFileInfo>

namespace {

lm::TUnpackLimits Limits()
{
    lm::TUnpackLimits limits;
    limits.MaxEntries = 64;
    limits.MaxBytes = 1 << 20;
    limits.RatioFloor = 64 << 10;
    return limits;
}

void CheckRestored(const QString& target, const lm::TUnpackLimits& limits)
{
    qint64 entries = 0;
    qint64 bytes = 0;
    QDirIterator it(target, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        LM_FUZZ_CHECK(!info.isSymLink() && (info.isFile() || info.isDir()));
        LM_FUZZ_CHECK(++entries <= limits.MaxEntries);
        bytes += info.isFile() ? info.size() : 0;
    }
    LM_FUZZ_CHECK(bytes <= limits.MaxBytes);
}

} // namespace

// The unpacking shows no window; the restore command's error box, which the reader's unit also
// holds, stands here without its form, so that the target needs none of the windows.
void lm::ShowErrorDialog(QWidget*, const QString&) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int kind = data[0] & 1 ? lm::LmVaultFormatKind : 0;
    const QString folder = lm::FuzzScratchFolder();
    const QString file = folder + QStringLiteral("/backup.bak");
    LM_FUZZ_CHECK(lm::WriteFuzzFile(file, lm::FuzzBytes(data + 1, size - 1)));
    QDir(folder).mkdir(QStringLiteral("out"));
    const QString out = folder + QStringLiteral("/out");
    const QString target = out + QStringLiteral("/Restored") + lm::VaultFolderExtension(kind);
    QString error;
    const lm::TUnpackLimits limits = Limits();
    const bool restored = lm::UnpackBackup(file, kind, target, error, limits);
    const QStringList left =
        QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (restored) {
        LM_FUZZ_CHECK(left == QStringList{QFileInfo(target).fileName()});
        CheckRestored(target, limits);
    } else {
        LM_FUZZ_CHECK(!error.isEmpty());
        LM_FUZZ_CHECK(left.isEmpty());
    }
    return 0;
}
