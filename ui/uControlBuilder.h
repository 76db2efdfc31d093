// Builds the caption labels and value controls of a template item's fields, read-only for the
// detail frames (display mode) or editable for the edit forms, row by row, and writes the
// edited values back into the item.
#pragma once

#include "ui/uFieldModel.h"

#include <QLabel>
#include <QList>
#include <QPointer>

#include <functional>

class QComboBox;

namespace lm {

class TLmItem;
class TLmCtrlLabel;

using TFieldClickEvent = std::function<void(TLmCtrlLabel* sender, int section, int field)>;

// Display mode: a gap of 3 between controls and 6 between rows; edit mode 8 and 8.
struct TFieldRowGeometry
{
    int Gap = 3;
    int RowGap = 6;
};
TFieldRowGeometry FieldRowGeometry(bool displayMode);

// A right-aligned field caption, shortened with dots (the colon kept) when it does not fit,
// the full title then its hint. In edit mode a click reports its field.
class TLmCtrlLabel : public QLabel
{
    Q_OBJECT
  public:
    explicit TLmCtrlLabel(QWidget* parent);
    // The caption: the title and a colon, shortened to the label's width.
    void SetFieldTitle(const QString& title);
    QWidget* FocusControl() const { return m_focusControl; }
    void SetFocusControl(QWidget* control);
    TFieldClickEvent OnFieldClick;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QPointer<QWidget> m_focusControl;
};

// What the builder is given for one section's or field's controls.
// The width a shown row leaves right of a concealed value for its copy, type and reveal buttons.
constexpr int kConcealedButtonsWidth = 63;

struct TFieldBuild
{
    QWidget* Parent = nullptr;
    TLmItem* Item = nullptr; // may be nullptr: empty values
    TFieldClickEvent OnFieldClick;
    const TFieldValues* Values = nullptr; // may be nullptr
    bool DisplayMode = true;
    int Width = 0;  // 0: up to the parent's right edge
    int Left = 120; // the value controls' column
    // Display mode: captions take this label's font and colour (the frame's own captions).
    const QLabel* CaptionStyle = nullptr;
};

// The value controls of every field of the section, in creation order; `top` advances past
// them. Raises ELockmere "Unknown field type: %s." for a field kind it cannot show.
QList<QWidget*> CreateSectionControls(const TFieldBuild& build, int& top, int sectionIndex,
                                      TLmCustomSections* sections);
QList<QWidget*> CreateFieldControls(const TFieldBuild& build, int& top, int sectionIndex, int fieldIndex,
                                    TLmCustomSections* sections);
// Puts an address part control's value (by its role) into `parts`.
void ReadAddressPart(const QWidget* control, TAddressParts& parts);
// Writes each control's value into the item, in list order; nothing that is unchanged.
void SaveControlValues(const QList<QWidget*>& controls, TLmItem* item, TLmCustomSections* sections);
// The first date among the controls that would be lost on save: filled in part (a year alone, a
// day and month without a year, a month without a year) or naming no day (31 February). Its
// first control goes to `control`; nullptr when every date is whole or empty.
TLmCustomField* FirstIncompleteDate(const QList<QWidget*>& controls, TLmCustomSections* sections,
                                    QWidget** control);

void FillDayItems(QComboBox* combo);
void FillMonthItems(QComboBox* combo, bool withNumber);
bool IsMonthCombo(const QWidget* control);

TLmCustomSection* GetTemplateSection(TLmCustomSections* sections, int index);
TLmCustomField* GetTemplateField(TLmCustomSections* sections, int section, int field);
int ControlTag(const QWidget* control);
TLmCustomField* GetFieldOfControl(TLmCustomSections* sections, const QWidget* control);
TLmCustomSection* GetSectionOfControl(TLmCustomSections* sections, const QWidget* control);

} // namespace lm
