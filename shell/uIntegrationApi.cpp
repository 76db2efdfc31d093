/*
 * Answers Dropbox and icon download calls by forwarding them to a foundation null object, and
 * looks up the installed services afresh on each call, so callers see a later replacement.
 */
#include "shell/uIntegrationApi.h"

namespace lm {

bool TNullShellIntegration::IsDropboxInstalled() const
{
    return m_foundation.IsDropboxInstalled();
}

bool TNullShellIntegration::IsDropboxVault(const QString& vaultFolder) const
{
    return m_foundation.IsDropboxVault(vaultFolder);
}

std::shared_ptr<IThumbDownload> TNullShellIntegration::StartThumbDownload(const QByteArray& urlUtf8,
                                                                          const QString& iconFile,
                                                                          TThumbDownloadDone done,
                                                                          qint64 recordAge)
{
    return m_foundation.StartThumbDownload(urlUtf8, iconFile, std::move(done), recordAge);
}

bool TNullShellIntegration::ListInstalledBrowsers(QStringList& list)
{
    list.clear();
    return false;
}

// Forced wins over the setting: forced with 2 gives 1 day, unforced 2 gives 30, and 1 or an
// unknown value gives 7.
int TNullShellIntegration::GetUpdateIntervalDays(bool forced, int interval)
{
    if (forced || interval == 0)
        return 1;
    return interval == 2 ? 30 : 7;
}

IShellIntegration& ShellIntegration()
{
    static TNullShellIntegration null;
    // The pointer form of the cast yields nullptr for services of another kind, where a reference
    // cast would throw.
    auto* installed = dynamic_cast<IShellIntegration*>(&IntegrationServices());
    return installed ? *installed : null;
}

void SetShellIntegration(std::unique_ptr<IShellIntegration> services)
{
    SetIntegrationServices(std::move(services));
}

} // namespace lm
