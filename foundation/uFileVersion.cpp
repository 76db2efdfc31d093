/*
 * Keeps this build's version inside the binary as an ELF note and reads the same kind of note back
 * from a file on disk. A file query maps the file, walks its section table and searches the note
 * sections until one holds a matching note. Offsets and lengths found in the file are checked
 * against its size before the bytes there are used. Queries about the running code open no file:
 * they answer from the embedded note or the build's version constants.
 */
#include "foundation/uFileVersion.h"

#include "foundation/uVersionInfo.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <elf.h>

namespace lm {

namespace {

constexpr char NoteName[] = "Lockmere";
constexpr quint32 NoteType = 1;

// Laid out as an ELF note: three 32-bit header words, the name padded to a multiple of four, then
// the data. The name takes 9 bytes with its closing zero and is padded to 12, so the whole is 12 +
// 12 + 8 = 32 bytes. FindNoteIn relies on this layout.
struct TVersionNote
{
    quint32 NameSize;
    quint32 DescSize;
    quint32 Type;
    char Name[12];
    quint16 Version[4];
};

// clang's address sanitizer pads a global with a red zone even in a section of its own, which
// would make the note's section longer than the note and the note unreadable.
#if defined(__clang__)
#define LM_NOTE_UNPADDED [[clang::no_sanitize("address")]]
#else
#define LM_NOTE_UNPADDED
#endif

// Every program that can answer for its version carries it, so reading the file tells the
// truth about any of our programs, running or not.
[[gnu::used, gnu::section(".note.lockmere.version"), gnu::aligned(4)]] const TVersionNote VersionNote
    LM_NOTE_UNPADDED{sizeof NoteName,
                     8,
                     NoteType,
                     "Lockmere",
                     {LM_VERSION_MAJOR, LM_VERSION_MINOR, LM_VERSION_RELEASE, LM_VERSION_BUILD}};

// Copies rather than casts, since an offset from a file need not be aligned for T. Subtracting
// only after the offset is known to lie within the file keeps a huge offset from wrapping the sum.
template <typename T> bool ReadAt(const uchar* data, qint64 size, quint64 offset, T& out)
{
    if (offset > quint64(size) || sizeof(T) > quint64(size) - offset)
        return false;
    std::memcpy(&out, data + offset, sizeof(T));
    return true;
}

// Rounds up to a multiple of four: 9 gives 12, 8 stays 8. A 32-bit length is widened first, so it
// cannot wrap.
quint64 Align4(quint64 n)
{
    return (n + 3) & ~quint64(3);
}

// Looks through one note section for our note.
bool FindNoteIn(const uchar* data, qint64 size, quint64 offset, quint64 length, quint16 (&version)[4])
{
    if (offset > quint64(size) || length > quint64(size) - offset)
        return false;
    const quint64 end = offset + length;
    // The check of `next` below keeps `offset` at or before `end`, so this unsigned difference
    // cannot wrap.
    while (end - offset >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr note;
        std::memcpy(&note, data + offset, sizeof note);
        const quint64 nameAt = offset + sizeof note;
        const quint64 descAt = nameAt + Align4(note.n_namesz);
        const quint64 next = descAt + Align4(note.n_descsz);
        // The padded note must fit before its name or data is touched. Failing here gives up this
        // section only; the caller goes on to the next one.
        if (note.n_namesz > length || note.n_descsz > length || next > end)
            return false;
        if (note.n_type == NoteType && note.n_namesz == sizeof NoteName && note.n_descsz == sizeof version &&
            std::memcmp(data + nameAt, NoteName, sizeof NoteName) == 0) {
            std::memcpy(version, data + descAt, sizeof version);
            return true;
        }
        offset = next;
    }
    return false;
}

bool ReadVersionNote(const QString& fileName, quint16 (&version)[4])
{
    if (!QFileInfo(fileName).isFile())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // The mapping lasts no longer than `file`, so the version is copied out before returning.
    const uchar* data = size > 0 ? file.map(0, size) : nullptr;
    if (!data)
        return false;
    Elf64_Ehdr header;
    // The structures are copied just as they lie in the file, which works only for this class,
    // byte order and entry size.
    if (!ReadAt(data, size, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        return false;
    for (quint32 i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        if (!ReadAt(data, size, header.e_shoff + quint64(i) * sizeof section, section))
            return false;
        if (section.sh_type == SHT_NOTE &&
            FindNoteIn(data, size, section.sh_offset, section.sh_size, version))
            return true;
    }
    return false;
}

QString VersionText(quint16 major, quint16 minor, quint16 release, quint16 build)
{
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
}

} // namespace

bool GetFileVersion(const QString& fileName, quint16& major, quint16& minor, quint16& release, quint16& build)
{
    // Read into a local array first, so that a failure leaves the caller's numbers untouched.
    quint16 v[4];
    if (!ReadVersionNote(fileName, v))
        return false;
    major = v[0];
    minor = v[1];
    release = v[2];
    build = v[3];
    return true;
}

bool GetModuleVersion(quint16& major, quint16& minor, quint16& release, quint16& build)
{
    major = VersionNote.Version[0];
    minor = VersionNote.Version[1];
    release = VersionNote.Version[2];
    build = VersionNote.Version[3];
    return true;
}

QString GetFileVersionText(const QString& fileName)
{
    quint16 major = 0, minor = 0, release = 0, build = 0;
    GetFileVersion(fileName, major, minor, release, build);
    return VersionText(major, minor, release, build);
}

QString GetModuleVersionText()
{
    return GetProgramVersion();
}

QString GetFileVersionString(const QString& fileName, const QString& valueName)
{
    // Letter case counts: "fileversion" gets an empty answer.
    if (valueName != u"FileVersion" && valueName != u"ProductVersion")
        return {};
    quint16 major, minor, release, build;
    if (!GetFileVersion(fileName, major, minor, release, build))
        return {};
    return VersionText(major, minor, release, build);
}

int GetProgramBuildNumber()
{
    return LM_VERSION_BUILD;
}

QString GetProgramVersionShort()
{
    return QStringLiteral("%1.%2.%3").arg(LM_VERSION_MAJOR).arg(LM_VERSION_MINOR).arg(LM_VERSION_RELEASE);
}

QString GetProgramVersion()
{
    return VersionText(LM_VERSION_MAJOR, LM_VERSION_MINOR, LM_VERSION_RELEASE, LM_VERSION_BUILD);
}

} // namespace lm
