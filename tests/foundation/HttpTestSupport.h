// The HTTP tests' loopback servers (tests/scripts/http_fixture.py) and their test CA, made
// with the openssl tool in a temporary folder.
#pragma once

#include "tests/foundation/OpenSslTool.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace lm::test {

// One fixture server; it stops when the object goes (its standard input closes).
class TFixtureServer
{
  public:
    explicit TFixtureServer(const QStringList& args)
    {
        m_process.setProgram(QStringLiteral(LM_PYTHON));
        m_process.setArguments(QStringList{ScriptPath(QStringLiteral("http_fixture.py"))} + args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        // The server's first line is JSON holding the port it listens on, so the constructor
        // blocks until that line comes. If none comes within 10 seconds, the empty text parses to
        // an empty object and the port stays 0, which IsRunning reports as false.
        const QByteArray first = ReadLine(10000);
        m_port = QJsonDocument::fromJson(first).object().value(QStringLiteral("port")).toInt();
    }
    ~TFixtureServer()
    {
        m_process.closeWriteChannel();
        // The server has two seconds to end by itself once its input closes; after that it is
        // killed, so no test leaves one behind.
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    TFixtureServer(const TFixtureServer&) = delete;
    TFixtureServer& operator=(const TFixtureServer&) = delete;

    int Port() const { return m_port; }
    // Tells that a port was announced at the start; it stays true if the server ends later.
    bool IsRunning() const { return m_port > 0; }
    QString URL(const QString& path, bool tls = false) const
    {
        // The path follows the port directly, so it must bring its own leading slash.
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls ? u"https" : u"http").arg(m_port).arg(path);
    }

    // The next line the server printed, without its line end; empty after the time-out.
    QByteArray ReadLine(int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        // New data may hold only part of a line, hence the loop. The floor of 1 ms covers a
        // deadline that runs out between the check and the wait. The wait also fails when the
        // server has ended, and the last check then still hands out a line already buffered.
        while (!m_process.canReadLine() && !deadline.hasExpired())
            if (!m_process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                break;
        return m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray();
    }
    // Every line printed so far.
    QList<QByteArray> Lines()
    {
        // Waits up to 100 ms for fresh output, then takes the whole lines from the buffer;
        // ReadLine will not see them again, and an unfinished line stays for later.
        m_process.waitForReadyRead(100);
        QList<QByteArray> lines;
        while (m_process.canReadLine())
            lines.append(m_process.readLine().trimmed());
        return lines;
    }

  private:
    QProcess m_process;
    int m_port = 0;
};

// A test CA and certificates it signs, in a temporary folder.
class TTestCA
{
  public:
    TTestCA()
    {
        // With -nodes the key is stored without a passphrase, so the tool never stops to ask for
        // one when signing.
        m_ok = OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", Path("ca.key"), "-out", Path("ca.pem"), "-days", "2", "-subj",
                        "/CN=Lockmere Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"});
    }
    bool IsValid() const { return m_ok; }
    QByteArray CertificatePem() const
    {
        QFile file(Path("ca.pem"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A server certificate for the names ("IP:127.0.0.1", "DNS:other.example"); false on failure.
    bool MakeServerCertificate(const QString& name, const QString& altNames)
    {
        // The name is the stem of four files (.ext, .csr, .key, .pem), so it must not be "ca":
        // that would overwrite the CA's own key.
        QFile ext(Path(name + ".ext"));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        // The alternative names go in at signing, through this file, because "x509 -req" does not
        // by default take extensions over from the request.
        ext.write("subjectAltName=" + altNames.toUtf8() + "\nextendedKeyUsage=serverAuth\n");
        ext.close();
        // First a key and a request, then the CA's signature; signing is skipped if the request
        // fails.
        return OpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", KeyPath(name), "-out", Path(name + ".csr"), "-subj", "/CN=" + name}) &&
               OpenSsl({"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path("ca.pem"), "-CAkey",
                        Path("ca.key"), "-CAcreateserial", "-days", "2", "-out", CertPath(name), "-extfile",
                        Path(name + ".ext")});
    }
    QString CertPath(const QString& name) const { return Path(name + ".pem"); }
    QString KeyPath(const QString& name) const { return Path(name + ".key"); }
    QString Folder() const { return m_dir.path(); }

  private:
    QString Path(const QString& file) const { return m_dir.filePath(file); }
    static bool OpenSsl(const QStringList& args)
    {
        bool ok = false;
        RunOpenSsl(args, {}, &ok);
        return ok;
    }

    // Removes the folder with this object, so it must outlive each use of the paths it gave out.
    QTemporaryDir m_dir;
    bool m_ok = false;
};

} // namespace lm::test
