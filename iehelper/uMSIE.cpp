/*
 * Finds out from the registry and the program file which Internet Explorer is installed and
 * whether its Enhanced Protected Mode is on. The registry reads share one helper that turns
 * failure into an empty string, and the version and mode checks build on that. Nothing is cached,
 * so each question reads the system again.
 */
#include "iehelper/uMSIE.h"

#include "foundation/uFileVersion.h"
#include "platform/win/WinRegistry.h"

#include <QFileInfo>

namespace lm {

namespace {

const QString kIEKey = QStringLiteral("Software\\Microsoft\\Internet Explorer");

// A missing key, a missing value and a registry error all give an empty string; callers cannot
// tell them apart.
QString ReadText(HKEY root, const QString& key, const QString& name)
{
    try {
        TRegistry registry(root);
        if (registry.OpenKeyReadOnly(key) && registry.ValueExists(name))
            return registry.ReadString(name);
    } catch (const ERegistryException&) {
    }
    return {};
}

} // namespace

QString GetIEPath()
{
    return ReadText(HKEY_LOCAL_MACHINE,
                    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iexplore.exe"),
                    {});
}

QString GetIEVersion()
{
    // The order matters: from Internet Explorer 10 on, "Version" holds a 9.x number and the true
    // one is in "svcVersion". It is therefore asked last, after the program file itself.
    QString version = ReadText(HKEY_LOCAL_MACHINE, kIEKey, QStringLiteral("svcVersion")).trimmed();
    const QString path = GetIEPath();
    if (version.isEmpty() && !path.isEmpty() && QFileInfo(path).isFile())
        version = GetFileVersionString(path, QStringLiteral("ProductVersion")).trimmed();
    if (version.isEmpty())
        version = ReadText(HKEY_LOCAL_MACHINE, kIEKey, QStringLiteral("Version")).trimmed();
    return version;
}

bool IsWow64()
{
    return false;
}

QString MajorVersionPart(const QString& text)
{
    const qsizetype dot = text.indexOf(u'.');
    return dot < 0 ? text : text.left(dot);
}

QString LastVersionPart(const QString& text)
{
    const qsizetype dot = text.lastIndexOf(u'.');
    return dot < 0 ? text : text.mid(dot + 1);
}

bool IsIEAtLeast(int major)
{
    const QString path = GetIEPath();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    // Zero asks only whether the browser is there, which the file test above has answered.
    if (major == 0)
        return true;
    const QString version = GetIEVersion();
    const QString first = MajorVersionPart(version);
    // An unknown version counts as new enough, and so does one whose first part is no number,
    // which is compared as the wanted major itself.
    if (version.isEmpty() || first.isEmpty())
        return true;
    bool ok = false;
    const int value = first.toInt(&ok);
    return (ok ? value : major) >= major;
}

QString ReadIEMainSetting(const QString& name)
{
    const QString keys[] = {kIEKey + QStringLiteral("\\Main"),
                            QStringLiteral("Software\\Policies\\Microsoft\\Internet Explorer\\Main")};
    QString result;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        for (const QString& key : keys) {
            const QString value = ReadText(root, key, name);
            if (!value.isEmpty())
                result = value;
        }
    return result;
}

bool IsEnhancedProtectedMode(const TEPMFacts& facts)
{
    bool result = false;
    // Major and minor tested apart, as the browser's own check did: 10.0 does not pass.
    if (facts.Wow64 && IsIEAtLeast(11) && facts.WindowsMajor >= 6 && facts.WindowsMinor >= 2) {
        bool ok = false;
        const int build = LastVersionPart(GetIEVersion()).toInt(&ok);
        // Build 16475 gives true and 16476 false; a build that cannot be read counts as 0 and
        // gives true.
        result = (ok ? build : 0) < 16476;
    }
    if (IsIEAtLeast(10)) {
        const QString isolation = ReadIEMainSetting(QStringLiteral("Isolation"));
        // A setting that is present overrides the build test in both directions: PMIL means off,
        // any other text means on.
        if (!isolation.isEmpty())
            result = isolation != u"PMIL";
    }
    return result;
}

bool IsEnhancedProtectedMode()
{
    // With Wow64 false the build test is skipped, so the zero Windows numbers play no part and the
    // "Isolation" setting alone decides.
    return IsEnhancedProtectedMode(TEPMFacts{IsWow64(), 0, 0});
}

QString EPMStatusText()
{
    return GetIEPath() + QStringLiteral(" - ") + GetIEVersion() +
           (IsWow64() ? QStringLiteral(" (x64)") : QStringLiteral(" (x32)"));
}

} // namespace lm
