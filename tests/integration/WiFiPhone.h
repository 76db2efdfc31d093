// A phone of the WLAN synchronisation in the test's own process, for the tables of the main
// window's service windows: it pairs over the window's server and, when asked, sends a sealed
// handshake once its auth is answered. The window it talks to serves on the loopback alone.
#pragma once

#include "integration/fWiFiSync.h"
#include "integration/uWiFiSyncProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QUrl>
#include <QWebSocket>

namespace lm::test {

// A phone in this process, driven by the socket's own signals: auth, then (when asked) a sealed
// handshake once the auth is answered.
struct TPhone
{
    QWebSocket Socket;
    QList<QByteArray> Opened;
    QString HandshakeText;
    bool WithHandshake = false;

    void Start(TFrmWiFiSync& form)
    {
        const ISecureStringA key = DerivePairingKey(NewSecureStringW(form.lblSecret->text()));
        QObject::connect(&Socket, &QWebSocket::connected,
                         [this] { Socket.sendTextMessage(QStringLiteral("auth")); });
        QObject::connect(&Socket, &QWebSocket::textMessageReceived, [this, key](const QString& text) {
            ISecureStringA plain;
            if (!OpenSealedMessage(key, text.toUtf8(), plain))
                return;
            Opened << plain->Text().view().toByteArray();
            if (Opened.size() != 1 || !WithHandshake)
                return;
            const QByteArray session =
                QJsonDocument::fromJson(Opened.front()).object()[u"session"].toString().toLatin1();
            HandshakeText = QString::fromLatin1(
                SealSyncMessage(key, "{\"session\":\"" + session + "\",\"request\":\"handshake\"}"));
            Socket.sendTextMessage(HandshakeText);
        });
        Socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(form.Port())));
    }
    int Handshakes() const
    {
        int count = 0;
        for (const QByteArray& text : Opened)
            count += text.contains("\"request\":\"handshake\",\"profile\":{");
        return count;
    }
};

// The WLAN window as the installed services show it, but serving on the loopback, unadvertised.
inline bool ShowLoopbackWiFiSync(QWidget* owner, TKeychain& vault, QStringList& log)
{
    TFrmWiFiSync form(owner, vault, QHostAddress::LocalHost, false);
    const bool ok = form.ShowModal(TLoopSite::WiFiSync) == mrOk;
    log = form.Log();
    return ok;
}

} // namespace lm::test
