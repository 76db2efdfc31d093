/*
 * Imports a registry text in two passes. Parse turns the whole text into a list of values and
 * gives nothing when a single line is malformed; ImportRegistryText then stores the list in text
 * order through TRegistry. A stored string that IsRunValue recognises is also written out as a
 * desktop entry, so that the desktop starts the program at login. Storing stops at the first
 * failure, and the values stored before it stay in the registry.
 */
#include "platform/win/WinRegEdit.h"

#include "platform/win/WinRegistry.h"
#include "platform/win/WinRuntimeDir.h"
#include "platform/win/WinShell.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <optional>
#include <vector>

namespace lm {

namespace {

constexpr HKEY kHkeyUsers = 0x80000003;
constexpr QStringView kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

enum class TKind { String, DWord, Binary };

// One parsed value. Kind tells which of Text, Number and Bytes holds the data; the other two keep
// their defaults.
struct TImportValue
{
    HKEY Root = 0;
    QString Key;
    // Empty for the key's default value, which the text writes as @ in place of a quoted name.
    QString Name;
    TKind Kind = TKind::String;
    QString Text;
    quint32 Number = 0;
    QByteArray Bytes;
};

// Parse calls this after cutting the CR off the line's end, so a tab or a CR inside a line still
// counts and refuses the whole text.
bool HasControlCharacter(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// Names match in exact case. HKEY_CLASSES_ROOT and HKEY_USERS are recognised here, but
// RegistryHivePath has no store for them, so their values parse and then fail in Store.
std::optional<HKEY> HiveNamed(QStringView name)
{
    if (name == u"HKEY_CURRENT_USER")
        return HKEY_CURRENT_USER;
    if (name == u"HKEY_LOCAL_MACHINE")
        return HKEY_LOCAL_MACHINE;
    if (name == u"HKEY_CLASSES_ROOT")
        return HKEY_CLASSES_ROOT;
    if (name == u"HKEY_USERS")
        return kHkeyUsers;
    return std::nullopt;
}

// A quoted text from `at` (on its opening quote) to its closing quote, which `at` is left
// after. Only \\ and \" are escapes.
std::optional<QString> ReadQuoted(QStringView line, qsizetype& at)
{
    if (at >= line.size() || line[at] != u'"')
        return std::nullopt;
    QString text;
    for (++at; at < line.size(); ++at) {
        const QChar c = line[at];
        if (c == u'"') {
            ++at;
            return text;
        }
        if (c == u'\\') {
            // The escape is judged by the character after the backslash, so "C:\\a" reads as C:\a,
            // while "C:\a" or a backslash that ends the line is refused.
            if (++at >= line.size() || (line[at] != u'\\' && line[at] != u'"'))
                return std::nullopt;
            text += line[at];
            continue;
        }
        text += c;
    }
    // The line ended before the closing quote; a quoted text cannot run on into the next line.
    return std::nullopt;
}

// An empty list is valid and gives no bytes. Otherwise a part must be exactly two characters long:
// 0a,ff gives the bytes 10 and 255, while a,ff or a trailing comma is refused.
std::optional<QByteArray> ReadHexBytes(QStringView list)
{
    QByteArray bytes;
    if (list.isEmpty())
        return bytes;
    for (const QStringView part : list.split(u',')) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        if (part.size() != 2 || !ok)
            return std::nullopt;
        bytes.append(char(value));
    }
    return bytes;
}

// The data after "=".
bool ReadData(QStringView data, TImportValue& value)
{
    if (data.startsWith(u'"')) {
        qsizetype at = 0;
        const auto text = ReadQuoted(data, at);
        // The closing quote must be the last character of the line, so trailing spaces or a
        // comment after it are refused.
        if (!text || at != data.size())
            return false;
        value.Kind = TKind::String;
        value.Text = *text;
        return true;
    }
    if (data.startsWith(u"dword:")) {
        const QStringView digits = data.mid(6);
        bool ok = false;
        value.Number = digits.toUInt(&ok, 16);
        value.Kind = TKind::DWord;
        // Exactly eight digits are required: 0000000a gives 10, a bare a is refused.
        return ok && digits.size() == 8;
    }
    if (data.startsWith(u"hex(1):")) {
        const auto bytes = ReadHexBytes(data.mid(7));
        if (!bytes || bytes->size() % 2 != 0)
            return false;
        value.Kind = TKind::String;
        // The bytes are UTF-16 code units in the machine's own byte order, two to a unit: on a
        // little-endian machine 41,00,42,00,00,00 gives "AB" once the closing zero is cut.
        value.Text =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes->constData()), bytes->size() / 2);
        // The text ends at its closing zero, when it has one.
        if (const qsizetype zero = value.Text.indexOf(QChar(0)); zero >= 0)
            value.Text.truncate(zero);
        return true;
    }
    if (data.startsWith(u"hex:")) {
        const auto bytes = ReadHexBytes(data.mid(4));
        if (!bytes)
            return false;
        value.Kind = TKind::Binary;
        value.Bytes = *bytes;
        return true;
    }
    return false;
}

// Every value of the text, or nothing when any line is not what an import text holds.
std::optional<std::vector<TImportValue>> Parse(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    QList<QStringView> lines = QStringView(text).split(u'\n');
    if (lines.isEmpty())
        return std::nullopt;
    std::vector<TImportValue> values;
    std::optional<HKEY> root;
    QString key;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringView line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (HasControlCharacter(line))
            return std::nullopt;
        // The header is checked before blank lines and comments are skipped, so neither may come
        // before it. An empty text fails here too, since it splits into one empty line.
        if (i == 0) {
            if (line != QLatin1StringView(kRegEditHeader))
                return std::nullopt;
            continue;
        }
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            // The form [-key], which asks for a deletion, is refused rather than skipped.
            if (!line.endsWith(u']') || line.size() < 3 || line[1] == u'-')
                return std::nullopt;
            const QStringView inner = line.sliced(1, line.size() - 2);
            const qsizetype slash = inner.indexOf(u'\\');
            // [HKEY_CURRENT_USER\Software\Acme] gives that hive and the key Software\Acme. A hive
            // without a key below it is refused, and so is an empty part, as a doubled or trailing
            // backslash leaves.
            root = slash > 0 ? HiveNamed(inner.first(slash)) : std::nullopt;
            key = slash > 0 ? inner.sliced(slash + 1).toString() : QString();
            if (!root || key.isEmpty() || key.split(u'\\').contains(QString()))
                return std::nullopt;
            continue;
        }
        if (!root)
            return std::nullopt;
        TImportValue value;
        value.Root = *root;
        value.Key = key;
        qsizetype at = 0;
        if (line.startsWith(u'@')) {
            at = 1;
        } else if (const auto name = ReadQuoted(line, at)) {
            value.Name = *name;
        } else {
            return std::nullopt;
        }
        // Both forms of the name leave `at` just behind it, so "=" must follow at once, with no
        // space on either side.
        if (at >= line.size() || line[at] != u'=' || !ReadData(line.sliced(at + 1), value))
            return std::nullopt;
        values.push_back(std::move(value));
    }
    return values;
}

bool Store(const TImportValue& value)
{
    try {
        TRegistry registry(value.Root);
        // The leading backslash makes TRegistry take the key from the root of the hive. Missing
        // keys on the way are created.
        if (!registry.OpenKey(QLatin1Char('\\') + value.Key, true))
            return false;
        switch (value.Kind) {
        case TKind::String:
            registry.WriteString(value.Name, value.Text);
            break;
        case TKind::DWord:
            // The cast keeps the 32 bits: ffffffff becomes -1 and is stored as the same four
            // bytes.
            registry.WriteInteger(value.Name, qint32(value.Number));
            break;
        case TKind::Binary:
            registry.WriteBinaryData(value.Name, value.Bytes);
            break;
        }
        return true;
    } catch (const ERegistryException&) {
        return false;
    }
}

// One argument of an Exec line: quoted, with the characters that stay special inside quotes
// escaped, and "%" doubled so that it is no field code.
QString QuotedExecArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    return quoted + u'"';
}

// A value of the entry file: its own escapes on top.
QString EntryString(const QString& text)
{
    // For Exec this runs after QuotedExecArgument, whose own backslashes must survive the reading
    // of the file. One backslash in a path becomes two there and four here.
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    return escaped;
}

// The key must be the Run key itself, in whatever case; keys below it do not count. A value with a
// blank name or an empty text is stored in the registry but gets no entry.
bool IsRunValue(const TImportValue& value)
{
    return (value.Root == HKEY_LOCAL_MACHINE || value.Root == HKEY_CURRENT_USER) &&
           value.Key.compare(kRunKey, Qt::CaseInsensitive) == 0 && value.Kind == TKind::String &&
           !value.Name.trimmed().isEmpty() && !value.Text.isEmpty();
}

bool WriteAutostartEntry(const QString& name, const QString& program)
{
    QString folder;
    if (SHGetFolderPath(CSIDL_STARTUP | CSIDL_FLAG_CREATE, folder) != S_OK)
        return false;
    // Passing both texts to one arg call fills the markers in a single pass, so a %2 inside the
    // name is not taken for a marker.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(EntryString(name), EntryString(QuotedExecArgument(program)));
    // QSaveFile writes to a temporary file that commit puts in place, so a failed write leaves an
    // earlier entry as it was.
    QSaveFile file(AutostartEntryPath(name));
    return file.open(QIODevice::WriteOnly) && file.write(entry.toUtf8()) >= 0 && file.commit();
}

} // namespace

bool ImportRegistryFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && ImportRegistryText(file.readAll());
}

bool ImportRegistryText(QByteArrayView text)
{
    const auto values = Parse(text);
    if (!values)
        return false;
    for (const TImportValue& value : *values) {
        if (!Store(value))
            return false;
        if (IsRunValue(value) && !WriteAutostartEntry(value.Name, value.Text))
            return false;
    }
    return true;
}

// The hive is not part of the path: the same name under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER
// shares one file, and the later import replaces the earlier.
QString AutostartEntryPath(const QString& name)
{
    QString folder;
    SHGetFolderPath(CSIDL_STARTUP, folder);
    return folder + QLatin1Char('/') + EscapedFileName(name) + QStringLiteral(".desktop");
}

} // namespace lm
