/*
 * Chooses a download's proxy by the siProxy mode: the address entered by hand, the answer of an
 * auto-configuration script, or the system's settings, where a script is tried before fixed
 * servers. An empty host stands for no proxy. Credentials take a separate path: the stored values
 * are read, the installed dialog may replace them, and confirmed ones are written back.
 */
#include "foundation/uProxySettings.h"

#include "foundation/uDomain.h"
#include "foundation/uExceptions.h"
#include "foundation/uProxy.h"
#include "foundation/uSettings.h"

#include <mutex>

namespace lm {

namespace {

// Guards g_prompt, which one thread may install while another is asking.
std::mutex g_promptLock;
TProxyCredentialsPrompt g_prompt;

TProxyAddress FromScript(const QString& scriptURL, const QString& url,
                         const std::shared_ptr<TLmCancelToken>& cancel)
{
    TProxyAddress proxy;
    // A TLS alert raised by the script's download passes through to the caller.
    if (!FindProxyByScript(scriptURL, url, proxy.Host, proxy.Port, cancel))
        return {};
    return proxy;
}

TProxyAddress SystemProxy(const QString& url, const std::shared_ptr<TLmCancelToken>& cancel)
{
    // A script needs a URL to answer for, so an empty one goes straight to the fixed servers. So
    // does a script that names no proxy, whether it failed or answered DIRECT.
    if (!url.isEmpty())
        if (TProxyAddress proxy = FromScript(GetSystemAutoConfigURL(), url, cancel); !proxy.Host.isEmpty())
            return proxy;
    TProxyAddress proxy;
    if (IsSystemProxyEnabled() && ReadSystemProxyServer(proxy.Host, proxy.Port, false))
        return proxy;
    QString scheme = ExtractURLScheme(url);
    scheme.chop(3);
    TProxySetting setting;
    if (!GetWinInetProxy(scheme.isEmpty() ? QStringLiteral("http") : scheme.toLower(), setting) ||
        setting.Host.isEmpty() || setting.Port.isEmpty())
        return {};
    // The bypass list belongs to this setting alone; proxies returned earlier are not checked
    // against it.
    if (!url.isEmpty() && IsProxyBypassed(ExtractHost(url), setting.Bypass))
        return {};
    return {setting.Host, setting.Port};
}

// The stored password; none when it cannot be opened on this machine.
ISecureStringW StoredPassword()
{
    try {
        return ReadSettingSecret(siProxyPass);
    } catch (const ELockmere&) {
        // An empty password lets the download or the dialog go on without the stored one.
        return NewSecureStringW(QStringView());
    }
}

bool ShouldPrompt(QWidget* owner, const QString& proxyHost, bool prompt)
{
    return prompt && owner && !proxyHost.isEmpty() && ReadSettingInteger(siProxy) != pmManual;
}

// Asks, stores what the user confirms, and gives the credentials to use.
void PromptAndStore(QWidget* owner, const QString& proxyHost, QString& user, ISecureStringW& password)
{
    if (!AskProxyCredentials(owner, proxyHost, user, password))
        return;
    try {
        // The caller's variables already hold the confirmed values here. If the first write
        // throws, the second is skipped.
        WriteSettingString(siProxyUser, user);
        WriteSettingString(siProxyPass, password ? password->View() : QStringView());
    } catch (const ELockmere&) {
        // Not stored: the values still serve this download.
    }
}

} // namespace

TProxyAddress GetProxyForURL(const QString& url, const std::shared_ptr<TLmCancelToken>& cancel)
{
    switch (ReadSettingInteger(siProxy)) {
    case pmManual:
        return {ReadSettingString(siProxyHost).trimmed(), ReadSettingString(siProxyPort).trimmed()};
    case pmAutoConfig:
        return url.isEmpty() ? TProxyAddress()
                             : FromScript(ReadSettingString(siProxyAutoConfigURL), url, cancel);
    case pmSystem:
        return SystemProxy(url, cancel);
    default:
        return {};
    }
}

QString GetProxyHost(const QString& url)
{
    return GetProxyForURL(url).Host;
}

QString GetProxyPort(const QString& url)
{
    return GetProxyForURL(url).Port;
}

QString GetProxyUser(QWidget* owner, const QString& proxyHost, bool prompt)
{
    if (ReadSettingInteger(siProxy) == pmNone)
        return {};
    QString user = ReadSettingString(siProxyUser);
    if (ShouldPrompt(owner, proxyHost, prompt)) {
        // Serves only to fill the dialog and to be stored with the name; the caller gets the name
        // alone.
        ISecureStringW password = StoredPassword();
        PromptAndStore(owner, proxyHost, user, password);
    }
    return user;
}

ISecureStringW GetProxyPassword(QWidget* owner, const QString& proxyHost, bool prompt)
{
    if (ReadSettingInteger(siProxy) == pmNone)
        return NewSecureStringW(QStringView());
    ISecureStringW password = StoredPassword();
    if (ShouldPrompt(owner, proxyHost, prompt)) {
        QString user = ReadSettingString(siProxyUser);
        PromptAndStore(owner, proxyHost, user, password);
    }
    return password;
}

void SetProxyCredentialsPrompt(TProxyCredentialsPrompt prompt)
{
    std::lock_guard guard(g_promptLock);
    g_prompt = std::move(prompt);
}

bool AskProxyCredentials(QWidget* owner, const QString& proxyHost, QString& user, ISecureStringW& password)
{
    TProxyCredentialsPrompt prompt;
    {
        std::lock_guard guard(g_promptLock);
        // Copied under the lock but called after its release, so an open dialog does not block
        // SetProxyCredentialsPrompt.
        prompt = g_prompt;
    }
    if (!prompt)
        return false;
    // The dialog works on copies, so whatever it changed before a refusal never reaches the
    // caller.
    QString newUser = user;
    ISecureStringW newPassword = password;
    if (!prompt(owner, proxyHost, newUser, newPassword))
        return false;
    user = newUser;
    password = newPassword;
    return true;
}

QString ExtractURLScheme(QStringView url)
{
    const qsizetype at = url.indexOf(u"://");
    return at < 0 ? QString() : url.first(at + 3).toString();
}

} // namespace lm
