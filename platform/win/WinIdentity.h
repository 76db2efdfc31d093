// Who and where the program runs: the machine's identifier and the user's security identifier,
// in the text forms the per-machine secret is built from.
#pragma once

#include <QString>

#include <span>

namespace lm {

// The machine id from /etc/machine-id, else from the D-Bus copy in /var/lib/dbus/machine-id:
// 32 lower-case hexadecimal digits; empty when neither file holds one.
QString GetMachineGuid();
// The machine id held in one file, or empty.
QString ReadMachineIdFile(const QString& path);

// The textual form of a security identifier: "S-1-", the identifier authority (decimal when
// its two high bytes are 0, else "0x" and twelve lower-case hex digits), then "-" and each
// sub-authority in decimal.
QString SidToText(quint64 authority, std::span<const quint32> subAuthorities);

// The identifier of the user the process acts for: the Unix-user form "S-1-22-1-<uid>" of the
// effective uid.
QString GetCurrentUserSid();

} // namespace lm
