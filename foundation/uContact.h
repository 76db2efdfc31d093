// Opening links: web and mail links go to the configured browser or to the desktop's handler,
// command links ("cmd://program arguments") start their program once the user has confirmed
// it. Programs always get an argument vector, never a shell's command line.
#pragma once

#include "foundation/uSecureString.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

namespace lm {

// At least six characters, beginning with "cmd://" in any letter case.
bool IsCmdURL(QStringView text);
// The first token after "cmd://" (blanks separate tokens; one in double quotes may hold
// blanks and loses its quotes); other texts come back unchanged.
QString CmdProgram(const QString& text);
// What follows "cmd://" and the first token, leading blanks removed; empty for other texts.
QString CmdParameters(const QString& text);
// The arguments of a parameter text: blanks separate them, double quotes group blanks into
// one and are removed; backslashes are plain characters.
QStringList SplitCmdArguments(QStringView parameters);

// What a command link would start, for the user to confirm.
struct TCmdLaunch
{
    // The program's full path.
    QString Program;
    QStringList Arguments;
    // The login's password goes along, in the program's environment.
    bool GetsPassword = false;
};
using TCmdConfirmation = std::function<bool(const TCmdLaunch&)>;
// The question the program's windows ask before a command link runs. Until one is set (and
// after nullptr) every command link is refused.
void SetCmdConfirmation(TCmdConfirmation confirm);

// The variable in which a command link's program finds the login's password.
inline constexpr char CmdPasswordVariable[] = "LOCKMERE_PASSWORD";

// The login a command link belongs to. "{USERNAME}" in an argument becomes the user name
// (when there is one). The password is never put on a command line, which every user of the
// machine can read: a link that holds "{PASSWORD}" gets the password in the environment
// variable LOCKMERE_PASSWORD, and the placeholder is taken out of its arguments (an argument
// that was the placeholder alone is dropped).
struct TCmdLinkValues
{
    QString UserName;
    ISecureStringW Password;
};

// Opens a link. A command link is split into program and arguments, filled from `values`
// and run when the confirmation agrees. Another link goes to `browser`, or else to the
// browser of the settings, when that program exists ("-url" before the link for Safari);
// otherwise a link with a scheme goes to the desktop's handler ("www." links as http). Links
// without a scheme (local paths), "file:" links and texts beginning with "-" are refused, so
// that no link runs a program unasked. True when something was started.
bool OpenURL(const QString& url, const QString& browser = {}, const TCmdLinkValues& values = {});

// Opens a new mail message through OpenURL: "mailto:" with the address, subject and body,
// each percent-encoded (UTF-8), so that no text can add recipients or cut the message.
bool SendMail(const QString& address, const QString& subject, const QString& body);

} // namespace lm
