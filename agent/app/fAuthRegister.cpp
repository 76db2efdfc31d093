/*
 * Builds a fixed-size dialog that asks whether a browser may be paired, showing the code one
 * character to a box. The constructor does nearly all the work: it places the message, six
 * TCodeBox widgets and two buttons by hand. The buttons end the dialog through accept and reject,
 * so the caller reads the answer from the dialog result. CenterOn is a separate step for the
 * caller, and event brings the window to the front when it is shown or activated.
 */
#include "agent/app/fAuthRegister.h"

#include "agent/app/uAgentWindows.h"
#include "agent/app/uHeldKeys.h"
#include "foundation/uTranslate.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace lm {

namespace {

constexpr int kClientWidth = 260;
constexpr int kClientHeight = 213;
constexpr int kBoxWidth = 36;
constexpr int kBoxHeight = 48;
constexpr int kBoxGap = 4;
constexpr int kGroupGap = 12;

QFont CodeFont()
{
    // Courier New where it is installed, else the system's monospace face.
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                      QStringLiteral("DejaVu Sans Mono")});
    font.setPointSize(30);
    return font;
}

} // namespace

TCodeBox::TCodeBox(QChar character, QWidget* parent) : QWidget(parent), m_character(character)
{
    setFont(CodeFont());
    // In a constructor this virtual call resolves to TCodeBox's own sizeHint, so a subclass with
    // another size must fix its size again.
    setFixedSize(sizeHint());
}

QSize TCodeBox::sizeHint() const
{
    return {kBoxWidth, kBoxHeight};
}

void TCodeBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x9a, 0x9a, 0x9a), 1));
    painter.setBrush(QColor(0xf4, 0xf4, 0xf4));
    // The half-pixel inset puts the one-pixel outline on pixel centres, so antialiasing does not
    // smear it over two rows or clip it at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setPen(Qt::black);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, QString(m_character));
}

TFrmAuthRegister::TFrmAuthRegister(const QString& browserName, const QString& code, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmAuthRegister"));
    setWindowTitle(QStringLiteral("Lockmere"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFixedSize(kClientWidth, kClientHeight);

    auto* message = new QLabel(this);
    message->setObjectName(QStringLiteral("lblMessage"));
    message->setText(
        Translate("Lockmere requires authorization to work with %s\r\n\r\nClick Authorize if the code "
                  "below matches the one in your browser.")
            .replace(QStringLiteral("%s"), browserName)
            .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    message->setGeometry(10, 10, kClientWidth - 20, 80);

    // 6 * 36 + 4 * 4 + 12 = 244, so the row starts at (260 - 244) / 2 = 8 and leaves 8 free on the
    // right too. A change to a box or gap size recentres the row but does not widen the window.
    const int rowWidth = 6 * kBoxWidth + 4 * kBoxGap + kGroupGap;
    int x = (kClientWidth - rowWidth) / 2;
    for (int i = 0; i < 6; ++i) {
        // A code shorter than six leaves blank boxes at the end; characters past the sixth are not
        // shown.
        auto* box = new TCodeBox(i < code.size() ? code[i] : QChar(u' '), this);
        box->setObjectName(QStringLiteral("lblCode%1").arg(i + 1));
        box->move(x, 100);
        // The wider gap follows the third box and splits the code into two groups of three: x runs
        // 8, 48, 88, then 136, 176, 216.
        x += kBoxWidth + (i == 2 ? kGroupGap : kBoxGap);
    }

    auto* authorize = new QPushButton(Translate("Authorize"), this);
    authorize->setObjectName(QStringLiteral("btnAuthorize"));
    authorize->setDefault(true);
    authorize->setGeometry(kClientWidth / 2 - 105, kClientHeight - 45, 100, 30);
    connect(authorize, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton(Translate("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setGeometry(kClientWidth / 2 + 5, kClientHeight - 45, 100, 30);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Enter still held from the browser would authorise before the user has seen the code.
    new THeldKeysGuard(*this);
}

void TFrmAuthRegister::CenterOn(const QRect& browserWindow)
{
    CenterWindowOver(*this, browserWindow);
}

bool TFrmAuthRegister::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show)
        raise();
    return QDialog::event(e);
}

} // namespace lm
