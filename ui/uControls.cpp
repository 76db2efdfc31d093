/*
 * Implements the item forms' small controls, most of which work on a linked edit or memo. The
 * buttons fetch the linked control when clicked, so they act on its current text, and their
 * OneTimePassword flag decides whether group separators are stripped and which generator dialog
 * opens. TTOTPEdit keeps the secret apart from the text it shows: its timer calls Refresh, which
 * writes either the running code or the secret and passes the remaining time to a sibling
 * TTOTPClock. TGrowMemo turns text changes into a new height and, for user edits, moves the
 * controls below it.
 */
#include "ui/uControls.h"

#include "foundation/uResourceImages.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "ui/fAutoType.h"
#include "ui/fGeneratePassword.h"
#include "ui/fTOTP.h"
#include "ui/uAutoType.h"
#include "ui/uClipboard.h"
#include "ui/uControlRules.h"
#include "ui/uGraphics.h"
#include "ui/uLayoutLock.h"
#include "ui/uTOTP.h"

#include "platform/vcl/VclForm.h"
#include "platform/vcl/VclModal.h"
#include "platform/win/WinInput.h"

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace lm {

namespace {

// Three buttons of this width make the 63 pixels that kConcealedButtonsWidth in
// ui/uControlBuilder.h leaves beside a concealed value, so the two have to change together.
constexpr int kButtonWidth = 21;
constexpr int kButtonHeight = 22;
constexpr int kTOTPIntervalMs = 1000;

// A glyph drawn in near-white for dark bars, such as the shipped "add" and "delete", would
// vanish on a light button: its shape is kept in the dark grey of the drawn glyphs.
QImage ReadableOnLightButtons(const QImage& glyph)
{
    QImage image = glyph.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); c.alpha() > 0 && c.lightness() < 200)
                return glyph;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            // Only the colour is replaced; the pixel keeps its alpha, so antialiased edges stay
            // smooth.
            if (c.alpha() > 0)
                image.setPixelColor(x, y, QColor(70, 78, 90, c.alpha()));
        }
    return image;
}

// Simple line glyphs for the images the program does not ship.
QImage DrawnGlyph(QStringView name)
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(70, 78, 90), 1.4);
    p.setPen(pen);
    // Names are compared in lower case, so callers may pass "AutoType" or "Conceal" as they do
    // below. A name that matches no branch gets the box with an arc over it from the last one.
    const QString n = name.toString().toLower();
    if (n == u"copy") {
        p.drawRoundedRect(QRectF(2.5, 1.5, 8, 10), 1, 1);
        // The white fill lets the front sheet hide the lines of the sheet behind it.
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(5.5, 4.5, 8, 10), 1, 1);
    } else if (n == u"autotype") {
        p.drawRoundedRect(QRectF(1.5, 4.5, 13, 8), 1.5, 1.5);
        for (int x = 4; x <= 12; x += 3)
            p.drawPoint(QPointF(x, 7));
        p.drawLine(QPointF(5, 10), QPointF(11, 10));
    } else if (n == u"reveal" || n == u"conceal") {
        QPainterPath eye;
        eye.moveTo(1.5, 8);
        eye.quadTo(8, 1, 14.5, 8);
        eye.quadTo(8, 15, 1.5, 8);
        p.drawPath(eye);
        p.setBrush(QColor(70, 78, 90));
        p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
        if (n == u"conceal") {
            p.setPen(QPen(QColor(179, 59, 59), 1.6));
            p.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
        }
    } else if (n == u"refresh") {
        // QPainter takes arc angles in sixteenths of a degree. The arc spans 280 degrees from 60,
        // which leaves a gap of 80 degrees where the arrow head goes.
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 280 * 16);
        p.setBrush(QColor(70, 78, 90));
        QPolygonF head;
        head << QPointF(10, 0.5) << QPointF(14, 3.5) << QPointF(9.5, 5.5);
        p.drawPolygon(head);
    } else if (n == u"add") {
        p.setPen(QPen(QColor(46, 125, 50), 2));
        p.drawLine(QPointF(8, 3), QPointF(8, 13));
        p.drawLine(QPointF(3, 8), QPointF(13, 8));
    } else if (n == u"delete") {
        p.setPen(QPen(QColor(179, 59, 59), 2));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
    } else if (n == u"up" || n == u"down") {
        p.setBrush(QColor(70, 78, 90));
        QPolygonF arrow;
        if (n == u"up")
            arrow << QPointF(8, 4) << QPointF(13, 11) << QPointF(3, 11);
        else
            arrow << QPointF(3, 5) << QPointF(13, 5) << QPointF(8, 12);
        p.drawPolygon(arrow);
    } else if (n == u"favorite" || n == u"favoritedown") {
        QPolygonF star;
        // Ten points, 36 degrees apart, alternate between radius 7 for the tips and 3 for the
        // notches. Starting at -90 degrees puts the first tip at the top, at (8, 1.5).
        for (int i = 0; i < 10; ++i) {
            const double radius = i % 2 ? 3 : 7;
            const double angle = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(8 + radius * std::cos(angle), 8.5 + radius * std::sin(angle));
        }
        if (n == u"favoritedown")
            p.setBrush(QColor(240, 180, 40));
        p.drawPolygon(star);
    } else if (n == u"share" || n == u"share-mail") {
        if (n == u"share-mail") {
            p.drawRect(QRectF(1.5, 3.5, 13, 9));
            p.drawPolyline(QPolygonF{QPointF(1.5, 3.5), QPointF(8, 9), QPointF(14.5, 3.5)});
        } else {
            p.drawPolyline(
                QPolygonF{QPointF(2.5, 8), QPointF(2.5, 14.5), QPointF(13.5, 14.5), QPointF(13.5, 8)});
            p.drawLine(QPointF(8, 11), QPointF(8, 1.5));
            p.drawPolyline(QPolygonF{QPointF(4.5, 5), QPointF(8, 1.5), QPointF(11.5, 5)});
        }
    } else if (n == u"edit") {
        p.drawLine(QPointF(3, 13), QPointF(12, 4));
        p.drawLine(QPointF(5, 14), QPointF(14, 5));
        p.drawLine(QPointF(12, 4), QPointF(14, 5));
        p.drawLine(QPointF(2, 14.5), QPointF(4, 13.5));
    } else if (n == u"trash-details") {
        p.drawLine(QPointF(2, 4.5), QPointF(14, 4.5));
        p.drawRect(QRectF(6, 1.5, 4, 3));
        p.drawPolyline(
            QPolygonF{QPointF(3.5, 4.5), QPointF(4.5, 14.5), QPointF(11.5, 14.5), QPointF(12.5, 4.5)});
        p.drawLine(QPointF(8, 7), QPointF(8, 12));
    } else if (n == u"attach") {
        QPainterPath clip;
        clip.moveTo(10, 4);
        clip.lineTo(10, 11);
        clip.arcTo(QRectF(5, 8.5, 5, 5), 0, -180);
        clip.lineTo(5, 3.5);
        clip.arcTo(QRectF(5, 1, 4, 4), 180, -180);
        clip.lineTo(9, 10);
        p.drawPath(clip);
    } else {
        p.drawRoundedRect(QRectF(2.5, 6.5, 11, 8), 1, 1);
        p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
    }
    return image;
}

void SetGlyph(TSpeedButton* button, QStringView name, const char* hint)
{
    button->SetPngImage(ControlGlyph(name));
    button->setToolTip(Translate(hint));
    button->setAutoRaise(true);
    // Without a focus policy a click leaves the keyboard focus where it was, for instance in the
    // edit the button acts on.
    button->setFocusPolicy(Qt::NoFocus);
}

QString ReadLinked(const TSpeedButtonEx& button)
{
    QString text = button.LinkedText();
    // TTOTPEdit::Refresh groups the code with the same TOTP::GroupSeparator, so the two must stay
    // in step for the plain digits to come out here.
    return button.OneTimePassword ? UngroupTOTPCode(text, QChar::fromLatin1(TOTP::GroupSeparator())) : text;
}

} // namespace

QImage ControlGlyph(QStringView name)
{
    const QImage image = LoadResourceImage(name);
    return image.isNull() ? DrawnGlyph(name) : ReadableOnLightButtons(image);
}

// --- year edit ---

TYearEdit::TYearEdit(QWidget* parent) : TTntEdit(parent) {}

void TYearEdit::keyPressEvent(QKeyEvent* event)
{
    // Keys that carry no text, such as the arrows, and Backspace go on to the base class. Other
    // text passes only as a single digit; the limit of 0x80 is needed because isDigit also accepts
    // the digits of other scripts.
    const QString text = event->text();
    if (!text.isEmpty() && text != u"\b" &&
        !(text.size() == 1 && text.at(0).isDigit() && text.at(0) < u'\x80')) {
        // Accepting the event swallows the key here instead of letting it travel on to the parent
        // widget.
        event->accept();
        return;
    }
    TTntEdit::keyPressEvent(event);
}

// --- grow memo ---

TGrowMemo::TGrowMemo(QWidget* parent) : TTntMemo(parent)
{
    // The height is worked out from line breaks alone, so wrapping must stay off: a wrapped line
    // would need room that GrowMemoClientHeight does not count.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A margin of 2 above and 2 below makes up the 4 pixels that GrowMemoClientHeight adds.
    document()->setDocumentMargin(2);
    // Typing and pasting move the controls below, while text set through WriteText does not,
    // because m_writing is true during that call. Calling setPlainText directly would count as a
    // user edit.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { AdjustHeight(!m_writing); });
    AdjustHeight(false);
}

void TGrowMemo::WriteText(const QString& text)
{
    m_writing = true;
    setPlainText(text);
    m_writing = false;
    AdjustHeight(false);
}

void TGrowMemo::SetBorderless(bool on)
{
    setFrameShape(on ? QFrame::NoFrame : QFrame::StyledPanel);
    // Both the frame width and the extra 4 pixels depend on the border, so the height must be
    // worked out again.
    AdjustHeight(false);
}

int TGrowMemo::LineHeight() const
{
    return fontMetrics().boundingRect(QStringLiteral("ABC")).height();
}

int TGrowMemo::ClientHeight() const
{
    return height() - 2 * frameWidth();
}

void TGrowMemo::AdjustHeight(bool notify)
{
    const int before = height();
    const int client = GrowMemoClientHeight(toPlainText(), LineHeight(), Borderless());
    setFixedHeight(client + 2 * frameWidth());
    // The change is signed: removing a line gives a negative value, and ShiftBelow then moves the
    // controls up and shrinks the ancestors.
    if (notify && height() != before)
        ShiftBelow(height() - before);
}

void TGrowMemo::ShiftBelow(int change)
{
    QWidget* parent = parentWidget();
    if (!parent || change == 0)
        return;
    TLayoutLock lock(window());
    // A scroll area's content grows in place of the form around it.
    QWidget* root = GrowthRoot(parent);
    for (QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (sibling != this && sibling->y() > y())
            sibling->move(sibling->x(), sibling->y() + change);
    for (QWidget* ancestor = parent; ancestor; ancestor = ancestor->parentWidget()) {
        // The parent and the root both grow, as does each level between them; otherwise the moved
        // controls could be clipped by a container of the old height.
        GrowHeight(ancestor, change);
        if (ancestor == root)
            break;
    }
    if (root && root != parent) {
        // Climbs to the root's direct child that contains the memo. That branch has already grown,
        // so only its siblings further down have to move.
        QWidget* top = parent;
        while (top->parentWidget() && top->parentWidget() != root)
            top = top->parentWidget();
        for (QWidget* control : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (control != top && control->y() > top->y())
                control->move(control->x(), control->y() + change);
    }
}

void TGrowMemo::keyPressEvent(QKeyEvent* event)
{
    // This is noted before the base class handles the key, because a selection may be gone
    // afterwards. keyReleaseEvent then checks the height once more, which shifts nothing if
    // textChanged has already brought it up to date.
    const int key = event->key();
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete || textCursor().hasSelection())
        KeyFlag = true;
    TTntMemo::keyPressEvent(event);
}

void TGrowMemo::keyReleaseEvent(QKeyEvent* event)
{
    TTntMemo::keyReleaseEvent(event);
    if (KeyFlag) {
        KeyFlag = false;
        AdjustHeight(true);
    }
}

void TGrowMemo::focusInEvent(QFocusEvent* event)
{
    // Focus by keyboard or from the program selects the whole text; with the left button down the
    // selection is left alone, so that the click can place the cursor.
    if (!(QApplication::mouseButtons() & Qt::LeftButton))
        selectAll();
    TTntMemo::focusInEvent(event);
}

// --- buttons ---

TRevealButton::TRevealButton(QWidget* parent, bool concealed) : TSpeedButtonEx(parent)
{
    setObjectName(QStringLiteral("btnReveal"));
    SetRevealState(concealed);
    connect(this, &QToolButton::clicked, this, &TRevealButton::Click);
}

void TRevealButton::SetRevealState(bool concealed)
{
    // The glyph shows the present state while the hint names what a click will do, which is why
    // the two words are opposite.
    if (concealed)
        SetGlyph(this, u"Conceal", LM_TR_NOOP("Reveal"));
    else
        SetGlyph(this, u"Reveal", LM_TR_NOOP("Conceal"));
}

void TRevealButton::Click()
{
    TTntEdit* edit = LinkedEdit();
    if (!edit)
        return;
    edit->SetConcealed(!edit->GetConcealed());
    // The state is read back from the edit, so the glyph follows what the edit reports after the
    // call.
    SetRevealState(edit->GetConcealed());
}

TAutoTypeButton::TAutoTypeButton(QWidget* parent, bool selectAllFirst)
    : TSpeedButtonEx(parent), SelectAllFirst(selectAllFirst)
{
    setObjectName(QStringLiteral("btnAutoType"));
    SetGlyph(this, u"AutoType", LM_TR_NOOP("Auto-Type"));
    connect(this, &QToolButton::clicked, this, &TAutoTypeButton::Click);
}

QString TAutoTypeButton::GetTargetName() const
{
    // The cast depends on the button being a direct child of the strip; under another parent it
    // gives nullptr and the fixed name is used.
    if (auto* strip = qobject_cast<TClipboardButtons*>(parentWidget()))
        return strip->TargetName;
    return QStringLiteral("Lockmere");
}

void TAutoTypeButton::Click()
{
    if (!HasLinkedText())
        return;
    QString reason;
    if (!KeyboardInputAvailable(&reason) || GetAutoTyper().Running())
        return;
    QWidget* form = window();
    TXWindow target = FindAutoTypeTarget(TXWindow(form->winId()));
    // The target is tested on both sides of the confirmation, so typing starts only with a nonzero
    // window after mrOk.
    if (target == 0 || ConfirmAutoType(form, GetTargetName(), target) != mrOk || target == 0)
        return;
    // Reading waits until the dialog has closed, so the text typed is what the linked control
    // holds then. A one-time code may have changed while the dialog was open.
    QString text = ReadLinked(*this);
    AutoTypeText(GetAutoTyper(), GetAutoTypeInput(), target, text, SelectAllFirst, false);
    text.fill(u'\0');
}

TClipboardButton::TClipboardButton(QWidget* parent) : TSpeedButtonEx(parent)
{
    setObjectName(QStringLiteral("btnCopy"));
    SetGlyph(this, u"Copy", LM_TR_NOOP("Copy to Clipboard"));
    connect(this, &QToolButton::clicked, this, &TClipboardButton::Click);
}

void TClipboardButton::Click()
{
    if (!HasLinkedText())
        return;
    QString text = ReadLinked(*this);
    (Clipboard ? *Clipboard : GetLmClipboard()).SetText(text);
    text.fill(u'\0');
}

TGeneratorButton::TGeneratorButton(QWidget* parent) : TSpeedButtonEx(parent)
{
    setObjectName(QStringLiteral("btnGenerate"));
    SetGlyph(this, u"type-password-16px", LM_TR_NOOP("Generate"));
    connect(this, &QToolButton::clicked, this, &TGeneratorButton::Click);
}

void TGeneratorButton::Click()
{
    TTntEdit* edit = LinkedEdit();
    if (!edit)
        return;
    // Both dialogs replace the whole text on mrOk and leave it alone otherwise. The password
    // dialog is not given the present value, whereas the one-time-password dialog starts from it.
    if (!OneTimePassword) {
        TFrmGeneratePassword dialog(window());
        if (dialog.ShowModal(TLoopSite::GeneratorDialog) == mrOk)
            edit->WriteText(dialog.Password());
        return;
    }
    TFrmTOTP dialog(window());
    dialog.SetURI(edit->ReadText().toUtf8());
    if (dialog.ShowModal(TLoopSite::UriDialog) == mrOk)
        edit->WriteText(QString::fromUtf8(dialog.GetURI()));
}

// --- strip ---

TClipboardButtons::TClipboardButtons(QWidget* parent, bool selectAllFirst, bool concealed, bool withReveal)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ClipboardButtons"));
    setAutoFillBackground(false);
    m_copy = new TClipboardButton(this);
    m_autoType = new TAutoTypeButton(this, selectAllFirst);
    if (withReveal)
        m_reveal = new TRevealButton(this, concealed);
    // The buttons are placed at once, so the strip has its full width before a caller positions
    // it.
    SetBounds(0, 0, 0, kButtonHeight);
}

QList<TSpeedButtonEx*> TClipboardButtons::Buttons() const
{
    // The order here is the order from left to right. The reveal button is left out when there is
    // none, so the loops over this list need no null check.
    QList<TSpeedButtonEx*> buttons{m_copy, m_autoType};
    if (m_reveal)
        buttons.append(m_reveal);
    return buttons;
}

void TClipboardButtons::SetOneTimePassword(bool value)
{
    for (TSpeedButtonEx* button : Buttons())
        button->OneTimePassword = value;
}

void TClipboardButtons::SetLinkedEdit(TTntEdit* edit)
{
    for (TSpeedButtonEx* button : Buttons())
        button->SetLinkedEdit(edit);
}

void TClipboardButtons::SetLinkedMemo(TTntMemo* memo)
{
    for (TSpeedButtonEx* button : Buttons())
        button->SetLinkedMemo(memo);
}

void TClipboardButtons::SetBounds(int left, int top, int width, int height)
{
    Q_UNUSED(width);
    const QList<TSpeedButtonEx*> buttons = Buttons();
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setGeometry(i * kButtonWidth, 0, kButtonWidth, kButtonHeight);
    // The requested width is ignored and the height is at least 22, which keeps the buttons from
    // being cut off.
    setGeometry(left, top, kButtonWidth * int(buttons.size()), std::max(height, kButtonHeight));
}

// --- one-time-password box ---

TTOTPClock::TTOTPClock(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TOTPClock"));
}

void TTOTPClock::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width() - 1, h = height() - 1;
    // The half-pixel offset centres the one-pixel outline on whole pixels, and w and h are one
    // less than the widget so that it fits inside.
    const QRectF square(0.5, 0.5, w, h);
    painter.setPen(ToQColor(GetLightGreyDarker()));
    // The clamp keeps the step between 2 and 60. Step 60, the last second of the dial, has no
    // slice to draw and gives a plain white disc, as does a clock that is not running.
    const int a = TOTPDialStep(std::clamp(SecondsLeft, 1, 30));
    if (!Running || a >= 60) {
        painter.setBrush(Qt::white);
        painter.drawEllipse(square);
        return;
    }
    painter.setBrush(ToQColor(GetLightGreyDarker()));
    painter.drawEllipse(square);
    // From the dial's start point anticlockwise to the top centre, as the white part.
    const QPoint start = TOTPPieStart(a, w, h);
    const QPointF centre = square.center();
    // Qt measures angles anticlockwise from three o'clock while widget y grows downwards, hence
    // the minus sign. For w = h = 20 and 15 steps left, the start (9, 19) lies at about -100
    // degrees from the centre (10.5, 10.5), and the sweep to 90 is about 190.
    const double from = std::atan2(-(start.y() - centre.y()), start.x() - centre.x()) * 180 / M_PI;
    double sweep = 90.0 - from;
    // Past the top the start angle exceeds 90 and the sweep comes out negative: about 99 degrees
    // gives -9, which becomes 351, an almost white dial.
    while (sweep <= 0)
        sweep += 360;
    while (sweep > 360)
        sweep -= 360;
    QPainterPath slice(centre);
    slice.arcTo(square, from, sweep);
    slice.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(slice);
}

TTOTPEdit::TTOTPEdit(QWidget* parent) : TTntEdit(parent)
{
    SetPasswordChar(QChar());
}

TTOTPEdit::~TTOTPEdit()
{
    // The clock is a child of the edit's parent and would outlive the edit if it were not deleted
    // here. Both members are QPointers, so a clock the parent has already destroyed reads as null
    // and the delete does nothing.
    if (m_timer)
        m_timer->stop();
    delete m_timer;
    delete m_clock;
}

QString TTOTPEdit::ErrorText()
{
    return Translate("No valid one-time password secret");
}

void TTOTPEdit::SetSecret(const QString& secret)
{
    if (secret == m_secret)
        return;
    m_secret = secret;
    Refresh();
}

void TTOTPEdit::SetConcealed(bool value)
{
    // The running code needs this call with true at least once, since it creates and starts the
    // timer. Until then Refresh writes the secret itself, even though m_concealed starts out true.
    m_concealed = value;
    if (value) {
        if (!m_timer) {
            m_timer = new QTimer(this);
            m_timer->setInterval(kTOTPIntervalMs);
            connect(m_timer, &QTimer::timeout, this, &TTOTPEdit::Refresh);
        }
        m_timer->start();
    } else if (m_timer) {
        m_timer->stop();
    }
    Refresh();
}

void TTOTPEdit::EnsureClock()
{
    // The split happens once, at the first Refresh with a parent, so the edit must have its final
    // geometry by then. A box 200 by 22 becomes a clock 22 by 22 and an edit 172 wide, starting 28
    // further right.
    if (m_clock || !parentWidget())
        return;
    m_clock = new TTOTPClock(parentWidget());
    const QRect box = geometry();
    m_clock->setGeometry(box.left(), box.top(), box.height(), box.height());
    setGeometry(box.left() + box.height() + 6, box.top(), std::max(0, box.width() - box.height() - 6),
                box.height());
    m_clock->show();
}

void TTOTPEdit::ApplyLook(const QString& family, bool alert)
{
    QFont f = font();
    // Font and palette are set only when they differ, which avoids needless change events and
    // repaints on each tick of the timer.
    if (f.family() != family) {
        f.setFamily(family);
        setFont(f);
    }
    QPalette p = palette();
    const QColor colour = alert ? ToQColor(GetAlertRedColor()) : ToQColor(clWindowText);
    if (p.color(QPalette::Text) != colour) {
        p.setColor(QPalette::Text, colour);
        setPalette(p);
    }
}

void TTOTPEdit::Refresh()
{
    EnsureClock();
    const bool running = m_concealed && m_timer && m_timer->isActive();
    if (!running) {
        ApplyLook(QStringLiteral("Tahoma"), false);
        WriteText(m_secret);
        if (m_clock) {
            m_clock->Running = false;
            m_clock->update();
        }
        return;
    }
    const qint64 now = Now ? Now() : QDateTime::currentSecsSinceEpoch();
    // The error text is the starting value, so an empty secret or an exception before the code is
    // made leaves it on show.
    QString shown = ErrorText();
    int left = 30;
    bool valid = false;
    try {
        const QByteArray uri = m_secret.toUtf8();
        const TOTPParams params = TOTP::ParamsFromURI(uri);
        if (!params.secret.isEmpty()) {
            const QByteArray code = TOTP::GenerateFromURI(uri, now);
            shown = GroupTOTPCode(QString::fromLatin1(code), QChar::fromLatin1(TOTP::GroupSeparator()));
            const int secondsLeft = TOTP::SecondsLeft(now, params.period);
            // The dial has 30 steps whatever the period.
            left = std::clamp(int(std::ceil(30.0 * secondsLeft / params.period)), 1, 30);
            valid = !code.isEmpty();
            // The alert colour goes by the real seconds, not the scaled dial steps, so it starts
            // at the same time before the change for any period.
            ApplyLook(ReadSettingString(siPasswordFontName), TOTPCodeIsAlert(secondsLeft));
        }
    } catch (const std::exception&) {
        valid = false;
    }
    // Passing the present family keeps the font and only takes back the alert colour.
    if (!valid)
        ApplyLook(font().family(), false);
    WriteText(shown);
    if (m_clock) {
        m_clock->Running = valid;
        m_clock->SecondsLeft = left;
        m_clock->update();
    }
}

} // namespace lm
