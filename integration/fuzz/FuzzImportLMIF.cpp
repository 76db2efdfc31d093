// The interchange reader over any file beside an attachments folder that holds a link out, a
// linked item folder and a folder that is no item's: every attachment it takes is a plain file
// of an item's own folder, and it reads no more records than the file has lines.
#include "integration/uImportLMIF.h"
#include "platform/win/fuzz/FuzzCheck.h"
#include "platform/win/fuzz/FuzzScratch.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

namespace {

const QString kItem = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kLinkedItem = QStringLiteral("fedcba9876543210fedcba9876543210");

void LayOutAttachments(const QString& folder)
{
    QDir dir(folder);
    dir.mkpath(QStringLiteral("attachments/") + kItem);
    dir.mkpath(QStringLiteral("attachments/notanitem"));
    dir.mkpath(QStringLiteral("elsewhere"));
    lm::WriteFuzzFile(folder + QStringLiteral("/attachments/") + kItem + QStringLiteral("/note.txt"), "note");
    lm::WriteFuzzFile(folder + QStringLiteral("/attachments/notanitem/file.txt"), "no item");
    lm::WriteFuzzFile(folder + QStringLiteral("/elsewhere/secret.txt"), "secret");
    QFile::link(folder + QStringLiteral("/elsewhere/secret.txt"),
                folder + QStringLiteral("/attachments/") + kItem + QStringLiteral("/link.txt"));
    QFile::link(folder + QStringLiteral("/elsewhere"),
                folder + QStringLiteral("/attachments/") + kLinkedItem);
}

void CheckAttachment(const QString& folder, const QString& path)
{
    const QFileInfo info(path);
    LM_FUZZ_CHECK(info.isFile() && !info.isSymLink());
    LM_FUZZ_CHECK(info.absolutePath() == folder + QStringLiteral("/attachments/") + kItem);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes = lm::FuzzBytes(data, size);
    const QString folder = lm::FuzzScratchFolder();
    LayOutAttachments(folder);
    const QString path = folder + QStringLiteral("/export.lmif");
    LM_FUZZ_CHECK(lm::WriteFuzzFile(path, bytes));

    QByteArray copy = bytes.toByteArray();
    QBuffer stream(&copy);
    stream.open(QIODevice::ReadOnly);
    LM_FUZZ_CHECK(lm::TLmImportLMIF::ReadStreamText(stream).size() <=
                  lm::DecodeImportText(bytes).toUtf8().size());

    lm::TLmImportLMIF import(path);
    import.Load();
    const qsizetype lines = bytes.count('\n') + 1;
    qsizetype records = 0;
    while (import.HasNext()) {
        import.Next();
        lm::TLmImportNode node;
        if (!import.ReadRecord(node))
            break;
        LM_FUZZ_CHECK(++records <= lines);
        for (const QString& attachment : std::as_const(node.Attachments))
            CheckAttachment(folder, attachment);
    }
    return 0;
}
