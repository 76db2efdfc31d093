/*
 * Asks whether to open a vault found in the user's Dropbox and gives the answer as the modal
 * result of the button pressed: mrYes, mrNo or mrCancel. The constructor lays out the whole dialog
 * and centres it on the primary screen. It also creates a message window that lives as long as the
 * dialog and brings it to the front when WM_LM_SHOW arrives. The check box acts apart from the
 * answer, writing its setting on each click.
 */
#include "shell/fDropboxDetected.h"

#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "shell/uSecondInstance.h"
#include "shell/uStandIn.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace lm {

namespace {
// These three are unscaled; each use passes them through Scale.
constexpr int kDropboxWidth = 484;
constexpr int kDropboxHeight = 155;
constexpr int kDropboxBand = 60;
} // namespace

TFrmDropboxDetected::TFrmDropboxDetected(QWidget* owner)
    : TLmForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmDropboxDetected"));
    const QString noun = Translate("Lockmere Vault");
    const QString title = TranslateFormat("%s has been detected in your Dropbox", {noun});
    setWindowTitle(title);
    SetGradient(false);
    UseDialogFont();
    // Set early because the centring further down needs the final size.
    setFixedSize(Scale(kDropboxWidth), Scale(kDropboxHeight));

    imgDropbox = new QLabel(this);
    imgDropbox->setObjectName(QStringLiteral("imgDropbox"));
    imgDropbox->setGeometry(Scale(10), Scale(8), Scale(45), Scale(45));
    imgDropbox->setScaledContents(true);
    imgDropbox->setPixmap(QPixmap::fromImage(LoadResourceImage(u"dropbox-Lm-45")));
    lblTitle = new QLabel(title, this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = lblTitle->font();
    bold.setBold(true);
    bold.setPixelSize(Scale(13));
    lblTitle->setFont(bold);
    lblTitle->setGeometry(Scale(66), Scale(20), Scale(kDropboxWidth - 76), Scale(20));
    lblText = new QLabel(TranslateFormat("Would you like to open the %s in your Dropbox?", {noun}), this);
    lblText->setObjectName(QStringLiteral("lblText"));
    lblText->setGeometry(Scale(16), Scale(kDropboxBand + 14), Scale(kDropboxWidth - 32), Scale(18));

    // The box is worded as a negative and the setting as a positive: ticking writes false to
    // siAskForDropbox, unticking writes true.
    chkAgain = new QCheckBox(Translate("&Don't show this message again"), this);
    chkAgain->setObjectName(QStringLiteral("chkAgain"));
    chkAgain->setGeometry(Scale(16), Scale(kDropboxHeight - 34), Scale(200), Scale(20));
    // Written at once, whichever button then closes the prompt.
    connect(chkAgain, &QCheckBox::clicked, this,
            [](bool checked) { WriteSettingBool(siAskForDropbox, !checked); });

    // Each entry holds the address of a button member, which the loop fills in, so the members are
    // unset until it has run.
    const struct
    {
        QPushButton** button;
        const char* name;
        const char* text;
        TModalResult result;
    } designs[] = {{&btnYes, "btnYes", "Yes", mrYes},
                   {&btnNo, "btnNo", "No", mrNo},
                   {&btnCancel, "btnCancel", "Cancel", mrCancel}};
    // Unscaled, this is 484 - 3 * 83 - 4 = 231. The buttons start at 231, 314 and 397, and the
    // last ends at 472, 12 short of the right edge.
    int x = kDropboxWidth - 3 * (75 + 8) - 4;
    for (const auto& design : designs) {
        auto* button = new QPushButton(Translate(design.text), this);
        button->setObjectName(QLatin1String(design.name));
        button->setGeometry(Scale(x), Scale(kDropboxHeight - 37), Scale(75), Scale(25));
        lm::SetModalResult(button, design.result);
        *design.button = button;
        x += 75 + 8;
    }
    btnYes->setDefault(true);
    SetCancelButton(btnCancel);
    // The available area leaves out the taskbar. For an area of 1920 by 1040 at the origin and an
    // unscaled dialog, (959, 519) less (241, 77) puts the corner at (718, 442). Without a screen
    // the position is left alone.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_window = std::make_unique<TMessageWindow>(QString::fromLatin1(DropboxDetectedClass),
                                                QStringLiteral("Lockmere"));
    // The handler keeps a pointer to the dialog. The dialog owns m_window, so the two must go on
    // ending together.
    m_window->SetHandler([this](TMessage& message) {
        if (message.Msg == WM_LM_SHOW)
            RaiseWindow(this);
    });
    FormCreated();
}

TFrmDropboxDetected::~TFrmDropboxDetected() = default;

void TFrmDropboxDetected::paintEvent(QPaintEvent* event)
{
    TLmForm::paintEvent(event);
    QPainter painter(this);
    // Painted over the base background. The picture ends at 8 + 45 = 53, inside the band of 60,
    // and the question starts below it at 74.
    painter.fillRect(QRect(0, 0, width(), Scale(kDropboxBand)), Qt::white);
    painter.setPen(QColor(0xA0, 0xA0, 0xA0));
    painter.drawLine(0, Scale(kDropboxBand), width(), Scale(kDropboxBand));
}

} // namespace lm
