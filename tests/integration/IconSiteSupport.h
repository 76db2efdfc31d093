// The icon and update tests' loopback web site (tests/scripts/icon_site.py) and small picture
// fixtures made at test time.
#pragma once

#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace lm::test {

// Runs the script as a child process and talks to it over its pipes. The first line of its output
// is JSON whose port member says where the site listens; later lines that begin with "GET " build
// up the list of requests. The constructor blocks until that first line is in, so a test can build
// addresses as soon as the object exists.
class TIconSite
{
  public:
    explicit TIconSite(const QStringList& args)
    {
        m_process.setProgram(QStringLiteral(LM_PYTHON));
        m_process.setArguments(QStringList{ScriptPath(QStringLiteral("icon_site.py"))} + args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        // No line within ten seconds, or one that is not a JSON object, leaves the port at 0.
        m_port = QJsonDocument::fromJson(ReadLine(10000)).object().value(QStringLiteral("port")).toInt();
    }
    ~TIconSite()
    {
        m_process.closeWriteChannel();
        // With its input closed the child gets two seconds to end by itself before it is killed.
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    TIconSite(const TIconSite&) = delete;
    TIconSite& operator=(const TIconSite&) = delete;

    int Port() const { return m_port; }
    QString Address(const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("%1:%2").arg(host).arg(m_port);
    }

    // The paths asked for so far.
    QStringList Requests()
    {
        // The wait's result is ignored because whole lines may be buffered already. A request
        // logged later turns up in a later call, and the list keeps growing: "GET /a.png" adds
        // "/a.png".
        m_process.waitForReadyRead(200);
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("GET "))
                m_requests.append(QString::fromUtf8(line.mid(4)));
        }
        return m_requests;
    }

  private:
    QByteArray ReadLine(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        // A line can arrive in pieces, so each wait gets only what is left of the deadline. The
        // floor of 1 ms keeps out a negative value, which would wait without limit.
        while (!m_process.canReadLine() && !deadline.hasExpired())
            if (!m_process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                break;
        return m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray();
    }

    QProcess m_process;
    int m_port = 0;
    QStringList m_requests;
};

inline QByteArray EncodeImage(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QImage Filled(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as a failure too.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace lm::test
