// The button controls' rules that need no window: the geometry of folding and opening a
// group box, the disabled glyph transforms, the focus rectangle and the linked edit's tint.
#pragma once

#include <QColor>
#include <QFlags>
#include <QImage>
#include <QRect>

#include <optional>
#include <vector>

namespace lm {

// The height change of the enclosing forms and frames: opening grows them by the open
// height less the box's height, folding shrinks them by the open height less the button's.
int CollapseChange(bool opening, int boxHeight, int expandedHeight, int buttonHeight);

// One form or frame that contains the box, in its own coordinates.
struct TCollapseContainer
{
    int Height = 0;
    // The top of the box that folds or opens.
    int BoxTop = 0;
    // The other group boxes placed directly in it.
    std::vector<QRect> GroupBoxes;
};

// Each container grows by the change, and in each the group boxes lying lower than the box
// (a larger top) move by it; nothing else moves.
void ApplyCollapseChange(std::vector<TCollapseContainer>& containers, int change);

enum class TPngOption { pngBlendOnDisabled = 0x1, pngGrayscaleOnDisabled = 0x2 };
Q_DECLARE_FLAGS(TPngOptions, TPngOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TPngOptions)

// The glyph of a disabled button: greyed (red, green and blue made equal) and then blended
// (alpha halved) as the options ask; unchanged without options.
QImage DisabledGlyph(const QImage& glyph, TPngOptions options);

// A bit button draws its focus rectangle only as the default button with the focus, and
// never when flat.
bool DrawsFocusRect(bool isDefault, bool focused, bool flat);

// The hover colour of the edit beside a field button.
QColor HoverTintColor();

// The tint of a borderless edit beside a button: saved and set while the mouse is over the
// button, given back once it is not.
class TEditTint
{
  public:
    // The colour the edit must take now, or none to leave it. An edit with a border is never
    // tinted.
    std::optional<QColor> Update(bool mouseOver, bool borderless, const QColor& editColor);
    bool HasSaved() const { return m_saved.has_value(); }

  private:
    std::optional<QColor> m_saved;
};

} // namespace lm
