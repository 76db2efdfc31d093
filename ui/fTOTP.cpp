/*
 * Edits a one-time-password address as two plain texts, an account and a secret. SetURI takes the
 * address apart into the two edits and keeps the original in m_uri. GetURI merges the edits back
 * into that original, so it needs SetURI to have run first if parameters without an edit are to be
 * kept. Each change of text in either edit leads to UpdateUI, which alone decides whether OK is
 * enabled.
 */
#include "ui/fTOTP.h"

#include "foundation/uSecureString.h"
#include "foundation/uTranslate.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uTOTP.h"

#include <QLabel>
#include <QPushButton>

namespace lm {

namespace {

constexpr int kDesignWidth = 360;
constexpr int kDesignHeight = 160;

// The non-const data() gives the array a buffer of its own first, so another QByteArray that
// shared the bytes keeps its content.
void Wipe(QByteArray& bytes)
{
    SecureZero(bytes.data(), size_t(bytes.size()));
}

} // namespace

TFrmTOTP::TFrmTOTP(QWidget* owner) : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmTOTP"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("One-time Password")));
    UseDialogFont();

    lblAccount = new QLabel(QString::fromUtf8(LM_TR_NOOP("&Account:")), this);
    lblAccount->setObjectName(QStringLiteral("lblAccount"));
    lblAccount->setGeometry(Scale(12), Scale(14), Scale(kDesignWidth - 24), Scale(15));
    edtAccount = new TTntEdit(this);
    edtAccount->setObjectName(QStringLiteral("edtAccount"));
    edtAccount->setGeometry(Scale(12), Scale(30), Scale(kDesignWidth - 24), Scale(22));
    edtAccount->AccessibleName = Translate("Account");
    lblAccount->setBuddy(edtAccount);

    lblSecret = new QLabel(QString::fromUtf8(LM_TR_NOOP("&Secret:")), this);
    lblSecret->setObjectName(QStringLiteral("lblSecret"));
    lblSecret->setGeometry(Scale(12), Scale(62), Scale(kDesignWidth - 24), Scale(15));
    edtSecret = new TTntEdit(this);
    edtSecret->setObjectName(QStringLiteral("edtSecret"));
    // The secret edit is 24 narrower than the account edit to leave room for the reveal button: it
    // spans 12 to 324, the button 327 to 348, and 348 is also the account edit's right edge.
    edtSecret->setGeometry(Scale(12), Scale(78), Scale(kDesignWidth - 24 - 24), Scale(22));
    edtSecret->SetPasswordChar(u'\u2022');
    edtSecret->AccessibleName = Translate("Secret");
    lblSecret->setBuddy(edtSecret);
    btnReveal = new TRevealButton(this, true);
    btnReveal->SetLinkedEdit(edtSecret);
    btnReveal->setGeometry(Scale(kDesignWidth - 12 - 21), Scale(78), Scale(21), Scale(22));

    AddOkCancelButtons(btnOK, btnCancel);
    const int top = Scale(kDesignHeight - 10 - 25);
    btnCancel->setGeometry(Scale(kDesignWidth - 12 - 75), top, Scale(75), Scale(25));
    btnOK->setGeometry(Scale(kDesignWidth - 12 - 75 - 6 - 75), top, Scale(75), Scale(25));

    connect(edtAccount, &QLineEdit::textChanged, this, &TFrmTOTP::UpdateUI);
    connect(edtSecret, &QLineEdit::textChanged, this, &TFrmTOTP::UpdateUI);
    setFixedSize(Scale(kDesignWidth), Scale(kDesignHeight));
    // Both edits start empty and have sent no textChanged yet, so this call is what disables OK at
    // first.
    UpdateUI();
    FormCreated();
}

TFrmTOTP::~TFrmTOTP()
{
    Wipe(m_uri);
}

QByteArray TFrmTOTP::GetURI() const
{
    QByteArray account = edtAccount->ReadText().toUtf8();
    QByteArray secret = edtSecret->ReadText().toUtf8();
    const QByteArray uri = TOTP::EditURI(m_uri, account, secret);
    Wipe(secret);
    return uri;
}

void TFrmTOTP::SetURI(const QByteArray& uri)
{
    Wipe(m_uri);
    m_uri = uri;
    edtAccount->WriteText(QString::fromUtf8(TOTP::LabelFromURI(uri)));
    QByteArray secret = TOTP::SecretFromURI(uri);
    edtSecret->WriteText(QString::fromUtf8(secret));
    Wipe(secret);
    // An edit whose text stays the same sends no textChanged, so OK's state is worked out here in
    // any case.
    UpdateUI();
}

void TFrmTOTP::UpdateUI()
{
    btnOK->setEnabled(!edtAccount->ReadText().isEmpty() && !edtSecret->ReadText().isEmpty());
}

} // namespace lm
