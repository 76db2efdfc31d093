// Which proxy a download uses, and with which credentials, from the proxy settings: none, the
// system's (its auto-configuration script, the registry's proxy server, the environment's),
// the one the user entered, or the one an auto-configuration script at the user's URL names.
#pragma once

#include "foundation/VqProxy.h"
#include "foundation/uSecureString.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <memory>

class QWidget;

namespace lm {

class TLmCancelToken;

// The values of setting 60, Proxy.
enum TProxyMode { pmNone = 0, pmSystem = 1, pmManual = 2, pmAutoConfig = 3 };

// The proxy for the URL (empty: a proxy that serves every URL), host and port from one
// look-up. A proxy script's download stops with the token.
TProxyAddress GetProxyForURL(const QString& url, const std::shared_ptr<TLmCancelToken>& cancel = {});
// Each a look-up of its own: a script may answer differently each time, so callers that need
// both take them from one GetProxyForURL.
QString GetProxyHost(const QString& url);
QString GetProxyPort(const QString& url);

// The proxy user name and password of the settings (none without a proxy mode). With
// `prompt`, an owner and a host, and unless the proxy was entered by hand, the user is first
// asked for them, and what he confirms is stored.
QString GetProxyUser(QWidget* owner, const QString& proxyHost, bool prompt);
ISecureStringW GetProxyPassword(QWidget* owner, const QString& proxyHost, bool prompt);

// The credentials dialog, which the interface installs; it honours the user's choice not to
// be asked again. True when the user confirmed new values.
using TProxyCredentialsPrompt =
    std::function<bool(QWidget* owner, const QString& proxyHost, QString& user, ISecureStringW& password)>;
void SetProxyCredentialsPrompt(TProxyCredentialsPrompt prompt);
// False, changing nothing, while no dialog is installed.
bool AskProxyCredentials(QWidget* owner, const QString& proxyHost, QString& user, ISecureStringW& password);

// The text up to and including the first "://"; empty when there is none.
QString ExtractURLScheme(QStringView url);

} // namespace lm
