/*
 * Turns the login program's arguments and standard input into a TLoginCommandLine and opens the
 * sealed parts. RunLogin parses the arguments, reads the input, has the token checked, and only
 * then unseals the answer key and the label with the machine key. Bad arguments fall back to
 * defaults, whereas malformed input is refused as a whole.
 */
#include "helpers/login/uLoginCommandLine.h"

#include "foundation/uSecret.h"

#include <QByteArray>

#include <cerrno>
#include <unistd.h>

namespace lm {

namespace {

// Checks the alphabet only; length and the place of "=" are not looked at.
bool IsBase64Line(QByteArrayView line)
{
    if (line.isEmpty())
        return false;
    for (const char c : line)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/' || c == '='))
            return false;
    return true;
}

} // namespace

// A missing argument reads as an empty string, so the monitor becomes 0 and the language "en".
// "-1" also gives 0; "de-AT" is kept, while "../x" becomes "en".
void ParseLoginArguments(const QStringList& arguments, TLoginCommandLine& line)
{
    bool ok = false;
    const int monitor = arguments.value(0).toInt(&ok);
    line.Monitor = ok && monitor > 0 ? monitor : 0;
    const QString language = arguments.value(1);
    bool plain = !language.isEmpty() && language.size() <= 16;
    for (const QChar c : language)
        plain = plain && (c.isLetterOrNumber() || c == u'-' || c == u'_') && c.unicode() < 128;
    line.Language = plain ? language : QStringLiteral("en");
}

bool ParseLoginInput(QByteArrayView input, TLoginCommandLine& line)
{
    if (input.isEmpty() || input.back() != '\n')
        return false;
    QList<QByteArrayView> parts;
    // Only the final line feed is dropped, so "a\nb\n\n" still splits into "a", "b" and an empty
    // third part, which IsBase64Line refuses.
    QByteArrayView rest = input.chopped(1);
    for (qsizetype at; (at = rest.indexOf('\n')) >= 0; rest = rest.sliced(at + 1))
        parts << rest.first(at);
    parts << rest;
    if (parts.size() != 3)
        return false;
    for (const QByteArrayView part : parts)
        if (!IsBase64Line(part))
            return false;
    line.Token = QString::fromLatin1(parts[0]);
    line.SealedSecret = QString::fromLatin1(parts[1]);
    line.SealedLabel = QString::fromLatin1(parts[2]);
    return true;
}

bool ReadLoginInput(int fd, TLoginCommandLine& line)
{
    QByteArray input;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        input.append(buffer, n);
        if (input.size() > kMaxLoginInput)
            return false;
    }
    const bool ok = ParseLoginInput(input, line);
    // Wiped after a failed parse too; the fields of line hold their own converted copies.
    SecureZero(input.data(), size_t(input.size()));
    return ok;
}

bool CheckLoginCaller(Crypt2& crypt, const TLoginCommandLine& line)
{
    return !line.Token.isEmpty() && CheckMachineTimeToken(crypt, line.Token);
}

ISecureStringW OpenAnswerKey(Crypt2& crypt, const TLoginCommandLine& line)
{
    const ISecureStringW machineKey = BuildMachineKey(kMachineKeyAll);
    if (!machineKey)
        return nullptr;
    const ISecureStringW secret = DecryptSecretWithCrypt(crypt, line.SealedSecret, machineKey->View(), 4);
    if (IsSecureStringEmpty(secret))
        return nullptr;
    return MakeTimeKey(crypt, secret->View());
}

QString OpenLabel(Crypt2& crypt, const TLoginCommandLine& line)
{
    const ISecureStringW machineKey = BuildMachineKey(kMachineKeyAll);
    if (!machineKey)
        return {};
    const ISecureStringW label = DecryptSecretWithCrypt(crypt, line.SealedLabel, machineKey->View(), 1);
    if (IsSecureStringEmpty(label) || label->View() == u"Lockmere")
        return {};
    return label->Text();
}

} // namespace lm
