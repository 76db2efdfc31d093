/*
 * Builds the About dialog in code and keeps two of its parts placed when the size changes. The
 * constructor creates the picture, a divider line, three centred labels and the Close button, with
 * sizes passed through Scale. The horizontal place of the picture and the height of the rights
 * line inside the bottom band are settled in resizeEvent.
 */
#include "shell/fAbout.h"

#include "foundation/uFileVersion.h"
#include "foundation/uResourceImages.h"
#include "foundation/uTranslate.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace lm {

namespace {

// The 183 x 34 picture: the program's icon and its name.
QPixmap AboutPicture(int width, int height)
{
    QPixmap picture(width, height);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QImage icon = LoadResourceImage(u"lockmere-32px");
    // The icon is a square with 1 px left above and below. For the 183 x 34 picture it is 32 px,
    // its own size, the name starts at x 38 and the font is 22 px high.
    const int side = height - 2;
    painter.drawImage(QRect(0, 1, side, side), icon);
    QFont font = painter.font();
    font.setPixelSize(height * 2 / 3);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0x1f, 0x4e, 0x79));
    painter.drawText(QRect(side + 6, 0, width - side - 6, height), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Lockmere"));
    return picture;
}

} // namespace

TFrmAbout::TFrmAbout(QWidget* owner) : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmAbout"));
    setWindowTitle(Translate("About"));
    SetBottomBand(true);
    UseDialogFont();
    setFixedSize(Scale(340), Scale(236));

    imgAbout = new QLabel(this);
    imgAbout->setObjectName(QStringLiteral("imgAbout"));
    imgAbout->setScaledContents(true);
    imgAbout->setGeometry(0, Scale(20), Scale(183), Scale(34));
    imgAbout->setPixmap(AboutPicture(Scale(183), Scale(34)));

    pnlAbout = new QFrame(this);
    pnlAbout->setObjectName(QStringLiteral("pnlAbout"));
    pnlAbout->setFrameShape(QFrame::HLine);
    pnlAbout->setFrameShadow(QFrame::Sunken);
    pnlAbout->setGeometry(Scale(16), Scale(66), Scale(308), Scale(2));

    // Each label gets the same box, 8 in from the left and 324 wide, which leaves 8 on the right
    // of the 340 wide form, so centred text is centred on the window too. Plain text keeps Qt from
    // reading a translation as markup.
    auto centred = [this](const char* name, const QString& text, int top) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter);
        SetLabelAutoSize(label, false);
        label->setGeometry(Scale(8), Scale(top), Scale(324), Scale(18));
        return label;
    };
    lblAppTitle = centred("lblAppTitle", Translate("Lockmere for Linux"), 80);
    QFont bold = lblAppTitle->font();
    bold.setBold(true);
    lblAppTitle->setFont(bold);
    lblVersion =
        centred("lblVersion", QStringLiteral("%1 %2").arg(Translate("Version"), GetProgramVersion()), 100);
    lblCopyright = centred("lblCopyright", Translate("Copyright © Lockmere developers. All rights reserved."),
                           height() - BottomBandHeight() + Scale(4));
    lblCopyright->setStyleSheet(QStringLiteral("color: white"));

    btnClose = new QPushButton(Translate("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(Scale(133), Scale(140), Scale(75), Scale(25));
    btnClose->setDefault(true);
    lm::SetModalResult(btnClose, mrCancel);
    SetCancelButton(btnClose);

    FormCreated();
    // The texts are taken as they are at this moment, so the title and labels must have their
    // final wording before these calls.
    AddReaderText(windowTitle());
    AddReaderText(lblAppTitle->text());
    AddReaderText(lblVersion->text());
}

void TFrmAbout::resizeEvent(QResizeEvent* event)
{
    TLmForm::resizeEvent(event);
    // Only the left edge changes. At a scale of 1 it is (340 - 183) / 2 = 78, in place of the 0
    // set in the constructor.
    imgAbout->move(AboutImageLeft(width(), imgAbout->width()), imgAbout->y());
    lblCopyright->move(lblCopyright->x(),
                       height() - BottomBandHeight() + (BottomBandHeight() - lblCopyright->height()) / 2);
}

} // namespace lm
