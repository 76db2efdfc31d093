/*
 * Drives the proxy credentials dialog the way a user would and checks the result and the values
 * handed back. The dialog runs modally, so a test first arms a zero-delay timer through AnswerWith
 * and then makes the blocking call; the timer fires inside that call, records what the dialog
 * shows in the fixture's fields, fills it in and clicks a button. Stored settings and the
 * installed prompt outlive a single test, so the fixture clears them around it.
 */
#include "foundation/uLocale.h"
#include "foundation/uProxySettings.h"
#include "platform/win/WinRegistry.h"
#include "ui/fProxy.h"
#include "ui/uEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace lm;

namespace {

class ProxyDialog : public ::testing::Test
{
  protected:
    // Without this, a choice stored by an earlier test or run could keep the dialog from appearing
    // here.
    void SetUp() override { TRegistry(HKEY_CURRENT_USER).DeleteKey(QStringLiteral("Software\\Tervalon")); }
    // A prompt installed by one test would otherwise still be in place for the next.
    void TearDown() override { SetProxyCredentialsPrompt(nullptr); }

    // Once the dialog is up: notes what it shows, types the values, sets the box and clicks.
    void AnswerWith(const char* user, const char* password, bool tick, const char* button)
    {
        m_shown = 0;
        m_answer = std::make_unique<QTimer>();
        m_answer->setSingleShot(true);
        // The lambda copies the two pointers, not the texts, so the strings must live until the
        // timer fires; literals do.
        QObject::connect(m_answer.get(), &QTimer::timeout, [=, this] {
            auto* dialog = qobject_cast<TFrmProxy*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ++m_shown;
            // These three are read before anything is typed, so m_userShown holds the name the
            // caller passed in.
            m_message = dialog->lblMsg->text();
            m_userShown = dialog->edtUserName->ReadText();
            m_boxTicked = dialog->chkAgain->isChecked();
            dialog->edtUserName->WriteText(QString::fromUtf8(user));
            dialog->edtPassword->WriteText(QString::fromUtf8(password));
            dialog->chkAgain->setChecked(tick);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        });
        // Nothing happens until an event loop runs, so this must come before the modal call, and
        // one call answers one dialog.
        m_answer->start(0);
    }

    // Counts since the last AnswerWith; dropping the timer leaves it as it was.
    int m_shown = 0;
    QString m_message;
    QString m_userShown;
    bool m_boxTicked = false;
    std::unique_ptr<QTimer> m_answer;
};

} // namespace

TEST_F(ProxyDialog, ShowsTheDesignedControls)
{
    TFrmProxy dialog;
    dialog.SetProxyHost(QStringLiteral("proxy.example.com"));
    EXPECT_EQ(dialog.windowTitle(), "Proxy Server");
    EXPECT_EQ(dialog.lblMsg->text(), "The proxy proxy.example.com might require a username and password.");
    EXPECT_TRUE(dialog.chkAgain->isChecked());
    EXPECT_EQ(dialog.chkAgain->text(), "Remember my credentials (don't show this message again)");
    EXPECT_EQ(dialog.edtPassword->PasswordChar(), u'*');
    EXPECT_TRUE(dialog.edtUserName->PasswordChar().isNull());
    EXPECT_TRUE(dialog.btnOK->isDefault());
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dialog.lblPassword->buddy(), dialog.edtPassword);
}

TEST_F(ProxyDialog, OKGivesTheEditedValuesAndATickedBoxAsksNoMore)
{
    QString user = QStringLiteral("bob");
    ISecureStringW password = NewSecureStringW(u"old");
    AnswerWith("alice", "pa55", false, "btnOK");
    EXPECT_TRUE(RunProxyDialog(nullptr, QStringLiteral("p"), user, password));
    EXPECT_EQ(m_shown, 1);
    EXPECT_EQ(m_userShown, "bob") << "filled in";
    EXPECT_EQ(m_message, "The proxy p might require a username and password.");
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password->View(), u"pa55");

    AnswerWith("carol", "x", true, "btnOK");
    EXPECT_TRUE(RunProxyDialog(nullptr, QStringLiteral("p"), user, password));
    EXPECT_EQ(user, "carol");
    // With no timer left, a dialog that still came up would have nobody to close it, and the call
    // would not return.
    m_answer.reset();
    EXPECT_FALSE(RunProxyDialog(nullptr, QStringLiteral("p"), user, password)) << "not shown again";
    EXPECT_EQ(user, "carol");
}

TEST_F(ProxyDialog, CancelChangesNothingAndTheBoxLeftTickedSilencesLaterPrompts)
{
    QString user = QStringLiteral("bob");
    ISecureStringW password = NewSecureStringW(u"old");
    // The box is cleared here so that the second call below still shows the dialog.
    AnswerWith("mallory", "typed", false, "btnCancel");
    EXPECT_FALSE(RunProxyDialog(nullptr, QStringLiteral("p"), user, password));
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(password->View(), u"old");

    // Cancel discards the typed texts, yet the ticked box still counts and silences the next call.
    AnswerWith("mallory", "typed", true, "btnCancel");
    EXPECT_FALSE(RunProxyDialog(nullptr, QStringLiteral("p"), user, password));
    EXPECT_EQ(m_shown, 1);
    EXPECT_TRUE(m_boxTicked) << "ticked by default";
    m_answer.reset();
    EXPECT_FALSE(RunProxyDialog(nullptr, QStringLiteral("p"), user, password));
    EXPECT_EQ(user, "bob");
}

TEST_F(ProxyDialog, TheProxySettingsAskThroughTheInstalledDialog)
{
    InstallProxyCredentialsDialog();
    QWidget owner;
    QString user;
    ISecureStringW password = NewSecureStringW(u"");
    AnswerWith("alice", "pa55", false, "btnOK");
    EXPECT_TRUE(AskProxyCredentials(&owner, QStringLiteral("proxy.local"), user, password));
    EXPECT_EQ(m_shown, 1);
    EXPECT_EQ(m_message, "The proxy proxy.local might require a username and password.");
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password->View(), u"pa55");
}
