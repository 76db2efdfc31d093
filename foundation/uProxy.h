// Proxy auto-configuration: a script is downloaded once per script URL and kept; each URL is
// then evaluated in a JavaScript engine of its own, on a thread of its own, with a time limit
// and a bounded heap, over the customary support functions and two natives (getLocalIP,
// getHostByName).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>

#include <memory>

namespace lm {

class TLmCancelToken;

// A script of this size or more is ignored.
inline constexpr qsizetype kMaxProxyScriptSize = 103424;
// Each evaluation of a script (its own run, then its answer for one URL) is stopped after this.
inline constexpr int kProxyScriptTimeLimitMs = 3000;
// An evaluation is stopped when the process's heap grows by more than this while it runs;
// one that reached it fails even when it ended first.
inline constexpr size_t kProxyScriptMemoryBytes = 64 * 1024 * 1024;
// An answer of more characters is refused unread: a real one is a few proxies long.
inline constexpr qsizetype kMaxProxyAnswerSize = 16384;

// True with the proxy when the script at the script URL answers "PROXY host:port" for the
// URL. A script that cannot be had, fails, answers anything else or runs out of time or
// memory gives false; one that ran out of time is not run again. A TLS alert other than 80 during the
// script's download raises ELmTlsAlert.
bool FindProxyByScript(const QString& scriptURL, const QString& url, QString& host, QString& port,
                       const std::shared_ptr<TLmCancelToken>& cancel = {});

enum class TProxyScriptResult { Answered, Failed, Stopped, OutOfMemory };

// The script's FindProxyForURL answer for the URL, from a fresh engine on a thread of its own.
// Stopped when the script ran out of time; Failed also when the token is cancelled meanwhile.
TProxyScriptResult EvaluateProxyScript(QByteArrayView script, const QString& url, QByteArray& answer,
                                       const std::shared_ptr<TLmCancelToken>& cancel = {});

// The first entry of an answer, when it is "PROXY address" (letter case ignored), split by
// SplitProxyAddress; false for DIRECT, SOCKS and anything else.
bool ParseProxyAnswer(QByteArrayView answer, QString& host, QString& port);

// What a script is told of a URL: no user information and no fragment, and of an https URL
// only its scheme, host and port, since the script may pass what it sees on to others.
QString ProxyScriptURL(const QString& url);
// The host a script is told of, in the same ASCII (punycode) form as that URL.
QString ProxyScriptHost(const QString& url);

// Forgets every downloaded script (after the proxy settings change).
void ClearProxyScriptCache();
// How long a downloaded script, or one stopped at its time limit, stands before it is fetched
// again (15 minutes), counted on the steady clock and on the wall clock, which runs on while
// the machine sleeps; a wall clock set back ends it too.
void SetProxyScriptLifetime(std::chrono::milliseconds lifetime);

} // namespace lm
