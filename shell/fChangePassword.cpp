/*
 * Asks for a new master password twice and, where needed, for the old one first. Each change in an
 * edit runs UpdateOk, directly or through Rate, which also refreshes the strength bar; OK stays
 * disabled until ChangePasswordOkAllowed agrees. OkClicked then has the old password checked
 * before it closes the form with mrOk. The caller reads the results through OldPassword and
 * NewPassword while the form still exists, because the destructor clears the edits.
 */
#include "shell/fChangePassword.h"

#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "shell/uIntegrationApi.h"
#include "ui/uEdit.h"
#include "ui/uStrengthBar.h"
#include "vault/uPasswordStrength.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

namespace lm {

namespace {
constexpr int kPwWidth = 420;
constexpr int kPwRowHeight = 62;
constexpr int kPwEditLeft = 130;
constexpr int kPwEditWidth = 170;
constexpr int kPwMismatchHeight = 20;

QLabel* MakePwLabel(QWidget* parent, const char* name, const QString& text, int top)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(12, top + 3, kPwEditLeft - 16, 18);
    return label;
}

TTntEdit* MakePwEdit(QWidget* parent, const char* name, QLabel* label, int top)
{
    auto* edit = new TTntEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->SetPasswordChar(QChar(0x2022));
    edit->setGeometry(kPwEditLeft, top, kPwEditWidth, 23);
    // The ampersand in the label marks its shortcut key, so it is removed from the name given to
    // screen readers. The buddy link makes that shortcut move the focus to this edit.
    edit->AccessibleName = StripAmpersands(label->text());
    label->setBuddy(edit);
    return edit;
}

QPushButton* MakePwSecureButton(QWidget* parent, const char* name, int top)
{
    auto* button = new QPushButton(Translate("Secure Desktop"), parent);
    button->setObjectName(QLatin1String(name));
    // Without focus the button stays out of the tab order, and a click leaves the cursor in the
    // edit.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(parent->style()->standardIcon(QStyle::SP_VistaShield));
    // It starts at x 306, 6 past the edit, and is 102 wide, so it ends at 408, 12 short of the
    // form's edge.
    button->setGeometry(kPwEditLeft + kPwEditWidth + 6, top - 1, kPwWidth - kPwEditLeft - kPwEditWidth - 18,
                        25);
    button->setVisible(ShellIntegration().HasSecureDesktop());
    return button;
}

QProgressBar* MakePwBar(QWidget* parent, const char* name, int top)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    // The bar shares the strip under the edit with the rating: it covers x 130 to 220, and the
    // rating 224 to 300, ending level with the edit.
    bar->setGeometry(kPwEditLeft, top + 27, kPwEditWidth - 80, 12);
    return bar;
}

QLabel* MakePwRating(QWidget* parent, const char* name, int top)
{
    // Starts with the rating for 0, which fits an empty edit before any textChanged has arrived.
    auto* rating = new QLabel(GetStrengthRating(0), parent);
    rating->setObjectName(QLatin1String(name));
    rating->setGeometry(kPwEditLeft + kPwEditWidth - 76, top + 24, 76, 18);
    rating->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return rating;
}

// The edit's text for a password holder; the temporary copy is zeroed by the holder.
ISecureStringW PwEditPassword(const TTntEdit* edit)
{
    QString text = edit->ReadText();
    return NewSecureStringW(text);
}
} // namespace

bool ChangePasswordOkAllowed(const QString& newPassword, const QString& verify, bool oldShown,
                             const QString& oldPassword)
{
    // Trimming only serves to refuse blank entries; the comparison uses the text as typed, so
    // "abc" and "abc " do not match. The old password needs one character at least, and a space
    // counts.
    return !newPassword.trimmed().isEmpty() && !verify.trimmed().isEmpty() && verify == newPassword &&
           (!oldShown || !oldPassword.isEmpty());
}

// Enter mode overrides oldNeeded, so the old password row is shown only for a real change.
TFrmChangePassword::TFrmChangePassword(QWidget* owner, bool oldNeeded, bool enterMode)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_oldShown(oldNeeded && !enterMode)
{
    setObjectName(QStringLiteral("FrmChangePassword"));
    setWindowTitle(enterMode ? Translate("Enter Master Password") : Translate("Change Master Password"));
    SetGradient(false);
    SetBottomBand(true);
    UseDialogFont();

    // The old row is built even when it stays hidden, because UpdateOk and ClearPasswords use
    // edtOld in both cases.
    pnlOld = new QWidget(this);
    pnlOld->setObjectName(QStringLiteral("pnlOld"));
    pnlOld->setGeometry(0, 0, kPwWidth, 40);
    lblOld = MakePwLabel(pnlOld, "lblOld", Translate("&Old Password:"), 14);
    edtOld = MakePwEdit(pnlOld, "edtOld", lblOld, 14);
    btnOld = MakePwSecureButton(pnlOld, "btnOld", 14);
    pnlOld->setVisible(m_oldShown);

    // The new password row starts at 48 below the old row, or at 14 without it, and everything
    // further down is placed relative to this value.
    const int top = m_oldShown ? 40 + 8 : 14;
    lblNew = MakePwLabel(this, "lblNew", Translate("&New Password:"), top);
    edtNew = MakePwEdit(this, "edtNew", lblNew, top);
    btnNew = MakePwSecureButton(this, "btnNew", top);
    pbNew = MakePwBar(this, "pbNew", top);
    pnlNew = MakePwRating(this, "pnlNew", top);
    lblVerify = MakePwLabel(this, "lblVerify", Translate("&Re-enter Password:"), top + kPwRowHeight);
    edtVerify = MakePwEdit(this, "edtVerify", lblVerify, top + kPwRowHeight);
    btnVerify = MakePwSecureButton(this, "btnVerify", top + kPwRowHeight);
    pbVerify = MakePwBar(this, "pbVerify", top + kPwRowHeight);
    pnlVerify = MakePwRating(this, "pnlVerify", top + kPwRowHeight);
    ColourStrengthBar(pbNew, 0);
    ColourStrengthBar(pbVerify, 0);
    lblMismatch = new QLabel(Translate("The two new passwords do not match."), this);
    lblMismatch->setObjectName(QStringLiteral("lblMismatch"));
    lblMismatch->setGeometry(kPwEditLeft, top + 2 * kPwRowHeight - 16, kPwWidth - kPwEditLeft - 12,
                             kPwMismatchHeight);
    lblMismatch->setStyleSheet(QStringLiteral("color: #B00020;"));
    lblMismatch->setVisible(false);

    AddOkCancelButtons(btnOK, btnCancel);
    btnOK->setEnabled(false);
    // OK closes only once the old password is proved.
    lm::SetModalResult(btnOK, mrNone);
    connect(btnOK, &QPushButton::clicked, this, &TFrmChangePassword::OkClicked);
    // The mismatch line covers top + 108 to top + 128, and the band begins at top + 132. With the
    // old row shown that makes 180 plus the band, without it 146.
    const int height = top + 2 * kPwRowHeight + kPwMismatchHeight - 12 + BottomBandHeight();
    setFixedSize(Scale(kPwWidth), Scale(height));
    btnCancel->setGeometry(kPwWidth - 12 - 75, height - BottomBandHeight() + 10, 75, 25);
    btnOK->setGeometry(kPwWidth - 12 - 75 - 8 - 75, height - BottomBandHeight() + 10, 75, 25);

    // The old password gets no strength rating, so its edit goes straight to UpdateOk, while the
    // other two reach it at the end of Rate.
    connect(edtOld, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(edtNew, &QLineEdit::textChanged, this, [this] { Rate(edtNew, pbNew, pnlNew); });
    connect(edtVerify, &QLineEdit::textChanged, this, [this] { Rate(edtVerify, pbVerify, pnlVerify); });
    connect(btnOld, &QPushButton::clicked, this, [this] { EnterOnSecureDesktop(lblOld, edtOld); });
    connect(btnNew, &QPushButton::clicked, this, [this] { EnterOnSecureDesktop(lblNew, edtNew); });
    connect(btnVerify, &QPushButton::clicked, this, [this] { EnterOnSecureDesktop(lblVerify, edtVerify); });
    edtOld->setFocus();
    // With the old row hidden, the new password is the first edit the user can see.
    if (!m_oldShown)
        edtNew->setFocus();
    if (owner)
        CenterOnWindow(owner->window());
    FormCreated();
}

TFrmChangePassword::~TFrmChangePassword()
{
    // Child widgets are deleted by the base class after this body has run, so the edits still
    // exist here.
    ClearPasswords();
}

ISecureStringW TFrmChangePassword::OldPassword() const
{
    return PwEditPassword(edtOld);
}

ISecureStringW TFrmChangePassword::NewPassword() const
{
    return PwEditPassword(edtNew);
}

void TFrmChangePassword::OkClicked()
{
    // The check runs only if the old row is shown and a check has been set; otherwise the form
    // closes with mrOk at once. The new passwords are not compared again, since OK is enabled only
    // while UpdateOk finds them equal.
    if (m_oldShown && CheckOldPassword && !CheckOldPassword(OldPassword())) {
        ModalMessage(TLoopSite::ChangePasswordWarning, this, QMessageBox::Warning, windowTitle(),
                     TranslateFormat("The old password is wrong.\r\n\r\nPlease type the password that "
                                     "unlocks your %s.",
                                     {Translate("Lockmere Vault")}));
        // The wrong text is selected so that typing replaces it. Returning here leaves the form
        // open, as the button itself carries mrNone.
        edtOld->selectAll();
        edtOld->setFocus();
        return;
    }
    SetModalResult(mrOk);
}

void TFrmChangePassword::ClearPasswords()
{
    for (TTntEdit* edit : {edtOld, edtNew, edtVerify})
        edit->clear();
}

void TFrmChangePassword::Rate(TTntEdit* edit, QProgressBar* bar, QLabel* rating)
{
    QByteArray utf8 = edit->ReadText().toUtf8();
    const int score = GetPasswordStrength(utf8);
    // The bytes are overwritten only after the score has been taken from them.
    utf8.fill('\0');
    // QProgressBar ignores a value outside its range and would go on showing the previous one,
    // hence the clamp. The tooltip and the rating get the score as it came.
    bar->setValue(std::clamp(score, 0, 100));
    bar->setToolTip(QStringLiteral("%1%").arg(score));
    rating->setText(GetStrengthRating(score));
    ColourStrengthBar(bar, score);
    UpdateOk();
}

void TFrmChangePassword::UpdateOk()
{
    QString fresh = edtNew->ReadText();
    QString verify = edtVerify->ReadText();
    QString old = edtOld->ReadText();
    btnOK->setEnabled(ChangePasswordOkAllowed(fresh, verify, m_oldShown, old));
    // Only once something is re-entered: an empty second edit is not yet a mismatch.
    lblMismatch->setVisible(!verify.isEmpty() && verify != fresh);
    // Both tests above need the copies, so they are zeroed last.
    for (QString* copy : {&fresh, &verify, &old})
        copy->fill(QChar(0));
}

void TFrmChangePassword::EnterOnSecureDesktop(QLabel* label, TTntEdit* edit)
{
    const ISecureStringW password = ShellIntegration().RunSecureDesktopPrompt(StripAmpersands(label->text()));
    // A null result means no password came back, and the edit keeps what it had.
    if (!password)
        return;
    QString text = password->Text();
    edit->WriteText(text);
    text.fill(QChar(0));
}

} // namespace lm
