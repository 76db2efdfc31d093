// Small helpers shared by the tests of every room.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lm::test {

// Path of a file under tests/fixtures/.
QString FixturePath(const QString& name);

// Path of a script under tests/scripts/.
QString ScriptPath(const QString& name);

// Runs Debian's python3 with the given arguments, feeding `input` on stdin.
// Returns the exit code; stdout and stderr go to the out parameters when given.
int RunPython(const QStringList& args, const QByteArray& input = {},
              QByteArray* out = nullptr, QByteArray* err = nullptr, int timeoutMs = 120000);

} // namespace lm::test
