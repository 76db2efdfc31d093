// A tervakeychain contents index as another program may have written it, with one title edited
// and saved. The saved index is always a whole array; over an index that was one, the edited
// row alone changed (a row too short for a title is kept), and every other row is kept as it was.
#include "foundation/uJSONParser.h"
#include "platform/win/fuzz/FuzzCheck.h"
#include "platform/win/fuzz/FuzzScratch.h"
#include "vault/uKeychainContents.h"
#include "vault/uKeychainFormat3.h"

#include <QDir>
#include <QFile>

namespace {

class TFolderHost : public lm::IKeychainFormatHost
{
  public:
    explicit TFolderHost(QString path) : m_path(std::move(path)) {}
    const QString& Path() const override { return m_path; }
    lm::TLmEngine* GetEngine() override { return nullptr; }

  private:
    QString m_path;
};

const QByteArray kOtherUuid = "0123456789ABCDEF0123456789ABCDEF";
const QString kTitle = QStringLiteral("Edited title");

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The uuid of the first row, when it has one.
QByteArray FirstUuid(const lm::TJSONArray* rows)
{
    const lm::TJSONArray* row = nullptr;
    if (!rows || !lm::GetJSONArrayArray(rows, 0, row))
        return kOtherUuid;
    const lm::TJSONValue* uuid = row->ElementAt(lm::TKeychainContents::INDEX_UUID);
    const auto* text = dynamic_cast<const lm::TJSONString*>(uuid);
    return text && !dynamic_cast<const lm::TJSONNumber*>(uuid) && !text->Text().isEmpty()
               ? text->Text().toUtf8()
               : kOtherUuid;
}

void CheckKept(const lm::TJSONArray& before, const lm::TJSONArray& after, qsizetype edited)
{
    LM_FUZZ_CHECK(after.Count() == before.Count());
    for (qsizetype i = 0; i < before.Count(); ++i)
        if (i != edited)
            LM_FUZZ_CHECK(lm::JSONToText(after.ElementAt(i)) == lm::JSONToText(before.ElementAt(i)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text = lm::FuzzBytes(data, size);
    const QString vault = lm::FuzzScratchFolder() + QStringLiteral("/Fuzz.tervakeychain");
    QDir().mkpath(vault + QStringLiteral("/data/default"));
    const QString path = vault + QStringLiteral("/data/default/contents.js");
    LM_FUZZ_CHECK(lm::WriteFuzzFile(path, text));

    // A text file's text ends at its first NUL.
    lm::TJSONParseStatus status{};
    const auto before =
        lm::ParseJSONArray(text.contains('\0') ? text.first(text.indexOf('\0')) : text, &status);
    const bool wasIndex = status == lm::TJSONParseStatus::Parsed || status == lm::TJSONParseStatus::Blank;
    const QByteArray uuid = FirstUuid(before.get());

    TFolderHost host(vault);
    lm::TKeychainFormat3 format(&host);
    lm::TKeychainContents& contents = format.Contents();
    const qsizetype row = contents.RowIndex(uuid);
    contents.SetTitle(uuid, kTitle);
    const bool saved = contents.Save();

    const QByteArray written = ReadAll(path);
    if (!saved) {
        LM_FUZZ_CHECK(written == text);
        return 0;
    }
    lm::TJSONParseStatus after{};
    const auto rows = lm::ParseJSONArray(written, &after);
    LM_FUZZ_CHECK(rows && after == lm::TJSONParseStatus::Parsed);
    if (wasIndex && before) {
        CheckKept(*before, *rows, row);
        // A row too short to hold a title keeps what it has.
        const lm::TJSONArray* old = nullptr;
        if (row >= 0 && lm::GetJSONArrayArray(before.get(), row, old) &&
            old->Count() > lm::TKeychainContents::INDEX_NAME) {
            const lm::TJSONArray* edited = nullptr;
            LM_FUZZ_CHECK(lm::GetJSONArrayArray(rows.get(), row, edited));
            const auto* title =
                dynamic_cast<const lm::TJSONString*>(edited->ElementAt(lm::TKeychainContents::INDEX_NAME));
            LM_FUZZ_CHECK(title && title->Text() == kTitle);
        }
    }
    return 0;
}
