// What foundation and vault code asks of the integration services: the agent-process test,
// the Dropbox tests, the icon downloader and the import records. Until the program installs
// the real services, the null service finds no agent and downloads nothing; its Dropbox tests
// read the Dropbox client's own files (uDropbox).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace lm {

// One imported web-form field; designation 0 none, 1 user name, 2 password.
struct TLmImportField
{
    QString Name;
    QString Value;
    quint8 Designation = 0;
};
using TLmImportFields = QList<TLmImportField>;

// The index of the first field with this designation; -1 when none has it.
int FindImportFieldByDesignation(const TLmImportFields& fields, quint8 designation);

// A running icon download, which can be asked to stop.
class IThumbDownload
{
  public:
    virtual ~IThumbDownload() = default;
    virtual void RequestStop() = 0;
};

using TThumbDownloadDone = std::function<void()>;

class IIntegrationServices
{
  public:
    virtual ~IIntegrationServices() = default;
    // True in the agent. Each program states its role; a renamed program keeps it.
    virtual bool IsAgentProcess() const = 0;
    virtual bool IsDropboxInstalled() const = 0;
    // True when the folder is one of the vaults in the user's Dropbox folder.
    virtual bool IsDropboxVault(const QString& vaultFolder) const = 0;
    // Fetches the site's icon into `iconFile`, stamped with `recordAge`, and calls `done` when
    // it ends. When nothing starts (downloads held back, not a web URL, the file locked),
    // `done` runs at once and the result is nullptr.
    virtual std::shared_ptr<IThumbDownload> StartThumbDownload(const QByteArray& urlUtf8,
                                                               const QString& iconFile,
                                                               TThumbDownloadDone done, qint64 recordAge) = 0;
};

class TNullIntegrationServices : public IIntegrationServices
{
  public:
    bool IsAgentProcess() const override { return false; }
    bool IsDropboxInstalled() const override;
    bool IsDropboxVault(const QString& vaultFolder) const override;
    std::shared_ptr<IThumbDownload> StartThumbDownload(const QByteArray&, const QString&,
                                                       TThumbDownloadDone done, qint64) override;
};

// The installed service, or the null one. Installed at start-up, before other threads run.
IIntegrationServices& IntegrationServices();
// nullptr puts the null service back.
void SetIntegrationServices(std::unique_ptr<IIntegrationServices> services);

// The installed service's answers, under the names the callers use.
bool IsAgentProcess();
bool IsDropboxInstalled();
bool IsDropboxVault(const QString& vaultFolder);
std::shared_ptr<IThumbDownload> StartThumbDownload(const QByteArray& urlUtf8, const QString& iconFile,
                                                   TThumbDownloadDone done, qint64 recordAge);

} // namespace lm
