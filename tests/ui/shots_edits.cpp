// The edit and button controls on one demo form (concealed and revealed passwords, a link
// label, PNG buttons enabled and disabled, a folded and an open group box, a memo and a combo
// box), and the proxy credentials dialog.
#include "foundation/uResourceImages.h"
#include "tests/ui/ShotRegistry.h"
#include "ui/fProxy.h"
#include "ui/uCombo.h"
#include "ui/uEdit.h"
#include "ui/uForm.h"
#include "ui/uGraphics.h"
#include "ui/uHLink.h"
#include "ui/uMemo.h"
#include "ui/uSpeedButton.h"
#include "ui/uSpeedButtonEx.h"

#include <QGroupBox>
#include <QLabel>

namespace {

using namespace lm;

// The constructor fills the form from top to bottom with one running offset, top. Row and Box take
// it by reference and move it past what they add; Caption takes it by value, so code that pairs a
// caption with another control must add its own step. The controls are children of the form or of
// a box on it, and Qt deletes them with it.
class TFrmEditsDemo : public TLmForm
{
  public:
    TFrmEditsDemo()
    {
        setObjectName(QStringLiteral("FrmEditsDemo"));
        setWindowTitle(QStringLiteral("Lockmere"));
        setFixedSize(Scale(460), Scale(420));
        QFont font = this->font();
        font.setPixelSize(Scale(11));
        setFont(font);

        int top = Scale(12);
        Row(QStringLiteral("Username:"), top)->WriteText(QStringLiteral("alice@example.com"));
        TTntEdit* concealed = Row(QStringLiteral("Password:"), top);
        concealed->SetPasswordChar(u'\u2022');
        concealed->WriteText(QStringLiteral("correct horse"));
        TTntEdit* revealed = Row(QStringLiteral("Revealed:"), top);
        revealed->SetPasswordChar(u'\u2022');
        revealed->WriteText(QStringLiteral("correct horse"));
        // The character and the text are those of the row above; this call makes the difference
        // between the two.
        revealed->SetConcealed(false);

        // A field row: a borderless edit with its copy button, tinted as under the mouse.
        TTntEdit* field = Row(QStringLiteral("Field row:"), top);
        field->SetBorderStyle(TBorderStyle::bsNone);
        field->WriteText(QStringLiteral("borderless, tinted"));
        // Makes room for the copy button within the row. At a scale of one the edit covers 100 to
        // 413, and right() gives that last pixel, so the button covers 417 to 438, inside the 100
        // to 439 of the other edits.
        field->resize(field->width() - Scale(26), field->height());
        QPalette tinted = field->palette();
        tinted.setColor(QPalette::Base, HoverTintColor());
        field->setPalette(tinted);
        auto* copy = new TSpeedButtonEx(this);
        copy->setGeometry(field->geometry().right() + Scale(4), field->y(), Scale(22), field->height());
        copy->SetPngImage(LoadResourceImage(u"type-password-16px"));
        copy->SetLinkedEdit(field);
        copy->setAutoRaise(true);

        Caption(QStringLiteral("Website:"), top);
        auto* link = new TLabel(this);
        link->setGeometry(Scale(100), top, Scale(180), Scale(18));
        link->show();
        // The address is too long for a label this narrow, so the shot shows what the label does
        // with text that does not fit.
        link->SetLink(QStringLiteral("https://accounts.example.com/sign-in/with/a/long/path/index.html"));
        top += Scale(28);

        auto* combo = new TComboBox(this);
        combo->setGeometry(Scale(100), top, Scale(180), Scale(22));
        combo->addItems({QStringLiteral("Norway"), QStringLiteral("Sweden")});
        Caption(QStringLiteral("Country:"), top)->setBuddy(combo);
        top += Scale(32);

        // PNG buttons: enabled, disabled blended, disabled grey, flat.
        const QImage glyph = LoadResourceImage(u"type-login-16px");
        // Blended and Grey differ in their options alone, Enabled and Flat in the flat flag alone,
        // so a changed picture points to one setting.
        const struct
        {
            const char* caption;
            bool enabled;
            TPngOptions options;
            bool flat;
        } buttons[] = {
            {"Enabled", true, TPngOption::pngBlendOnDisabled, false},
            {"Blended", false, TPngOption::pngBlendOnDisabled, false},
            {"Grey", false, TPngOption::pngGrayscaleOnDisabled, false},
            {"Flat", true, TPngOption::pngBlendOnDisabled, true},
        };
        int left = Scale(12);
        for (const auto& b : buttons) {
            auto* button = new TBitBtn(this);
            button->setGeometry(left, top, Scale(100), Scale(26));
            button->setText(QString::fromLatin1(b.caption));
            button->SetPngImage(glyph);
            button->SetPngOptions(b.options);
            button->SetFlat(b.flat);
            button->setEnabled(b.enabled);
            // At a scale of one the buttons start at 12, 120, 228 and 336, and the last ends at
            // 436 of the form's 460.
            left += Scale(108);
        }
        top += Scale(34);
        for (bool enabled : {true, false}) {
            auto* speed = new TSpeedButton(this);
            speed->setGeometry(Scale(12) + (enabled ? 0 : Scale(32)), top, Scale(26), Scale(26));
            speed->SetPngImage(LoadResourceImage(u"type-credit-card-16px"));
            speed->setEnabled(enabled);
            speed->setAutoRaise(true);
        }
        top += Scale(36);

        // Both open as designed; folding the first moves the second up and shrinks the form.
        TSpeedButton* first = Box(QStringLiteral("Folded box"), top);
        Box(QStringLiteral("Open box"), top);
        // Replaces the height set at the start: at a scale of one the boxes stand at 254 and 342,
        // top ends at 430 and the form becomes 434 high. It has to come before the fold, since
        // setting the open height afterwards would undo the shrinking.
        setFixedHeight(top + Scale(4));
        first->SetCollapsed(true);
    }

  private:
    // Returns the label so that the caller can make its control the buddy. Auto-sizing is off to
    // keep the given width, which the right alignment needs to line the captions up beside the
    // controls.
    QLabel* Caption(const QString& text, int top)
    {
        auto* label = new QLabel(text, this);
        label->setGeometry(Scale(12), top, Scale(84), Scale(21));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        SetLabelAutoSize(label, false);
        return label;
    }

    TTntEdit* Row(const QString& caption, int& top)
    {
        auto* edit = new TTntEdit(this);
        edit->setGeometry(Scale(100), top, Scale(340), Scale(21));
        Caption(caption, top)->setBuddy(edit);
        top += Scale(28);
        return edit;
    }

    // Returns the fold button, not the box, because folding goes through it. Button and memo are
    // children of the box, so their positions count from its corner and they move along with it.
    TSpeedButton* Box(const QString& title, int& top)
    {
        auto* box = new QGroupBox(title, this);
        box->setGeometry(Scale(12), top, Scale(436), Scale(80));
        auto* toggle = new TSpeedButton(box);
        toggle->setGeometry(box->width() - Scale(22), Scale(0), Scale(18), Scale(18));
        auto* memo = new TTntMemo(box);
        memo->setGeometry(Scale(10), Scale(22), Scale(416), Scale(50));
        memo->setPlainText(QStringLiteral("Notes of the item,\nin a resizable memo."));
        memo->Resizable = true;
        toggle->SetGroupBox(box);
        top += box->height() + Scale(8);
        return toggle;
    }
};

} // namespace

LM_SCREENSHOT("FrmEditsDemo")
{
    // The shots run one after another in one process and share this global, so each sets the style
    // it needs and does not depend on which ran before.
    lm::LookStyle = 0;
    return std::make_unique<TFrmEditsDemo>();
}

LM_SCREENSHOT("FrmProxy")
{
    lm::LookStyle = 0;
    auto dialog = std::make_unique<lm::TFrmProxy>();
    dialog->SetProxyHost(QStringLiteral("proxy.example.com"));
    dialog->edtUserName->WriteText(QStringLiteral("alice"));
    dialog->edtPassword->WriteText(QStringLiteral("hunter2"));
    return dialog;
}
