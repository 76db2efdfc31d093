/*
 * Builds and runs a fixed-size, frameless window whose buttons lead to a usable vault by one of
 * three routes. Each route ends in the modal result mrOk on success; a cancelled or failed attempt
 * leaves the window open for another choice. The folder picker, the vault creation and the error
 * report go through replaceable function members that the constructor fills, so the click handlers
 * hold the flow and the defaults do the real work. Labels that act as links are served by an event
 * filter, and a message window owned by the form lets it be raised from outside.
 */
#include "shell/fWelcome.h"

#include "foundation/VqFile.h"
#include "foundation/uContact.h"
#include "foundation/uExceptions.h"
#include "foundation/uFileProcs.h"
#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "shell/fErrorDlg.h"
#include "shell/uIntegrationApi.h"
#include "shell/uNewVault.h"
#include "shell/uSecondInstance.h"
#include "shell/uStandIn.h"
#include "vault/uKeychain.h"
#include "vault/uVaultFolder.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace lm {

namespace {
// The constructor places its controls in plain pixels, so a change here must be carried there too.
// The picture, for one, is 548 by 231 at (1, 1), which is this width less one border pixel on each
// side.
constexpr int kWelcomeWidth = 550;
constexpr int kWelcomeHeight = 473;
constexpr char kQuickStartPath[] = "https://support.lockmere.example/guides/linux/quick-start.html";

QString WelcomeVaultNoun()
{
    return Translate("Lockmere Vault");
}

// The font is set in pixels, not points, so that the text keeps its proportion to the fixed
// rectangle in `place`. The parent owns the button.
QPushButton* MakeWelcomeButton(QWidget* parent, const char* name, const QString& text, const QRect& place)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    QFont font = button->font();
    font.setPixelSize(13);
    button->setFont(font);
    button->setGeometry(place);
    return button;
}

QLabel* MakeWelcomeCaption(QWidget* parent, const char* name, const QString& text, const QRect& under)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // QRect::bottom() is the last row inside the rectangle. For a button at top 262 and 54 high it
    // is 315, so the caption starts at 319 and ends at 334, clear of the restore button at 350.
    label->setGeometry(under.left(), under.bottom() + 4, under.width(), 16);
    return label;
}

// The product folder counts only if the call succeeds and the folder exists; otherwise the picker
// starts in the general documents folder.
QString WelcomeStartFolder()
{
    QString folder;
    if (GetProductDocumentsFolder(true, folder) && IsExistingFolder(folder))
        return folder;
    return GetDocumentsFolder();
}
} // namespace

QImage WelcomePicture(QSize size)
{
    // A QImage made from a size has undefined pixels, so the gradient must fill the whole
    // rectangle before anything is drawn over it.
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    QLinearGradient band(0, 0, 0, size.height());
    band.setColorAt(0, QColor(0x2C, 0x4A, 0x6E));
    band.setColorAt(1, QColor(0x17, 0x2A, 0x40));
    painter.fillRect(picture.rect(), band);
    const QImage icon = LoadResourceImage(u"lockmere-256px");
    const int side = size.height() / 2;
    // The text is placed from this rectangle even when the icon fails to load, so the layout stays
    // the same. At 548 by 231 the side is 115, the icon spans x 32 to 146, and the text starts at
    // 170 with a width of 362, leaving 16 pixels at the right.
    const QRect iconRect(32, (size.height() - side) / 2, side, side);
    if (!icon.isNull())
        painter.drawImage(iconRect, icon);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(28);
    font.setBold(true);
    painter.setFont(font);
    const QRect text(iconRect.right() + 24, 0, size.width() - iconRect.right() - 40, size.height());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     TranslateFormat("Welcome to %s", {QStringLiteral("Lockmere")}));
    return picture;
}

TFrmLmWelcome::TFrmLmWelcome(QWidget* owner)
    : TVclForm(owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FrmLmWelcome"));
    setWindowTitle(TranslateFormat("Welcome to %s", {QStringLiteral("Lockmere")}));
    setFixedSize(kWelcomeWidth, kWelcomeHeight);

    imgWelcome = new QLabel(this);
    imgWelcome->setObjectName(QStringLiteral("imgWelcome"));
    imgWelcome->setGeometry(1, 1, 548, 231);
    imgWelcome->setPixmap(QPixmap::fromImage(WelcomePicture(QSize(548, 231))));

    const QString product = QStringLiteral("Lockmere");
    const QRect createPlace(40, 262, 220, 54);
    const QRect openPlace(290, 262, 220, 54);
    btnCreateNew =
        MakeWelcomeButton(this, "btnCreateNew", TranslateFormat("I am new to %s", {product}), createPlace);
    lblCreateNew = MakeWelcomeCaption(this, "lblCreateNew",
                                      TranslateFormat("Create new %s", {WelcomeVaultNoun()}), createPlace);
    btnOpenExisting = MakeWelcomeButton(this, "btnOpenExisting",
                                        TranslateFormat("I have used %s before", {product}), openPlace);
    lblOpenExisting = MakeWelcomeCaption(
        this, "lblOpenExisting", TranslateFormat("Open existing %s", {WelcomeVaultNoun()}), openPlace);
    btnRestoreBackup = MakeWelcomeButton(this, "btnRestoreBackup",
                                         TranslateFormat("Restore %s from Backup...", {WelcomeVaultNoun()}),
                                         QRect(250, 350, 260, 30));

    imgHelp = new QLabel(this);
    imgHelp->setObjectName(QStringLiteral("imgHelp"));
    imgHelp->setGeometry(40, 424, 16, 16);
    imgHelp->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(16, 16));
    lblHelp = new QLabel(Translate("Click here for the 10-minute Quick Start guide"), this);
    lblHelp->setObjectName(QStringLiteral("lblHelp"));
    lblHelp->setGeometry(62, 424, 300, 16);
    QFont link = lblHelp->font();
    link.setUnderline(true);
    lblHelp->setFont(link);
    lblHelp->setStyleSheet(QStringLiteral("color: #0066CC;"));
    // QLabel has no clicked signal, so both labels hand their mouse events to eventFilter.
    for (QLabel* label : {imgHelp, lblHelp}) {
        label->setCursor(Qt::PointingHandCursor);
        label->installEventFilter(this);
    }

    btnExit =
        MakeWelcomeButton(this, "btnExit", Translate("Close"), QRect(kWelcomeWidth - 40 - 90, 418, 90, 28));
    lm::SetModalResult(btnExit, mrCancel);
    SetCancelButton(btnExit);
    btnCreateNew->setDefault(true);
    btnCreateNew->setFocus();

    // The handlers call these members at the time of the click, so a replacement set after
    // construction takes effect.
    PickFolder = [](QWidget* parent, const QString& title, const QString& start) {
        return ModalExistingDirectory(TLoopSite::WelcomeFolder, parent, title, start);
    };
    CreateVault = [](QWidget* parent, const QString& title, TKeychain& vault) {
        return CreateNewVault(parent, title, vault);
    };
    ReportError = [](QWidget* parent, const QString& text) { ShowErrorDialog(parent, text); };

    connect(btnCreateNew, &QPushButton::clicked, this, &TFrmLmWelcome::CreateNewClick);
    connect(btnOpenExisting, &QPushButton::clicked, this, &TFrmLmWelcome::OpenExistingClick);
    connect(btnRestoreBackup, &QPushButton::clicked, this, &TFrmLmWelcome::RestoreBackupClick);

    // Works because the fixed size was set above, so rect() is already final. On an available area
    // of 1920 by 1080 at the origin the centres are (959, 539) and (274, 236), which puts the
    // window at (685, 303).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_window =
        std::make_unique<TMessageWindow>(QString::fromLatin1(WelcomeClass), QStringLiteral("Lockmere"));
    // The handler captures the form; as a member, m_window goes when the form does. Messages other
    // than WM_LM_SHOW are ignored here.
    m_window->SetHandler([this](TMessage& message) {
        if (message.Msg == WM_LM_SHOW)
            RaiseWindow(this);
    });
}

TFrmLmWelcome::~TFrmLmWelcome() = default;

// The keychain lives just for this call; what leaves it is the modal result. An ELockmere is
// reported and the window stays open, while other exceptions pass through.
void TFrmLmWelcome::CreateNewClick()
{
    try {
        TKeychain vault;
        if (CreateVault(this, TranslateFormat("Create new %s", {WelcomeVaultNoun()}), vault))
            SetModalResult(mrOk);
    } catch (const ELockmere& e) {
        ReportError(this, e.Message());
    }
}

// Asks until a usable folder is chosen or the picker is cancelled. Cancelling returns with neither
// the setting nor the modal result touched.
void TFrmLmWelcome::OpenExistingClick()
{
    const QString title = TranslateFormat("Open existing %s", {WelcomeVaultNoun()});
    QString start = WelcomeStartFolder();
    for (;;) {
        const QString folder = PickFolder(this, title, start);
        if (folder.isEmpty())
            return;
        // Kept before the checks, so that after a refusal the picker opens at the folder just
        // tried.
        start = folder;
        if (!IsExistingFolder(folder)) {
            ReportError(this, TranslateFormat("%s does not exist.", {folder}));
            continue;
        }
        const TVaultStatus status = CheckVaultFolder(folder, true);
        if (status != vcsUsable) {
            QString message;
            VaultStatusMessage(status, folder, message);
            ReportError(this, message);
            continue;
        }
        // Reached only with vcsUsable, so a refused folder does not replace the stored location.
        WriteSettingString(siLocation, folder);
        SetModalResult(mrOk);
        return;
    }
}

// Unlike opening a folder, this route writes no setting and reports no error itself; a false
// result just leaves the window open.
void TFrmLmWelcome::RestoreBackupClick()
{
    // The restore service picks the file, unpacks it, checks the folder and sets setting 0.
    if (ShellIntegration().ShowRestoreBackup(this))
        SetModalResult(mrOk);
}

void TFrmLmWelcome::HelpClick()
{
    OpenURL(QString::fromLatin1(kQuickStartPath));
}

bool TFrmLmWelcome::eventFilter(QObject* watched, QEvent* event)
{
    // The type test must come before the cast, since only mouse events may be read as QMouseEvent.
    // Returning true ends the event here; everything else goes on to the base class.
    if ((watched == lblHelp || watched == imgHelp) && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        HelpClick();
        return true;
    }
    return TVclForm::eventFilter(watched, event);
}

void TFrmLmWelcome::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before the base class paints, as a widget takes one
        // active painter at a time.
        QPainter painter(this);
        painter.setPen(QColor(0x7D, 0x7D, 0x7D));
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so it is
        // shrunk by one to keep the right and bottom edges inside the window.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    TVclForm::paintEvent(event);
}

} // namespace lm
