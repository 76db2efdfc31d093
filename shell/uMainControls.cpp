/*
 * Paints the backgrounds of the main window's controls: a panel fills itself with a two-colour
 * gradient, a splitter gets bars that draw nothing, and a scroll box shows a picture while its
 * content has no visible child. The setters store their values and ask for a repaint, so the
 * drawing itself happens later in the paint handlers.
 */
#include "shell/uMainControls.h"

#include "foundation/uResourceImages.h"

#include <QEvent>
#include <QPainter>

namespace lm::fmain {

TPanel::TPanel(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void TPanel::SetGradientMode(TGradientMode mode)
{
    m_mode = mode;
    update();
}

void TPanel::SetGradientColors(TColor dark, TColor light)
{
    // Setting the pair already in use returns early and causes no repaint.
    if (dark == m_dark && light == m_light)
        return;
    m_dark = dark;
    m_light = light;
    update();
}

void TPanel::paintEvent(QPaintEvent* event)
{
    if (m_mode == gmNone) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    FillGradient(painter, rect(), m_light, m_dark, m_mode == gmVertical);
}

namespace {

class TQuietHandle : public QSplitterHandle
{
  public:
    using QSplitterHandle::QSplitterHandle;

  protected:
    // Only the painting is replaced, so the bar can still be dragged.
    void paintEvent(QPaintEvent*) override {}
};

} // namespace

QSplitterHandle* TSplitter::createHandle()
{
    return new TQuietHandle(orientation(), this);
}

TScrollBox::TScrollBox(QWidget* parent) : lm::TScrollBox(parent)
{
    viewport()->installEventFilter(this);
}

void TScrollBox::SetBackground(const QString& resourceName)
{
    m_picture = LoadResourceImage(resourceName);
    // The old copy must go: ScaledBackground compares sizes only, and a new picture of the same
    // proportions would otherwise leave the old one showing.
    m_scaled = QImage();
    viewport()->update();
}

const QImage& TScrollBox::ScaledBackground()
{
    // A null picture has width 0 and would divide by zero below; a viewport narrower than 2 pixels
    // would give a half width of 0.
    if (m_picture.isNull() || viewport()->width() < 2)
        return m_scaled = QImage();
    // For a viewport 600 wide and a picture of 400 x 200, the width is 300 and the height 200 *
    // 300 / 400 = 150.
    const int width = viewport()->width() / 2;
    const int height = m_picture.height() * width / m_picture.width();
    if (m_scaled.size() != QSize(width, height))
        m_scaled = m_picture.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return m_scaled;
}

bool TScrollBox::AnyChildVisible() const
{
    const QWidget* content = widget();
    if (!content)
        return false;
    for (const QObject* child : content->children())
        if (const auto* w = qobject_cast<const QWidget*>(child); w && w->isVisible())
            return true;
    return false;
}

bool TScrollBox::eventFilter(QObject* watched, QEvent* event)
{
    const bool result = lm::TScrollBox::eventFilter(watched, event);
    if (watched == viewport() && event->type() == QEvent::Paint && !AnyChildVisible()) {
        const QImage& picture = ScaledBackground();
        if (!picture.isNull()) {
            QPainter painter(viewport());
            painter.drawImage((viewport()->width() - picture.width()) / 2,
                              (viewport()->height() - picture.height()) / 2, picture);
        }
    }
    return result;
}

TTntTreeView::TTntTreeView(QWidget* parent) : QTreeView(parent)
{
    // The theme's branch art is left out by the window's style sheet, as a reset theme has it.
    setRootIsDecorated(true);
    setHeaderHidden(true);
}

} // namespace lm::fmain
