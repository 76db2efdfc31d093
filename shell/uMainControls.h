// The main window's own kinds of its controls, which keep the class library's names: a panel
// that can paint a gradient, a splitter whose bar paints nothing, the detail pane's scroll box
// with its background picture while it shows nothing, and the folder tree without the theme's
// row lines.
#pragma once

#include "ui/uGraphics.h"
#include "ui/uScrollBox.h"

#include <QImage>
#include <QSplitter>
#include <QTreeView>
#include <QWidget>

namespace lm::fmain {

// 0 none, 1 horizontal, 2 vertical.
enum TGradientMode { gmNone = 0, gmHorizontal = 1, gmVertical = 2 };

class TPanel : public QWidget
{
    Q_OBJECT
  public:
    explicit TPanel(QWidget* parent = nullptr);

    TGradientMode GradientMode() const { return m_mode; }
    void SetGradientMode(TGradientMode mode);
    // The light colour is at the top (or left), the dark one at the bottom (or right).
    void SetGradientColors(TColor dark, TColor light);
    TColor Dark() const { return m_dark; }
    TColor Light() const { return m_light; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TGradientMode m_mode = gmNone;
    TColor m_dark = clBlack;
    TColor m_light = clWhite;
};

class TSplitter : public QSplitter
{
    Q_OBJECT
  public:
    using QSplitter::QSplitter;

  protected:
    QSplitterHandle* createHandle() override;
};

class TScrollBox : public lm::TScrollBox
{
    Q_OBJECT
  public:
    explicit TScrollBox(QWidget* parent = nullptr);

    // The built-in picture drawn centred at half the box's width while no child shows.
    void SetBackground(const QString& resourceName);
    // The scaled copy, rebuilt only when the size it needs changes.
    const QImage& ScaledBackground();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool AnyChildVisible() const;

    QImage m_picture;
    QImage m_scaled;
};

class TTntTreeView : public QTreeView
{
    Q_OBJECT
  public:
    explicit TTntTreeView(QWidget* parent = nullptr);
};

} // namespace lm::fmain
