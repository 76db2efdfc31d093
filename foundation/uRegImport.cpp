/*
 * Composes registry editor text line by line and hands it to the registry import as a short-lived
 * file. AddString checks and escapes a value before it appends any line, so a refused value leaves
 * the text unchanged. Import writes whatever has been added so far and keeps the lines, so a later
 * call imports them again.
 */
#include "foundation/uRegImport.h"

#include "foundation/VqFile.h"
#include "platform/win/WinRegEdit.h"
#include "platform/win/WinRuntimeDir.h"

#include <QFile>
#include <QUuid>

namespace lm {

namespace {

constexpr HKEY kHkeyUsers = 0x80000003;

QString HiveName(HKEY root)
{
    switch (root) {
    case HKEY_CLASSES_ROOT:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    case HKEY_LOCAL_MACHINE:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    case kHkeyUsers:
        return QStringLiteral("HKEY_USERS");
    default:
        // Every root without a case of its own is written as the current user's hive.
        return QStringLiteral("HKEY_CURRENT_USER");
    }
}

bool HasControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

QString Quoted(const QString& text)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        // Backslash and quote are the characters escaped here: C:\a"b becomes "C:\\a\"b".
        if (c == u'\\' || c == u'"')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

// The text as UTF-16 bytes with a closing zero: "hex(1):41,00,00,00".
QString HexString(const QString& text)
{
    QString hex = QStringLiteral("hex(1):");
    const auto addByte = [&hex](uint byte) {
        hex += QStringLiteral("%1,").arg(byte, 2, 16, QLatin1Char('0'));
    };
    for (const QChar c : text) {
        // Low byte first, as UTF-16LE asks: U+20AC gives ac,20.
        addByte(c.unicode() & 0xFF);
        addByte(c.unicode() >> 8);
    }
    addByte(0);
    addByte(0);
    // Each byte brought its own comma; the last one must go.
    hex.chop(1);
    return hex;
}

} // namespace

TRegImport::TRegImport(HKEY root) : m_root(root)
{
    m_lines << QString::fromLatin1(kRegEditHeader);
}

QByteArray TRegImport::Text() const
{
    QByteArray text;
    for (const QString& line : m_lines)
        text += line.toUtf8() + "\r\n";
    return text;
}

bool TRegImport::AddString(const QString& key, const QString& name, const QString& value)
{
    if (key.isEmpty() || HasControlCharacter(key) || HasControlCharacter(name))
        return false;
    const QString data = HasControlCharacter(value) ? HexString(value) : Quoted(value);
    const QString valueName = name.trimmed().isEmpty() ? QStringLiteral("@") : Quoted(name);
    // Each value gets its own blank line and key heading, even when the key repeats. Both
    // arguments are filled in one pass, so a key containing %2 stays as it is.
    m_lines << QString() << QStringLiteral("[%1\\%2]").arg(HiveName(m_root), key) << valueName + u'=' + data;
    return true;
}

bool TRegImport::Import()
{
    const QString folder = PrivateRuntimeFolder(QStringLiteral("import"));
    if (folder.isEmpty())
        return false;
    // A random name keeps imports running at the same time from overwriting each other's file.
    const QString file =
        JoinPath(folder, QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".reg"));
    if (!WriteFileReplacing(file, Text(), 0600))
        return false;
    const bool imported = ImportRegistryFile(file);
    // The file goes whether or not the import succeeded.
    QFile::remove(file);
    return imported;
}

} // namespace lm
