// A tervakeychain vault's keys as another program may have written them: the property list
// converted to the JSON keys file, and the JSON keys filled into a property list. A converted
// list is valid JSON naming both keys, a refused one leaves no keys file, and keys taken through
// a property list and back keep their identifiers, data, validations and rounds.
#include "foundation/uJSONParser.h"
#include "platform/win/fuzz/FuzzCheck.h"
#include "platform/win/fuzz/FuzzScratch.h"
#include "vault/uKeychainFormat3.h"
#include "vault/uVaultFolder.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>

namespace {

const QString kData = QStringLiteral("/data/default/");

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Without the blanks and control characters around it: the keys file ends its data with a NUL.
QByteArray Trimmed(QByteArray text)
{
    while (!text.isEmpty() && uchar(text.back()) <= ' ')
        text.chop(1);
    while (!text.isEmpty() && uchar(text.front()) <= ' ')
        text.remove(0, 1);
    return text;
}

// The keys' facts that must survive a conversion, in one comparable text (a count of no rounds
// reads as 1000); empty when the text is no keys object.
QByteArray KeyFacts(QByteArrayView text)
{
    lm::TJSONParseStatus status{};
    const auto keys = lm::ParseJSONObject(text, &status);
    if (!keys || status != lm::TJSONParseStatus::Parsed)
        return {};
    QByteArray facts = lm::ReadJSONString(keys.get(), "SL3").toUpper() + '\n' +
                       lm::ReadJSONString(keys.get(), "SL5").toUpper();
    const lm::TJSONArray* list = nullptr;
    QList<QByteArray> seen;
    // In the identifiers' order: a conversion writes the list SL3 first.
    QList<QByteArray> lines;
    if (lm::GetJSONArray(keys.get(), "list", list))
        for (qsizetype i = 0; i < lm::JSONArrayCount(list); ++i) {
            const lm::TJSONObject* key = nullptr;
            if (!lm::GetJSONArrayObject(list, i, key))
                continue;
            // Identifiers match without case, as the format reads them.
            const QByteArray id = lm::ReadJSONString(key, "identifier");
            if (id.compare(lm::ReadJSONString(keys.get(), "SL3"), Qt::CaseInsensitive) != 0 &&
                id.compare(lm::ReadJSONString(keys.get(), "SL5"), Qt::CaseInsensitive) != 0)
                continue;
            // A key listed twice is read from its first entry.
            if (seen.contains(id.toUpper()))
                continue;
            seen << id.toUpper();
            const int rounds = lm::ReadJSONInteger(key, "iterations", 0);
            lines << id.toUpper() + ' ' + Trimmed(lm::ReadJSONString(key, "data")) + ' ' +
                         Trimmed(lm::ReadJSONString(key, "validation")) + ' ' +
                         QByteArray::number(rounds > 0 ? rounds : 1000);
        }
    std::sort(lines.begin(), lines.end());
    for (const QByteArray& line : lines)
        facts += '\n' + line;
    return facts;
}

// Converts the property list in a fresh vault folder; the JSON keys file written, or empty.
QByteArray Convert(QByteArrayView plist, bool& converted)
{
    const QString vault = lm::FuzzScratchFolder() + QStringLiteral("/Fuzz.tervakeychain");
    QDir().mkpath(vault + kData);
    LM_FUZZ_CHECK(lm::WriteFuzzFile(vault + kData + QStringLiteral("lockmere.keys"), plist));
    converted = lm::TKeychainFormat3::ConvertKeysPlist(vault);
    const QStringList left = QDir(vault + kData).entryList(QDir::Files | QDir::Hidden | QDir::System);
    LM_FUZZ_CHECK(left.size() == (converted ? 2 : 1));
    return converted ? ReadAll(vault + lm::VaultKeysFilePath(0)) : QByteArray();
}

QByteArray PlistTemplate()
{
    static const QByteArray text =
        ReadAll(lm::TKeychainFormat3::TemplateFolder() + kData + QStringLiteral("lockmere.keys"));
    LM_FUZZ_CHECK(!text.isEmpty());
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text = lm::FuzzBytes(data, size);
    bool converted = false;
    const QByteArray keys = Convert(text, converted);
    if (converted) {
        const QByteArray facts = KeyFacts(keys);
        LM_FUZZ_CHECK(!facts.isEmpty() && !facts.startsWith('\n') && !facts.contains("\n\n"));
    }

    lm::TKeychainFormat3::IsValidKeysText(text);
    const QByteArray plist = lm::TKeychainFormat3::FillPlistFromKeysText(text, PlistTemplate());
    if (plist.isEmpty())
        return 0;
    const QByteArray back = Convert(plist, converted);
    LM_FUZZ_CHECK(converted);
    // Keys are base64 and identifiers ASCII: other bytes are taken as their characters, not kept.
    // The keys text ends at its first NUL, as the converter reads it.
    const qsizetype nul = text.indexOf('\0');
    const QByteArray facts = KeyFacts(nul < 0 ? text : text.first(nul));
    if (std::all_of(facts.begin(), facts.end(), [](char c) { return c > 0 && c < 0x7f; }))
        LM_FUZZ_CHECK(KeyFacts(back) == facts);
    return 0;
}
