// What the login program is given: the monitor and the language as arguments, and on standard
// input, never on the command line, the caller's token, the sealed session secret and the
// sealed label, one per line.
#pragma once

#include "foundation/uSecureString.h"
#include "platform/components/Crypt2.h"

#include <QString>
#include <QStringList>

namespace lm {

// More input than three sealed lines can need is garbage.
constexpr qsizetype kMaxLoginInput = 16 * 1024;

struct TLoginCommandLine
{
    // A screen number from 1; 0 keeps the primary screen.
    int Monitor = 0;
    QString Language = QStringLiteral("en");
    QString Token;
    QString SealedSecret;
    QString SealedLabel;
};

// The arguments after the program's own name: monitor, then language.
void ParseLoginArguments(const QStringList& arguments, TLoginCommandLine& line);
// Exactly three non-empty lines of base64 text, each ended by a line feed, then end of file;
// false for anything else.
bool ParseLoginInput(QByteArrayView input, TLoginCommandLine& line);
// Reads standard input to its end (at most kMaxLoginInput bytes) and parses it.
bool ReadLoginInput(int fd, TLoginCommandLine& line);

// The caller's token, checked once: a token of another build, machine, user or window, or one
// already shown, fails.
bool CheckLoginCaller(Crypt2& crypt, const TLoginCommandLine& line);
// The answer key R from the sealed session secret; nullptr when it does not unseal.
ISecureStringW OpenAnswerKey(Crypt2& crypt, const TLoginCommandLine& line);
// The label for the heading; empty when it does not unseal or is the product's own name.
QString OpenLabel(Crypt2& crypt, const TLoginCommandLine& line);

} // namespace lm
