/*
 * Puts together the report prompt, the traffic lines and the version text, keeping nothing between
 * calls.
 */
#include "agent/server/uSynapse.h"

#include "foundation/uFileVersion.h"
#include "foundation/uTranslate.h"

namespace lm {

QString TSynapse::ReportPrompt()
{
    return Translate("Click here to report this problem to us.");
}

QString TrafficPrefix(QStringView browserName, bool incoming)
{
    // "Chrome" has 6 characters and gets one dash; names of 7 or more get none, as the count is
    // held at 0.
    const QString dashes(qMax<qsizetype>(0, 7 - browserName.size()), u'-');
    QString prefix = incoming ? QStringLiteral("<--") + dashes : dashes + QStringLiteral("-->");
    return prefix.append(u' ').append(browserName);
}

QString TrafficLine(QStringView prefix, QStringView action, std::optional<QStringView> text)
{
    QString line = prefix.toString();
    line.append(QStringLiteral(": [")).append(action).append(u']');
    // An empty text still adds the colon; only a missing one leaves it out.
    if (text)
        line.append(QStringLiteral(": ")).append(*text);
    return line;
}

QString VersionWithNoeticBuild(std::optional<int> noeticBuild)
{
    const QString version = GetProgramVersion();
    return noeticBuild ? QStringLiteral("%1 (%2)").arg(version).arg(*noeticBuild) : version;
}

} // namespace lm
