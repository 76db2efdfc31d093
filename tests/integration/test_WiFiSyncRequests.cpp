// The WLAN Sync window over a real vault of each format, with a phone on the loopback: whatever a
// phone sends, the window serves the next message, which the "auth" after every row proves; a
// record the vault cannot store is left out of the answer and told in the footer. Escape and the
// close box end the window as Close does.
#include "foundation/uSettings.h"
#include "integration/fWiFiSync.h"
#include "integration/uWiFiSyncProtocol.h"
#include "tests/foundation/SettingsTestSupport.h"
#include "tests/integration/SyncTestVault.h"
#include "tests/shell/MainWindowDriver.h"
#include "vault/uKeychain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace lm::test {
namespace {

const QString kTyped = QStringLiteral("vault password");

bool WaitFor(const std::function<bool()>& done)
{
    return WaitUntil(done, 30000);
}

// A phone in this process over the window's server: plain or sealed messages, the opened replies.
class TRowPhone
{
  public:
    explicit TRowPhone(TFrmWiFiSync& form)
        : m_form(form), m_key(DerivePairingKey(NewSecureStringW(form.lblSecret->text())))
    {
    }

    bool Connect()
    {
        m_socket = std::make_unique<QWebSocket>();
        QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, [this](const QString& text) {
            ISecureStringA plain;
            if (OpenSealedMessage(m_key, text.toUtf8(), plain))
                Opened << plain->Text().view().toByteArray();
        });
        m_socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m_form.Port())));
        return WaitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; });
    }
    bool Connected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

    // "auth", answered within the wait: the session of the answer, else empty.
    QByteArray Auth()
    {
        if (!Connected() && !Connect())
            return {};
        const qsizetype before = Opened.size();
        m_socket->sendTextMessage(QStringLiteral("auth"));
        if (!WaitFor([&] { return Opened.size() > before; }))
            return {};
        return QJsonDocument::fromJson(Opened.back()).object()[u"session"].toString().toLatin1();
    }
    void SendPlain(const QByteArray& text) { m_socket->sendTextMessage(QString::fromUtf8(text)); }
    void SendSealed(const QByteArray& text)
    {
        m_socket->sendTextMessage(QString::fromLatin1(SealSyncMessage(m_key, text)));
    }

    QList<QByteArray> Opened;

  private:
    TFrmWiFiSync& m_form;
    ISecureStringA m_key;
    std::unique_ptr<QWebSocket> m_socket;
};

class WiFiSyncWindowRequests : public TFreshSettings, public ::testing::WithParamInterface<bool>
{
  protected:
    void SetUp() override
    {
        TFreshSettings::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        WriteSettingBool(siSounds, false);
        WriteSettingBool(siSecureDesktop, false);
        OpenSyncVault(m_vault, m_dir.path(), GetParam());
    }

    QTemporaryDir m_dir;
    TKeychain m_vault;
};

TEST_P(WiFiSyncWindowRequests, EveryRequestIsServedOrDroppedAndTheNextAuthIsAnswered)
{
    TFrmWiFiSync form(nullptr, m_vault, QHostAddress::LocalHost, false);
    if (!form.Port())
        GTEST_SKIP() << "no port of the list is free";
    form.show();
    // The master password typed into the prompt as soon as it shows.
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QInputDialog*>(widget); dialog && dialog->isVisible()) {
                dialog->setTextValue(kTyped);
                dialog->accept();
            }
    });
    typist.start(20);
    TRowPhone phone(form);
    ASSERT_TRUE(phone.Connect());
    const QByteArray missing = "0123456789ABCDEF0123456789ABCDEF";
    const QByteArray item = "FEDCBA9876543210FEDCBA9876543210";
    const QByteArray deep = QByteArray(5000, '[') + QByteArray(5000, ']');
    const struct
    {
        const char* name;
        bool sealed;
        // The request's members after its session; a whole text when not sealed.
        QByteArray text;
        // A reply that must come, as a part of its text; empty when none may.
        QByteArray reply;
    } rows[] = {
        {"plain text", false, "hello phone", {}},
        {"a sealed text that is no JSON", true, "!not json", {}},
        {"deep JSON", true, "!" + deep, {}},
        {"another session",
         true,
         "!{\"session\":\"00000000000000000000000000000000\",\"request\":\"beginsync\"}",
         {}},
        {"an unknown request", true, "\"request\":\"fly\"", {}},
        {"handshake", true, "\"request\":\"handshake\"", "\"request\":\"handshake\",\"profile\":{"},
        {"beginsync", true, "\"request\":\"beginsync\"", "\"request\":\"beginsync\""},
        {"a record that does not open", true,
         "\"request\":\"sync\",\"items\":[{\"uuid\":\"" + item +
             "\",\"k\":\"AAAA\",\"o\":\"x\",\"d\":\"y\"}]",
         "\"updated_items\":{}"},
        {"a deleted attachment the vault lacks", true,
         "\"request\":\"sync_attachments\",\"attachments\":[{\"uuid\":\"" + missing + "\",\"itemUUID\":\"" +
             item + "\",\"trashed\":true,\"updatedAt\":1700000000}]",
         "\"request\":\"sync_attachments\""},
        {"endsync", true, "\"request\":\"endsync\"", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray session = phone.Auth();
        ASSERT_FALSE(session.isEmpty()) << "the auth before the row was not answered";
        const qsizetype before = phone.Opened.size();
        if (!row.sealed)
            phone.SendPlain(row.text);
        else if (row.text.startsWith('!'))
            phone.SendSealed(row.text.sliced(1));
        else
            phone.SendSealed("{\"session\":\"" + session + "\"," + row.text + "}");
        if (!row.reply.isEmpty()) {
            ASSERT_TRUE(WaitFor([&] { return phone.Opened.size() > before; })) << "no reply";
            EXPECT_TRUE(phone.Opened.back().contains(row.reply)) << phone.Opened.back().constData();
        }
        if (QByteArrayView(row.name) == "a deleted attachment the vault lacks") {
            // Left out of the answer unless the vault stored it; a format that cannot says why.
            TLmAttachment stored;
            const bool kept = m_vault.GetFormat()->FindAttachment(missing, stored);
            EXPECT_EQ(phone.Opened.back().contains(missing), kept);
            if (!kept) {
                EXPECT_TRUE(
                    form.lblFooter->text().startsWith(QStringLiteral("A record from the phone could not be "
                                                                     "stored:")))
                    << form.lblFooter->text().toStdString();
            }
        }
        // An ended session closes the connection: the phone connects again.
        if (QByteArrayView(row.name) == "endsync") {
            EXPECT_TRUE(WaitFor([&] { return !phone.Connected(); })) << "endsync left the connection open";
        }
        // Whatever the row did, the next message is served.
        EXPECT_FALSE(phone.Auth().isEmpty()) << "the auth after the row was not answered";
        if (!row.reply.isEmpty() || !row.sealed)
            continue;
        // A row without a reply got none.
        EXPECT_EQ(phone.Opened.size(), before + 1);
    }
}

TEST_P(WiFiSyncWindowRequests, EscapeAndTheCloseBoxEndTheWindowAsClose)
{
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "escape" : "close box");
        QTimer::singleShot(100, [escape] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* form = qobject_cast<TFrmWiFiSync*>(widget); form && form->isVisible()) {
                    if (escape)
                        QTest::keyClick(form, Qt::Key_Escape);
                    else
                        form->close();
                }
        });
        TFrmWiFiSync form(nullptr, m_vault, QHostAddress::LocalHost, false);
        EXPECT_EQ(form.ShowModal(TLoopSite::WiFiSync), mrOk);
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, WiFiSyncWindowRequests, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "lmvault" : "tervakeychain"; });

} // namespace
} // namespace lm::test
