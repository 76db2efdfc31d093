// The agent's wording around the browser links: the report prompt, the traffic lines of the
// log and the version text with the form-filling library's build.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace lm {

class TSynapse
{
  public:
    TSynapse() = delete;
    static QString ReportPrompt();
};

// "<--" or "-->" padded with dashes to 7 characters less the name's length, then the name:
// "<--- Chrome", "---> Chrome", "<-- Firefox".
QString TrafficPrefix(QStringView browserName, bool incoming);
// "prefix: [action]: text", or "prefix: [action]" without a text.
QString TrafficLine(QStringView prefix, QStringView action, std::optional<QStringView> text = std::nullopt);

// The program's version; with the form-filling library's build, "version (build)".
QString VersionWithNoeticBuild(std::optional<int> noeticBuild);

} // namespace lm
