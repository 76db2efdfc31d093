/*
 * Asks for a proxy's user name and password and lets the user choose not to be asked again.
 * InstallProxyCredentialsDialog registers RunProxyDialog as the prompt; that function hands
 * AskAgain a callback which builds the dialog, fills it, runs it modally and reports the button
 * and the tick. The caller's variables and the true result are set inside the callback, so they
 * stay untouched when it is not run.
 */
#include "ui/fProxy.h"

#include "foundation/uProxySettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "ui/uAgainMessages.h"
#include "ui/uEdit.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace lm {

namespace {

// Sizes before scaling. The fields start at 50, beside the icon, and end 8 short of the right
// edge, so they are 430 - 58 = 372 wide.
constexpr int kDesignWidth = 430;
constexpr int kDesignHeight = 214;

} // namespace

TFrmProxy::TFrmProxy(QWidget* owner)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FrmProxy"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("Proxy Server")));
    UseDialogFont();

    imgIcon = AddAppIcon(8, 8);

    lblMsg = new QLabel(this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setTextFormat(Qt::PlainText);
    lblMsg->setWordWrap(true);
    lblMsg->setGeometry(Scale(50), Scale(10), Scale(kDesignWidth - 58), Scale(30));

    lblUserName = new QLabel(QString::fromUtf8(LM_TR_NOOP("&Username:")), this);
    lblUserName->setObjectName(QStringLiteral("lblUserName"));
    lblUserName->setGeometry(Scale(50), Scale(46), Scale(200), Scale(15));
    edtUserName = new TTntEdit(this);
    edtUserName->setObjectName(QStringLiteral("edtUserName"));
    edtUserName->setGeometry(Scale(50), Scale(62), Scale(kDesignWidth - 58), Scale(21));
    lblUserName->setBuddy(edtUserName);

    lblPassword = new QLabel(QString::fromUtf8(LM_TR_NOOP("&Password:")), this);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    lblPassword->setGeometry(Scale(50), Scale(92), Scale(200), Scale(15));
    edtPassword = new TTntEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setGeometry(Scale(50), Scale(108), Scale(kDesignWidth - 58), Scale(21));
    edtPassword->SetPasswordChar(u'*');
    lblPassword->setBuddy(edtPassword);

    chkAgain = new QCheckBox(
        QString::fromUtf8(LM_TR_NOOP("Remember my credentials (don't show this message again)")), this);
    chkAgain->setObjectName(QStringLiteral("chkAgain"));
    chkAgain->setGeometry(Scale(50), Scale(140), Scale(kDesignWidth - 58), Scale(17));
    // Ticked from the start, so closing the dialog without touching the box, even with Cancel,
    // reports a tick.
    chkAgain->setChecked(true);

    AddOkCancelButtons(btnOK, btnCancel);
    // Before scaling the row is at 214 - 41 = 173, with Cancel at 430 - 83 = 347 and OK at 430 -
    // 164 = 266, which leaves 6 between them.
    const int top = Scale(kDesignHeight - 8 - 25 - 8);
    btnCancel->setGeometry(Scale(kDesignWidth - 8 - 75), top, Scale(75), Scale(25));
    btnOK->setGeometry(Scale(kDesignWidth - 8 - 75 - 6 - 75), top, Scale(75), Scale(25));

    setFixedSize(Scale(kDesignWidth), Scale(kDesignHeight));
    SetProxyHost(QString());
    FormCreated();
}

void TFrmProxy::SetProxyHost(const QString& host)
{
    lblMsg->setText(FormatText(Translate("The proxy %s might require a username and password."), {host}));
    // Started afresh on each call: the constructor has already put in a message with an empty
    // host, which must not stay in front of the real one.
    SetReaderText(QString());
    AddReaderText(windowTitle());
    AddReaderText(lblMsg->text());
}

bool RunProxyDialog(QWidget* owner, const QString& proxyHost, QString& user, ISecureStringW& password)
{
    bool confirmed = false;
    AskAgain(TAgainAnswers(), kProxyAgainMessage, [&] {
        TFrmProxy dialog(owner);
        dialog.SetProxyHost(proxyHost);
        dialog.CenterOnWindow(owner ? owner : ApplicationMainForm());
        dialog.edtUserName->WriteText(user);
        // A null password leaves the field empty and is not dereferenced.
        if (password) {
            QString shown = password->Text();
            dialog.edtPassword->WriteText(shown);
            shown.fill(QChar(0));
        }
        TAgainDialogAnswer answer;
        answer.ModalResult = dialog.ShowModal(TLoopSite::ProxyDialog);
        answer.Ticked = dialog.chkAgain->isChecked();
        // Only OK writes to the caller's variables; any other result leaves both as they were
        // passed in.
        if (answer.ModalResult == mrOk) {
            confirmed = true;
            user = dialog.edtUserName->ReadText();
            QString entered = dialog.edtPassword->ReadText();
            password = NewSecureStringW(entered);
        }
        // The edit's own copy goes with the dialog; leave it empty first.
        dialog.edtPassword->WriteText(QString());
        return answer;
    });
    return confirmed;
}

void InstallProxyCredentialsDialog()
{
    SetProxyCredentialsPrompt(&RunProxyDialog);
}

} // namespace lm
