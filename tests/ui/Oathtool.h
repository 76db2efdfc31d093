// The one-time-password codes oathtool gives, to check ours against.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QString>

namespace lm::test {

// The code for a base32 secret at Unix time `now`; empty when oathtool fails.
inline QByteArray Oathtool(const QByteArray& secret, int digits, qint64 now, int period = 30,
                           const char* algorithm = "sha1")
{
    QProcess process;
    const QString time =
        QDateTime::fromSecsSinceEpoch(now, Qt::UTC).toString(u"yyyy-MM-dd HH:mm:ss") + QStringLiteral(" UTC");
    process.start(QStringLiteral("oathtool"),
                  {QStringLiteral("--totp=") + QString::fromLatin1(algorithm), QStringLiteral("-b"),
                   QStringLiteral("-d"), QString::number(digits), QStringLiteral("-s"),
                   QString::number(period) + u's', QStringLiteral("--now"), time,
                   QString::fromLatin1(secret)});
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput().trimmed();
}

} // namespace lm::test
