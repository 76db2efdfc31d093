/*
 * Holds the decisions and wording for a list of attachments, free of any window. Part of it
 * prepares what is shown: sorted entries, the message when some files were not added, the delete
 * question and an accessible name. The rest judges contents: AttachmentRunsCode tries the
 * extension, then leading bytes, then MIME types, while AttachmentIsText decides whether the bytes
 * can be read as text. Contents are passed as views, and the one decoded copy made here is
 * overwritten before it is released.
 */
#include "ui/uAttachmentRules.h"

#include "foundation/uTranslate.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace lm {

namespace {

// Fills the "%d" marks from left to right: "%d of %d" with {3, 5} becomes "3 of 5". Searching from
// the start again works because inserted digits never form a new mark. Surplus numbers are
// dropped, and surplus marks stay in the text.
QString ReplaceNumbers(QString text, std::initializer_list<qint64> numbers)
{
    for (const qint64 n : numbers) {
        const qsizetype at = text.indexOf(u"%d");
        if (at < 0)
            break;
        text.replace(at, 2, QString::number(n));
    }
    return text;
}

// Extensions of files that desktops run or install rather than show.
constexpr const char16_t* kCodeExtensions[] = {
    u"desktop", u"sh",  u"bash", u"zsh",        u"csh",         u"ksh",    u"fish",    u"command", u"run",
    u"bin",     u"out", u"elf",  u"so",         u"appimage",    u"py",     u"pyc",     u"pyw",     u"pl",
    u"rb",      u"php", u"lua",  u"tcl",        u"js",          u"mjs",    u"jse",     u"jar",     u"jnlp",
    u"exe",     u"com", u"bat",  u"cmd",        u"msi",         u"ps1",    u"psm1",    u"vbs",     u"vbe",
    u"wsf",     u"wsh", u"hta",  u"scr",        u"pif",         u"lnk",    u"cpl",     u"reg",     u"deb",
    u"rpm",     u"apk", u"snap", u"flatpakref", u"application", u"kdelnk", u"service", u"x86_64",
};

// Types whose handlers run what they open, with the types derived from them.
constexpr const char* kCodeFamilies[] = {
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-sharedlib",
    "application/x-ms-dos-executable",
    "text/x-python",
    "application/x-perl",
    "application/x-ruby",
};
// Types matched by their own name only: JSON, for one, derives from JavaScript and that from
// executables.
constexpr const char* kCodeTypes[] = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-msdownload",
    "application/x-python",
    "application/x-java-archive",
    "application/x-msi",
    "application/x-deb",
    "application/x-rpm",
    "application/vnd.appimage",
    "application/javascript",
    "text/javascript",
    "application/ecmascript",
};

// The first list matches a type and what inherits from it, the second a type's own name or an
// alias. Adding a broad base type to the first list would also catch its harmless descendants.
bool IsCodeType(const QMimeType& type)
{
    for (const char* family : kCodeFamilies)
        if (type.inherits(QLatin1String(family)))
            return true;
    for (const char* code : kCodeTypes)
        if (type.name() == QLatin1String(code) || type.aliases().contains(QLatin1String(code)))
            return true;
    return false;
}

// The first line that is neither blank nor a "#" comment decides. For "# note\n\n[Desktop Entry]"
// two lines are skipped and the third gives true, while "x=1\n[Desktop Entry]" stops at its first
// line with false. A header beyond the first 4096 bytes is not seen.
bool StartsWithDesktopEntry(QByteArrayView contents)
{
    // Comments and blank lines may come before the group header. Read in place: no copy of
    // the decrypted contents is left behind.
    QByteArrayView rest = contents.first(std::min<qsizetype>(contents.size(), 4096));
    while (!rest.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = (end < 0 ? rest : rest.first(end)).trimmed();
        // Without a newline the rest becomes empty, which ends the loop after the last line.
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        return line.startsWith("[Desktop Entry]") || line.startsWith("[KDE Desktop Entry]");
    }
    return false;
}

} // namespace

// Each entry keeps its index in the unsorted list, so a chosen row can be traced back to its
// attachment. The names "b.txt", "A.txt", "a.txt" give the indices 1, 2, 0: names equal but for
// case keep their original order.
std::vector<TAttachmentEntry> SortedAttachmentEntries(const TLmAttachments& attachments)
{
    std::vector<TAttachmentEntry> entries;
    for (size_t i = 0; i < attachments.size(); ++i)
        entries.push_back({int(i), attachments[i].FileName});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TAttachmentEntry& a, const TAttachmentEntry& b) {
                         return a.FileName.compare(b.FileName, Qt::CaseInsensitive) < 0;
                     });
    return entries;
}

// Gives a default message when nothing fell short. A single file gets its likely reasons, with the
// limit in bytes rounded to whole KB: 1536 shows as 2. Several files get two counts: 5 given and 3
// added reads 3 encrypted, 2 not.
TShortfallMessage AttachmentShortfallMessage(int given, int added, qint64 limit)
{
    if (added >= given)
        return {};
    if (given == 1) {
        return {Translate("Your attachment could not be encrypted.") + QStringLiteral("\n\n") +
                    ReplaceNumbers(Translate("It is probably empty (0 KB) or too large (larger than %d KB)."),
                                   {qint64(std::llround(double(limit) / 1024.0))}),
                true};
    }
    return {ReplaceNumbers(Translate("We have encrypted %d attachments."), {added}) + QStringLiteral("\n\n") +
                ReplaceNumbers(Translate("%d attachments could not be encrypted."), {given - added}),
            false};
}

QString DeleteAttachmentQuestion(const QString& fileName)
{
    // The second paragraph starts with the quoted name, and its translated part continues that
    // sentence, so a translation must read on after the name.
    return TranslateFormat("Are you sure you want to delete \"%s\"?", {fileName}) + QStringLiteral("\n\n") +
           u'"' + fileName + QStringLiteral("\" ") +
           Translate("will be permanently destroyed. You cannot undo this action.");
}

QString AttachmentsAccessibleName(int count, bool selected)
{
    // Tested first, so an empty list invites a drop whatever `selected` says.
    if (count == 0)
        return Translate("drop an attachment here");
    return selected ? Translate("Attachment") : Translate("Attachments");
}

bool AttachmentRunsCode(const QString& fileName, QByteArrayView contents)
{
    // The part after the last dot: "photo.jpg.exe" gives "exe", compared without regard to case.
    const QString suffix = QFileInfo(fileName).suffix();
    for (const char16_t* extension : kCodeExtensions)
        if (suffix.compare(QStringView(extension), Qt::CaseInsensitive) == 0)
            return true;
    // Leading bytes count whatever the name says, so a script called "notes.txt" is still caught.
    // The ELF literal is split because "E" is a hex digit and would otherwise be read as part of
    // the \x7f escape.
    if (contents.startsWith("#!") ||
        contents.startsWith("\x7f"
                            "ELF") ||
        contents.startsWith("MZ") || StartsWithDesktopEntry(contents))
        return true;
    const QMimeDatabase types;
    // A view on the caller's bytes, not a copy.
    const QByteArray head =
        QByteArray::fromRawData(contents.data(), std::min<qsizetype>(contents.size(), 65536));
    // Two lookups, because a file name can settle the first one against what the contents show;
    // the second sees the bytes alone.
    for (const QMimeType& type :
         {types.mimeTypeForFileNameAndData(fileName, head), types.mimeTypeForData(head)})
        if (IsCodeType(type))
            return true;
    return false;
}

// True for empty contents, which hold neither a zero byte nor a decoding error.
bool AttachmentIsText(QByteArrayView contents)
{
    // Comes before the zero-byte test, since UTF-16 text is full of zero bytes. With a byte order
    // mark only the length is checked: UTF-16 units take two bytes, so an odd size is refused.
    if (contents.startsWith("\xff\xfe") || contents.startsWith("\xfe\xff"))
        return contents.size() % 2 == 0;
    if (contents.contains('\0'))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString decoded = decoder.decode(contents);
    // The verdict is taken before the wipe below, which would otherwise leave only zero characters
    // to judge. Control characters other than line feed, carriage return, tab and form feed make
    // it binary.
    const bool text = !decoder.hasError() && std::none_of(decoded.begin(), decoded.end(), [](QChar c) {
        return c.unicode() < 0x20 && c != u'\n' && c != u'\r' && c != u'\t' && c != u'\f';
    });
    // The decoded copy is the attachment's plain text: wiped before it is released.
    decoded.fill(u'\0');
    return text;
}

} // namespace lm
