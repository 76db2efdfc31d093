#include "foundation/uContact.h"

#include "foundation/uSettings.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinShell.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <utility>

#include <vector>

namespace lm {

namespace {

constexpr QLatin1StringView kCmdScheme("cmd://");
constexpr QLatin1StringView kUserNamePlaceholder("{USERNAME}");
constexpr QLatin1StringView kPasswordPlaceholder("{PASSWORD}");

// Returned by reference so that the setter can replace it. It starts empty, and nothing here locks
// it against a change during a launch.
TCmdConfirmation& Confirmation()
{
    static TCmdConfirmation confirm;
    return confirm;
}

bool IsBlankChar(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The first token of a command link's text after the scheme, and where the rest begins.
struct TCmdSplit
{
    QString Program;
    qsizetype RestAt = 0;
};

TCmdSplit SplitCmd(const QString& text)
{
    qsizetype i = kCmdScheme.size();
    while (i < text.size() && IsBlankChar(text.at(i)))
        ++i;
    TCmdSplit split;
    if (i < text.size() && text.at(i) == QLatin1Char('"')) {
        const qsizetype close = text.indexOf(QLatin1Char('"'), i + 1);
        // Without a closing quote everything up to the end is the program and no arguments remain.
        const qsizetype end = close < 0 ? text.size() : close;
        split.Program = text.mid(i + 1, end - i - 1);
        split.RestAt = close < 0 ? text.size() : close + 1;
        return split;
    }
    qsizetype end = i;
    while (end < text.size() && !IsBlankChar(text.at(end)))
        ++end;
    split.Program = text.mid(i, end - i);
    split.RestAt = end;
    return split;
}

// The full path of an executable program: an absolute path (or one under "~/"), or a bare
// name found in PATH. Relative paths would depend on the current folder and are refused.
QString ResolveProgram(const QString& name)
{
    QString program = name.trimmed();
    if (program.startsWith(QLatin1String("~/")))
        program = QDir::homePath() + program.mid(1);
    if (program.isEmpty())
        return {};
    // A bare name is looked up in PATH; the result is empty when nothing executable is found.
    if (!program.contains(QLatin1Char('/')))
        return QStandardPaths::findExecutable(program);
    const QFileInfo info(program);
    // "bin/tool" has a slash but is not absolute, so it gives an empty path, as does a folder or a
    // file without execute permission.
    return info.isAbsolute() && info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

// The arguments of a command link with the login filled in; `password` tells whether the
// link asked for the password.
QStringList FillArguments(const QString& parameters, const TCmdLinkValues& values, bool& password)
{
    password = false;
    QStringList arguments;
    // The text is split before the values go in, so a user name with blanks or quotes stays inside
    // its one argument and cannot add others.
    for (QString argument : SplitCmdArguments(parameters)) {
        if (argument.contains(kPasswordPlaceholder, Qt::CaseInsensitive)) {
            password = true;
            // The password itself never enters the arguments; the placeholder only marks that it
            // is wanted. An argument that was nothing but the placeholder is dropped, while
            // "--pass={PASSWORD}" stays as "--pass=".
            argument.remove(kPasswordPlaceholder, Qt::CaseInsensitive);
            if (argument.isEmpty())
                continue;
        }
        // With no user name the placeholder stays as written.
        if (!values.UserName.isEmpty())
            argument.replace(kUserNamePlaceholder, values.UserName, Qt::CaseInsensitive);
        arguments.push_back(argument);
    }
    return arguments;
}

// "LOCKMERE_PASSWORD=<password>" in a buffer that is zeroed when it goes.
std::unique_ptr<TWipedBuffer<char>> PasswordEntry(const ISecureStringW& password)
{
    QByteArray utf8 = password->View().toUtf8();
    const QByteArrayView name(CmdPasswordVariable);
    // The two extra bytes hold the equals sign and the terminating zero.
    auto entry = std::make_unique<TWipedBuffer<char>>(name.size() + 1 + utf8.size() + 1);
    char* out = entry->data();
    out = std::copy(name.begin(), name.end(), out);
    *out++ = '=';
    out = std::copy(utf8.cbegin(), utf8.cend(), out);
    *out = '\0';
    // The temporary UTF-8 copy is cleared by hand, because QByteArray frees its memory without
    // wiping it.
    SecureZero(utf8.data(), size_t(utf8.size()));
    return entry;
}

bool RunCmdURL(const QString& url, const TCmdLinkValues& values)
{
    const TCmdSplit split = SplitCmd(url);
    bool wantsPassword = false;
    TCmdLaunch launch;
    launch.Program = ResolveProgram(split.Program);
    launch.Arguments = FillArguments(CmdParameters(url), values, wantsPassword);
    // True only when the link asks for a password and there is one, so the confirmation callback
    // sees whether the program will really receive it.
    launch.GetsPassword = wantsPassword && !IsSecureStringEmpty(values.Password);
    const TCmdConfirmation& confirm = Confirmation();
    // The callback gets the resolved path and the final arguments, the same values that are
    // launched below. An unresolved program is refused before it is asked.
    if (launch.Program.isEmpty() || !confirm || !confirm(launch))
        return false;
    if (!launch.GetsPassword)
        return CreateProcess(launch.Program, launch.Arguments).IsValid();
    // Built only after consent and held in a local, so the buffer outlives the call that reads it
    // and is wiped on return.
    const auto entry = PasswordEntry(values.Password);
    return CreateProcess(launch.Program, launch.Arguments, {}, {entry->data()}).IsValid();
}

bool HasScheme(const QString& url, QLatin1StringView scheme)
{
    return url.startsWith(scheme, Qt::CaseInsensitive);
}

// The scheme of "scheme:...": a letter, then letters, digits, "+", "-" or "."; empty when
// the text has none.
QString SchemeOf(const QString& url)
{
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon < 1)
        return {};
    for (qsizetype i = 0; i < colon; ++i) {
        const char16_t c = url.at(i).unicode();
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // Digits and signs are accepted only after the first character: "a1:x" has the scheme
        // "a1", "1a:x" has none.
        if (!letter && !(i > 0 && other))
            return {};
    }
    return url.left(colon);
}

// The link as the desktop's handler gets it; empty for texts that are no links. A
// one-letter scheme is a drive, not a scheme.
QString DesktopLink(const QString& url)
{
    if (HasScheme(url, QLatin1String("www.")))
        return QStringLiteral("http://") + url;
    const QString scheme = SchemeOf(url);
    // A text without a scheme has size 0 and fails here too. Links to local files are not passed
    // on.
    if (scheme.size() < 2 || scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return {};
    return url;
}

QString MailPart(const QString& text, const QByteArray& keep = {})
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, keep));
}

} // namespace

bool IsCmdURL(QStringView text)
{
    return text.size() >= kCmdScheme.size() && text.startsWith(kCmdScheme, Qt::CaseInsensitive);
}

QString CmdProgram(const QString& text)
{
    // A text that is not a command link is returned unchanged.
    return IsCmdURL(text) ? SplitCmd(text).Program : text;
}

QString CmdParameters(const QString& text)
{
    if (!IsCmdURL(text))
        return {};
    qsizetype i = SplitCmd(text).RestAt;
    while (i < text.size() && IsBlankChar(text.at(i)))
        ++i;
    return text.mid(i);
}

// Splits at blanks outside quotes and drops the quotes, so -u "A B" gives two arguments, -u and A
// B. Quotes may open inside a token: a"b c"d becomes ab cd. There is no escape for a quote, and an
// unclosed one runs to the end.
QStringList SplitCmdArguments(QStringView parameters)
{
    QStringList arguments;
    QString current;
    bool inToken = false;
    bool quoted = false;
    for (const QChar c : parameters) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            // A quote alone starts a token, which is how "" yields an empty argument.
            inToken = true;
        } else if (IsBlankChar(c) && !quoted) {
            if (inToken)
                arguments.push_back(std::exchange(current, QString()));
            inToken = false;
        } else {
            current += c;
            inToken = true;
        }
    }
    // The last token has no blank after it to close it.
    if (inToken)
        arguments.push_back(current);
    return arguments;
}

void SetCmdConfirmation(TCmdConfirmation confirm)
{
    // Replaces the earlier callback; an empty one makes command links refused again.
    Confirmation() = std::move(confirm);
}

bool OpenURL(const QString& url, const QString& browser, const TCmdLinkValues& values)
{
    const QString link = url.trimmed();
    if (link.isEmpty())
        return false;
    if (IsCmdURL(link))
        return RunCmdURL(link, values);
    // The browser would read a leading dash as an option. The trim above keeps blanks from hiding
    // it.
    if (link.startsWith(QLatin1Char('-')))
        return false;
    // The caller's browser takes precedence over the setting. If it cannot be resolved, the link
    // falls through to the desktop's handler instead of failing.
    const QString browserPath = ResolveProgram(browser.isEmpty() ? ReadSettingString(siWebBrowser) : browser);
    if (!browserPath.isEmpty()) {
        const bool safari =
            QFileInfo(browserPath).fileName().contains(QLatin1String("safari"), Qt::CaseInsensitive);
        const QStringList arguments = safari ? QStringList{QStringLiteral("-url"), link} : QStringList{link};
        // By the Windows convention for ShellExecute, results up to 32 are errors.
        return ShellExecute(HWND(), QStringLiteral("open"), browserPath, arguments) > 32;
    }
    const QString desktopLink = DesktopLink(link);
    return !desktopLink.isEmpty() && ShellExecute(HWND(), QStringLiteral("open"), desktopLink) > 32;
}

bool SendMail(const QString& address, const QString& subject, const QString& body)
{
    // Each part is percent-encoded so that its characters cannot end the field: "a&b" in the
    // subject becomes "a%26b" and does not start another parameter. The address keeps its "@".
    return OpenURL(QStringLiteral("mailto:") + MailPart(address, "@") + QStringLiteral("?subject=") +
                   MailPart(subject) + QStringLiteral("&body=") + MailPart(body));
}

} // namespace lm
