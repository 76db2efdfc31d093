// The toolkit's windows: an again-message with a long text, a progress window with a web
// address and Cancel, and a demo base form in look styles 0, 1 and 2.
#include "tests/ui/ShotRegistry.h"
#include "ui/fAgainMessageDlg.h"
#include "ui/fProgressDlg.h"
#include "ui/uForm.h"
#include "ui/uGraphics.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>

namespace {

using namespace lm;

// A strip in the look style's band colours.
class TBandStrip : public QWidget
{
  public:
    using QWidget::QWidget;

  protected:
    // The colours are looked up at each paint, so LookStyle must still hold the wanted style when
    // the strip is drawn, not just when it is created.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        FillGradient(painter, rect(), GetBandColorLight(LookStyle), GetBandColorDark(LookStyle), false);
    }
};

// All the work is in the constructor, which reads LookStyle for the list's colours; the style must
// therefore be set before a form is created. The controls are children of the form and go with it.
class TFrmDemo : public TLmForm
{
  public:
    TFrmDemo()
    {
        setObjectName(QStringLiteral("FrmDemo"));
        setWindowTitle(QStringLiteral("Lockmere"));
        // The size comes first because the strip and the buttons below are placed from width() and
        // height(). Those are already scaled and must not go through Scale again.
        setFixedSize(Scale(420), Scale(260));
        SetBottomBand(true);

        auto* strip = new TBandStrip(this);
        strip->setGeometry(0, 0, width(), Scale(6));

        auto* lblName = new QLabel(QStringLiteral("Vault name:"), this);
        lblName->setObjectName(QStringLiteral("lblName"));
        lblName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // With auto-size off the label keeps the box it is given. Its right-aligned text then ends
        // at 12 + 90 = 102, which is 8 before the edit box at 110.
        SetLabelAutoSize(lblName, false);
        lblName->setGeometry(Scale(12), Scale(20), Scale(90), Scale(22));
        auto* edtName = new QLineEdit(QStringLiteral("Personal"), this);
        edtName->setObjectName(QStringLiteral("edtName"));
        edtName->setGeometry(Scale(110), Scale(20), Scale(298), Scale(22));

        auto* lstItems = new QListWidget(this);
        lstItems->setObjectName(QStringLiteral("lstItems"));
        lstItems->setGeometry(Scale(110), Scale(52), Scale(298), Scale(104));
        lstItems->addItems({QStringLiteral("Bank of Example"), QStringLiteral("example.com"),
                            QStringLiteral("Mail account"), QStringLiteral("Wi-Fi at home")});
        // A selected row is needed for the two highlight colours to be seen.
        lstItems->setCurrentRow(1);
        // palette() gives a copy, so the four colours take effect only with setPalette. They are
        // fixed from then on, and a later change of LookStyle does not reach the list.
        QPalette palette = lstItems->palette();
        palette.setColor(QPalette::Base, ToQColor(GetStyleWindowColor(LookStyle)));
        palette.setColor(QPalette::Text, ToQColor(GetStyleTextColor(LookStyle)));
        palette.setColor(QPalette::Highlight, ToQColor(GetHighlightColor(LookStyle)));
        palette.setColor(QPalette::HighlightedText, ToQColor(GetHighlightTextColor(LookStyle)));
        lstItems->setPalette(palette);

        auto* chkLock = new QCheckBox(QStringLiteral("Lock when the computer sleeps"), this);
        chkLock->setObjectName(QStringLiteral("chkLock"));
        chkLock->setChecked(true);
        chkLock->setGeometry(Scale(110), Scale(166), Scale(298), Scale(20));

        // The band was switched on above, before its height is asked for here.
        const int bandTop = height() - BottomBandHeight();
        auto* btnOK = new QPushButton(QStringLiteral("OK"), this);
        btnOK->setObjectName(QStringLiteral("btnOK"));
        // Counted from the right edge: margin 8, Cancel 75, gap 6, OK 75. At scale 1, OK runs from
        // 256 to 331 and Cancel from 337 to 412 of 420.
        btnOK->setGeometry(width() - Scale(8 + 75 + 6 + 75), bandTop + Scale(8), Scale(75), Scale(25));
        btnOK->setDefault(true);
        auto* btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
        btnCancel->setObjectName(QStringLiteral("btnCancel"));
        btnCancel->setGeometry(width() - Scale(8 + 75), bandTop + Scale(8), Scale(75), Scale(25));
        // Comes last, when all controls exist and have their names and places.
        FormCreated();
    }
};

// LookStyle is global and stays as set here after the form is returned.
std::unique_ptr<QWidget> Demo(int style)
{
    LookStyle = std::uint8_t(style);
    return std::make_unique<TFrmDemo>();
}

} // namespace

LM_SCREENSHOT("FrmAgainMessageDlg-long")
{
    // Set explicitly, because a demo shot may have run before and left style 1 or 2 behind.
    lm::LookStyle = 0;
    auto dialog = lm::CreateAgainMessageDlg(nullptr, 10);
    dialog->setWindowTitle(QStringLiteral("Warning"));
    return dialog;
}

LM_SCREENSHOT("FrmAgainMessageDlg-question")
{
    lm::LookStyle = 0;
    auto dialog = lm::CreateAgainMessageDlg(nullptr, 9);
    dialog->setWindowTitle(QStringLiteral("Confirm"));
    // The same two buttons serve as Yes and No; only their captions change. The ampersand makes
    // the next letter the shortcut, here Y, N and D.
    dialog->btnOK->setText(QStringLiteral("&Yes"));
    dialog->btnCancel->setText(QStringLiteral("&No"));
    dialog->chkAgain->setText(QStringLiteral("&Don't show this question again"));
    return dialog;
}

// The height adds up to 107. The commas within QSize are shielded by its parentheses, so the macro
// sees two arguments.
LM_SCREENSHOT("FrmProgressDlg-web", QSize(474, 45 + 13 + 8 + 25 + 16))
{
    lm::LookStyle = 0;
    return lm::ShowProgressDlgEx(nullptr, QStringLiteral("Downloading the update..."),
                                 QStringLiteral("https://downloads.example.com/lockmere/releases/4.0.2/"
                                                "linux/x86_64/TervaLockmere-4.0.2-setup.tar.gz"),
                                 true);
}

// These are the form's own measures before Scale, so the two agree at scale 1.
LM_SCREENSHOT("FrmDemo-style0", QSize(420, 260))
{
    return Demo(0);
}

LM_SCREENSHOT("FrmDemo-style1", QSize(420, 260))
{
    return Demo(1);
}

LM_SCREENSHOT("FrmDemo-style2", QSize(420, 260))
{
    return Demo(2);
}
