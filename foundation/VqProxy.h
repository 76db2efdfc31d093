// The system's proxy configuration: the Internet Settings values of the registry
// (AutoConfigURL, ProxyEnable, ProxyServer) and, standing in for WinINet's, the environment's
// proxy variables (http_proxy, https_proxy, ftp_proxy, all_proxy and no_proxy), with the
// parsers of their texts.
#pragma once

#include <QString>
#include <QStringView>

namespace lm {

// A proxy: host (an IPv6 address in brackets) and port; an empty host means none.
struct TProxyAddress
{
    QString Host;
    QString Port;
    bool operator==(const TProxyAddress&) const = default;
};

struct TProxySetting
{
    QString Host;
    QString Port;
    // Hosts reached without the proxy, separated by commas.
    QString Bypass;
};

// "host:port", "host" (port "80"), "[v6]:port", "[v6]" or a bare IPv6 address (bracketed);
// the text is trimmed. False, with both empty, for an empty or malformed host or a port that
// is not a number from 1 to 65535.
bool SplitProxyAddress(QStringView text, QString& host, QString& port);

// The registry's proxy switch: an integer when non-zero, a binary value by its first byte;
// false when the value is missing.
bool IsSystemProxyEnabled();
// The registry's ProxyServer value, by ParseSystemProxyServer; false when it is missing.
bool ReadSystemProxyServer(QString& host, QString& port, bool ftp);
// The text after "ftp=" (with `ftp`) or "http=" up to the next ";", else the whole value,
// split by SplitProxyAddress.
bool ParseSystemProxyServer(QStringView value, bool ftp, QString& host, QString& port);

// The environment's proxy for the scheme ("http", "https", "ftp"), with its bypass list;
// false, with all three empty, when it names none.
bool GetWinInetProxy(QStringView scheme, TProxySetting& setting);
// A proxy list with blanks or commas between its entries: the first "scheme=address" entry
// for the scheme (letter case ignored), else the last entry without "=". The bypass list
// comes back with its blanks and semicolons turned into commas.
TProxySetting ParseProxyList(QStringView list, QStringView bypass, QStringView scheme);

// True when the host (as ExtractHost gives it) is on the bypass list: "*" matches every
// host, "<local>" every name without a dot, "*" inside an entry any text, ".d" and "d" the
// host d and every host below it. Letter case is ignored.
bool IsProxyBypassed(QStringView host, QStringView bypass);

// The registry's AutoConfigURL when it is a string or expandable-string value, else empty.
QString GetSystemAutoConfigURL();

} // namespace lm
