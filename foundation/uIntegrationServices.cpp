/*
 * Sends each integration question to one replaceable service object. IntegrationServices picks the
 * installed service or, while there is none, a null one kept in a static, so callers never test
 * for a missing service; the free functions only pass their arguments on.
 */
#include "foundation/uIntegrationServices.h"

#include "foundation/uDropbox.h"

namespace lm {

namespace {

// A function-local static is built on first use, so callers that run during static initialisation
// find it ready.
std::unique_ptr<IIntegrationServices>& Installed()
{
    static std::unique_ptr<IIntegrationServices> services;
    return services;
}

} // namespace

int FindImportFieldByDesignation(const TLmImportFields& fields, quint8 designation)
{
    for (qsizetype i = 0; i < fields.size(); ++i)
        if (fields[i].Designation == designation)
            return int(i);
    return -1;
}

bool TNullIntegrationServices::IsDropboxInstalled() const
{
    return !GetDropboxClientPath().isEmpty();
}

bool TNullIntegrationServices::IsDropboxVault(const QString& vaultFolder) const
{
    return IsDropboxVaultFolder(vaultFolder);
}

std::shared_ptr<IThumbDownload> TNullIntegrationServices::StartThumbDownload(const QByteArray&,
                                                                             const QString&,
                                                                             TThumbDownloadDone done, qint64)
{
    // Runs before the function returns, so `done` must not count on the caller holding the result
    // yet.
    if (done)
        done();
    return nullptr;
}

IIntegrationServices& IntegrationServices()
{
    static TNullIntegrationServices null;
    auto& installed = Installed();
    return installed ? *installed : null;
}

void SetIntegrationServices(std::unique_ptr<IIntegrationServices> services)
{
    // Frees the replaced service: no reference from IntegrationServices may be kept across this
    // call.
    Installed() = std::move(services);
}

bool IsAgentProcess()
{
    return IntegrationServices().IsAgentProcess();
}

bool IsDropboxInstalled()
{
    return IntegrationServices().IsDropboxInstalled();
}

bool IsDropboxVault(const QString& vaultFolder)
{
    return IntegrationServices().IsDropboxVault(vaultFolder);
}

std::shared_ptr<IThumbDownload> StartThumbDownload(const QByteArray& urlUtf8, const QString& iconFile,
                                                   TThumbDownloadDone done, qint64 recordAge)
{
    return IntegrationServices().StartThumbDownload(urlUtf8, iconFile, std::move(done), recordAge);
}

} // namespace lm
