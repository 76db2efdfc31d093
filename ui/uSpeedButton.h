// Buttons with PNG glyphs, faded or greyed when disabled: the speed button, which can also fold
// and open a group box (growing and shrinking every enclosing form and frame and moving the
// lower boxes), and the bit button with its push-button or, when flat, toolbar look.
#pragma once

#include "ui/uButtonRules.h"

#include <QGroupBox>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <functional>

namespace lm {

// A widget that a folding group box treats as a frame: it grows and shrinks with the box, as
// the box's form does.
void MarkAsFrame(QWidget* widget);
bool IsFrame(const QWidget* widget);

// The class library's Flat is Qt's auto-raise (off by default, as there).
class TSpeedButton : public QToolButton
{
    Q_OBJECT
  public:
    explicit TSpeedButton(QWidget* parent = nullptr);

    QImage& GetPngImage() { return m_png; }
    void SetPngImage(const QImage& image);
    bool SquareGlyph() const { return m_squareGlyph; }
    void SetSquareGlyph(bool value);
    TPngOptions PngOptions() const { return m_pngOptions; }
    void SetPngOptions(TPngOptions options);

    QGroupBox* GroupBox() const { return m_groupBox; }
    // Takes the box's present height as its open height.
    void SetGroupBox(QGroupBox* box);
    int ExpandedHeight = 0;
    bool IsCollapsed() const;
    void SetCollapsed(bool value);

    std::function<void(TSpeedButton* sender)> OnToggling;
    std::function<void(TSpeedButton* sender)> OnToggled;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void PaintToggle(QPainter& painter);
    void PaintGlyphButton(QPainter& painter);
    void SetTabStops(bool on);

    QImage m_png;
    bool m_squareGlyph = false;
    TPngOptions m_pngOptions = TPngOption::pngBlendOnDisabled;
    QPointer<QGroupBox> m_groupBox;
};

class TBitBtn : public QPushButton
{
    Q_OBJECT
  public:
    explicit TBitBtn(QWidget* parent = nullptr);

    QImage& GetPngImage() { return m_png; }
    void SetPngImage(const QImage& image);
    bool Flat() const { return m_flat; }
    void SetFlat(bool value);
    bool Vertical() const { return m_vertical; }
    void SetVertical(bool value);
    TPngOptions PngOptions() const { return m_pngOptions; }
    void SetPngOptions(TPngOptions options);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage m_png;
    bool m_flat = false;
    bool m_vertical = false;
    TPngOptions m_pngOptions = TPngOption::pngBlendOnDisabled;
};

} // namespace lm
