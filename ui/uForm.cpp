/*
 * Gives a window its painted background, translated and fitted labels, centring and accessible
 * texts. A derived form builds its controls and then calls FormCreated, which translates them
 * before FitLabels measures the result. Reader text goes from SetReaderText or AddReaderText to
 * UpdateReaderText, which showEvent and the activation callback also run; the last reported reader
 * state is shared by the forms through one variable. The arithmetic is left to the functions of
 * uFormRules, while this code collects the widget and screen values they need.
 */
#include "ui/uForm.h"

#include "foundation/uLocale.h"
#include "foundation/uResourceImages.h"
#include "foundation/uTranslate.h"
#include "ui/uFormRules.h"
#include "ui/uGraphics.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <optional>

namespace lm {

namespace {

constexpr char kAutoSize[] = "lmAutoSize";

// What assistive technology last told the forms; until it tells, the platform is asked.
std::optional<bool> g_readerActive;

int ScreenDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchY()) : 96;
}

QString TranslateFormText(const QString& text)
{
    return Translate(text.toUtf8().constData());
}

} // namespace

void SetLabelAutoSize(QLabel* label, bool autoSize)
{
    label->setProperty(kAutoSize, autoSize);
    if (autoSize)
        label->adjustSize();
}

bool IsLabelAutoSize(const QLabel* label)
{
    const QVariant value = label->property(kAutoSize);
    return !value.isValid() || value.toBool();
}

TLmForm::TLmForm(QWidget* owner, Qt::WindowFlags flags) : TVclForm(owner, flags)
{
    // Qt keeps the bare pointer, so the destructor must take the form out again, or a later
    // activation change would call a dead object.
    QAccessible::installActivationObserver(this);
}

TLmForm::~TLmForm()
{
    QAccessible::removeActivationObserver(this);
}

void TLmForm::FormCreated()
{
    if (!TranslatesForms(GetLanguageCode()))
        return;
    TranslateComponents(this, &TranslateFormText, &m_ignores);
    // Must follow the translation: the widths that count are those of the translated captions.
    FitLabels();
}

void TLmForm::SetGradient(bool on)
{
    if (on == m_gradient)
        return;
    m_gradient = on;
    update();
}

void TLmForm::SetBottomBand(bool on)
{
    if (on == m_bottomBand)
        return;
    m_bottomBand = on;
    update();
}

void TLmForm::SetReaderText(const QString& text)
{
    m_readerText = text;
    UpdateReaderText();
}

void TLmForm::AddReaderText(const QString& sentence)
{
    SetReaderText(AddReaderSentence(m_readerText, sentence));
}

void TLmForm::FitLabels()
{
    FitLabelsBelow(this);
}

void TLmForm::FitLabelsBelow(QWidget* parent)
{
    for (QObject* child : parent->children()) {
        auto* label = qobject_cast<QLabel*>(child);
        if (!label) {
            // Nested containers are searched too, but a child that is a window of its own is left
            // out.
            if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
                FitLabelsBelow(widget);
            continue;
        }
        const QFontMetrics metrics(label->font());
        // The contents width leaves out frame and margins. An empty result leaves the label
        // untouched, so a second run over captions that already fit changes nothing.
        const auto fitted =
            FitLabelCaption(label->text(), label->toolTip(), label->contentsRect().width(),
                            IsLabelAutoSize(label), (label->alignment() & Qt::AlignRight) != 0,
                            [&](const QString& text) { return metrics.horizontalAdvance(text); });
        if (!fitted)
            continue;
        label->setToolTip(fitted->Hint);
        label->setText(fitted->Caption);
    }
}

int TLmForm::Scale(int pixels) const
{
    return ScaleTo96(pixels, logicalDpiY());
}

void TLmForm::UseDialogFont()
{
    QFont designed = font();
    // A pixel size does not follow the DPI by itself, so it is scaled here: 11 at 144 DPI gives
    // 17.
    designed.setPixelSize(Scale(11));
    setFont(designed);
}

void TLmForm::AddOkCancelButtons(QPushButton*& ok, QPushButton*& cancel)
{
    // The captions are set untranslated, so call this before FormCreated. Both buttons are
    // children of the form, which deletes them; the caller only borrows the pointers.
    ok = new QPushButton(QString::fromUtf8(LM_TR_NOOP("OK")), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    lm::SetModalResult(ok, mrOk);
    cancel = new QPushButton(QString::fromUtf8(LM_TR_NOOP("Cancel")), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    lm::SetModalResult(cancel, mrCancel);
    SetCancelButton(cancel);
}

QLabel* TLmForm::AddAppIcon(int left, int top)
{
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("imgIcon"));
    icon->setGeometry(Scale(left), Scale(top), Scale(32), Scale(32));
    icon->setScaledContents(true);
    icon->setPixmap(QPixmap::fromImage(LoadResourceImage(u"lockmere-32px")));
    return icon;
}

int TLmForm::BottomBandHeight()
{
    return BottomBandHeightAt(ScreenDpi());
}

QRect TLmForm::GetWorkArea()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return {};
    return QGuiApplication::screens().size() > 1 ? primary->virtualGeometry() : primary->availableGeometry();
}

bool TLmForm::ScreenReaderActive()
{
    return g_readerActive.value_or(QAccessible::isActive());
}

void TLmForm::CenterOnWindow(const QWidget* window)
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect primaryBounds = primary ? primary->geometry() : QRect();
    QRect windowRect, nearest;
    if (window) {
        // A hidden or minimised window has no rectangle on the screen.
        if (window->isVisible() && !window->isMinimized())
            windowRect = window->frameGeometry();
        // Taken for a hidden window too, so that the form still lands on that window's monitor.
        if (const QScreen* screen = window->screen())
            nearest = screen->geometry();
    }
    PlaceCentred(CenterAreaForWindow(window != nullptr, windowRect, nearest, primaryBounds, GetWorkArea()));
}

void TLmForm::CenterOnMonitor(const QScreen* monitor)
{
    PlaceCentred(CenterAreaForMonitor(monitor ? monitor->geometry() : QRect(), GetWorkArea()));
}

void TLmForm::PlaceCentred(const QRect& area)
{
    // The frame's size is used because move() places the outer corner of a window, title bar
    // included.
    const QSize size = frameGeometry().size();
    move(CenteredTopLeft(area, size.width(), size.height()));
}

void TLmForm::UpdateReaderText()
{
    // Without an active reader both properties are set to empty, which also clears texts given
    // earlier.
    const QString text = ScreenReaderActive() ? ScreenReaderText() : QString();
    setAccessibleName(text);
    setAccessibleDescription(text);
}

void TLmForm::accessibilityActiveChanged(bool active)
{
    g_readerActive = active;
    UpdateReaderText();
}

void TLmForm::paintEvent(QPaintEvent* event)
{
    TVclForm::paintEvent(event);
    if (!m_gradient && !m_bottomBand)
        return;
    QPainter painter(this);
    // With a band of 40 and a form 300 high, the gradient fills rows 0 to 259 and the band rows
    // 260 to 299.
    const int band = m_bottomBand ? BottomBandHeight() : 0;
    if (m_gradient)
        FillGradient(painter, QRect(0, 0, width(), height() - band), GetFormColorLight(LookStyle),
                     GetFormColorDark(LookStyle), true);
    if (m_bottomBand)
        FillGradient(painter, QRect(0, height() - band, width(), band), GetDarkGreyLighter(),
                     GetDarkGreyDarker(), true);
}

void TLmForm::resizeEvent(QResizeEvent* event)
{
    TVclForm::resizeEvent(event);
    // The band hangs on the bottom edge, so its former place has to be painted over as well.
    if (m_bottomBand)
        update();
}

void TLmForm::changeEvent(QEvent* event)
{
    TVclForm::changeEvent(event);
    // ActivationChange arrives on gaining and on losing activation; isActiveWindow tells them
    // apart, and a hidden form is not closed.
    if (event->type() == QEvent::ActivationChange && CloseOnDeactivate && isVisible() && !isActiveWindow())
        close();
}

void TLmForm::showEvent(QShowEvent* event)
{
    TVclForm::showEvent(event);
    UpdateReaderText();
}

} // namespace lm
