/*
 * Reads the machine's id from a file, checking its length and digits, and builds the user's
 * identifier text from the process's effective uid.
 */
#include "platform/win/WinIdentity.h"

#include <QFile>

#include <unistd.h>

namespace lm {

namespace {

constexpr qint64 kMachineIdLength = 32;
constexpr quint64 kUnixUserAuthority = 22;
constexpr quint32 kUnixUserKind = 1;

bool IsLowerHex(QByteArrayView text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

QString ReadMachineIdFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One id and a line break; anything longer is not a machine id.
    const QByteArray id = file.read(kMachineIdLength + 2).trimmed();
    // Reading two bytes past the 32 digits lets 33 digits show as too long instead of passing as a
    // cut-off id.
    if (id.size() != kMachineIdLength || !IsLowerHex(id))
        return {};
    return QString::fromLatin1(id);
}

QString GetMachineGuid()
{
    QString id = ReadMachineIdFile(QStringLiteral("/etc/machine-id"));
    if (id.isEmpty())
        id = ReadMachineIdFile(QStringLiteral("/var/lib/dbus/machine-id"));
    return id;
}

QString SidToText(quint64 authority, std::span<const quint32> subAuthorities)
{
    // An authority that fits 32 bits prints in decimal, 22 as "22"; 0x100000000 prints as
    // "0x000100000000", cut to 48 bits.
    QString text = QStringLiteral("S-1-");
    if ((authority >> 32) == 0)
        text += QString::number(authority);
    else
        text += QStringLiteral("0x%1").arg(authority & 0xFFFFFFFFFFFFull, 12, 16, QLatin1Char('0'));
    for (quint32 sub : subAuthorities)
        text += QLatin1Char('-') + QString::number(sub);
    return text;
}

QString GetCurrentUserSid()
{
    // For the effective uid 1000 the text is "S-1-22-1-1000".
    const quint32 subs[] = {kUnixUserKind, quint32(geteuid())};
    return SidToText(kUnixUserAuthority, subs);
}

} // namespace lm
