/*
 * Turns the program's arguments into a TLmCommandLine and sorts an argument into one of the ak
 * kinds. CaptureCommandLine copies argv and blanks the links in it, SetProgramCommandLine stores
 * the result in one shared object, and GetCommandLineKind classifies the stored first argument on
 * request. The capture uses the text rules alone; the vault rule, which reads a setting, waits
 * until a kind is asked for.
 */
#include "shell/uCommandLine.h"

#include "foundation/uConstants.h"
#include "foundation/uFileProcs.h"
#include "foundation/uRandom.h"
#include "foundation/uSettings.h"
#include "vault/uVaultFolder.h"

#include <cstring>

namespace lm {

namespace {

constexpr QStringView kSearchPrefix = u"lockmere://search/";
constexpr QStringView kHelpPrefix = u"lockmere-help://";

QStringView WithoutTrailingSeparators(QStringView path)
{
    // The size check keeps a lone "/" whole, while "/data/vault//" becomes "/data/vault".
    while (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\')))
        path.chop(1);
    return path;
}

bool IsOtherVaultFolder(QStringView text)
{
    const QString path = text.toString();
    return IsLocalOrUNCPath(path) && CheckVaultFolder(path, false) == vcsUsable &&
           !IsSameVaultPath(path, ReadSettingString(siLocation));
}

TLmCommandLine& Captured()
{
    static TLmCommandLine commandLine;
    return commandLine;
}

} // namespace

quint8 ClassifyArgumentText(QStringView text)
{
    if (text.isEmpty())
        return akNone;
    if (text.contains(u"://")) {
        if (text.startsWith(kSearchPrefix, Qt::CaseInsensitive))
            return akSearch;
        if (text.startsWith(kHelpPrefix, Qt::CaseInsensitive))
            return akHelp;
        return akLinks;
    }
    if (IsShareLink(text))
        return akLinks;
    if (IsUUID(text))
        return akItem;
    return akNone;
}

quint8 ClassifyArgument(QStringView text)
{
    return IsOtherVaultFolder(text) ? akVault : ClassifyArgumentText(text);
}

bool IsSameVaultPath(QStringView a, QStringView b)
{
    return WithoutTrailingSeparators(a) == WithoutTrailingSeparators(b);
}

TLmCommandLine::TLmCommandLine(const QStringList& arguments)
{
    for (int i = 0; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        Take(i, argument);
    }
}

void TLmCommandLine::Take(int index, QString& argument)
{
    if (argument.compare(u"-restart", Qt::CaseInsensitive) == 0)
        m_restart = true;
    else if (argument.compare(u"-no-update", Qt::CaseInsensitive) == 0)
        m_noUpdate = true;
    // Only the first argument is kept, even when it is a switch; a later one leaves at most its
    // flag behind.
    if (index == 0)
        m_first = NewSecureStringW(argument);
    else
        SecureZero(argument.data(), size_t(argument.size()) * sizeof(QChar));
}

quint8 TLmCommandLine::Kind() const
{
    return HasArgument() ? ClassifyArgument(m_first->View()) : akNone;
}

TLmCommandLine CaptureCommandLine(int argc, char** argv)
{
    TLmCommandLine commandLine;
    for (int i = 1; i < argc; ++i) {
        // Length and text are taken before the zeroing, after which argv[i] reads as an empty
        // string.
        const size_t length = std::strlen(argv[i]);
        QString argument = QString::fromLocal8Bit(argv[i], qsizetype(length));
        if (ClassifyArgumentText(argument) == akLinks)
            SecureZero(argv[i], length);
        commandLine.Take(i - 1, argument);
    }
    return commandLine;
}

const TLmCommandLine& ProgramCommandLine()
{
    return Captured();
}

void SetProgramCommandLine(TLmCommandLine commandLine)
{
    Captured() = std::move(commandLine);
}

quint8 GetCommandLineKind()
{
    return ProgramCommandLine().Kind();
}

} // namespace lm
