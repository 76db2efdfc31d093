// What screen readers learn of the program's edits, memos and combo boxes: a name that the
// program chooses or finds, the text as value unless the control conceals it, a fixed role,
// the state and the location. The rules are plain; TLmAccessible gives them to Qt's bridge.
#pragma once

#include <QAccessibleWidget>
#include <QFlags>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

class QWidget;

namespace lm {

enum class TAccessibleRole { Text = 42, ComboBox = 46 };

enum class TAccessibleState {
    Unavailable = 0x1,
    Focused = 0x4,
    ReadOnly = 0x40,
    Invisible = 0x8000,
};
Q_DECLARE_FLAGS(TAccessibleStates, TAccessibleState)
Q_DECLARE_OPERATORS_FOR_FLAGS(TAccessibleStates)

// What the rules need to know of a live control.
struct TControlModel
{
    QString Hint;
    // The caption of the first label in the parent that names this control as its buddy.
    QString LabelCaption;
    QString Text;
    bool Focused = false;
    bool ReadOnly = false;
    bool Visible = true;
    bool Enabled = true;
    QRect ScreenRect;
};

// The object's own fields; they outlive the control.
struct TAccessibleFields
{
    TAccessibleRole Role = TAccessibleRole::Text;
    bool Concealed = false;
    QString AccessibleName;
};

struct TAccessibleInfo
{
    bool HasControl = false;
    QString Name;
    QString Value;
    TAccessibleRole Role = TAccessibleRole::Text;
    TAccessibleStates States;
    QRect Location;
};

// The object's answers; without a control, the name comes from its own fields alone and
// there is no value, state or location.
TAccessibleInfo DescribeControl(const TAccessibleFields& fields, const std::optional<TControlModel>& control);
// Whether a screen point hits the object: only inside the location, and never without a control.
bool AccessibleHitTest(const TAccessibleInfo& info, QPoint screenPoint);

// Implemented by the controls that answer with TLmAccessible; read at every question, so a
// revealed password edit answers with its text from then on.
class IAccessibleControl
{
  public:
    virtual ~IAccessibleControl() = default;
    virtual TAccessibleFields AccessibleFields() const = 0;
    // The text, asked only when the control does not conceal it.
    virtual QString AccessibleText() const = 0;
    virtual bool AccessibleReadOnly() const { return false; }
};

// The caption of the first label among the widget's siblings whose buddy it is, without
// accelerator ampersands; empty when there is none.
QString BuddyLabelCaption(const QWidget* widget);

class TLmAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
  public:
    TLmAccessible(QWidget* widget, TAccessibleRole role);

    // The rules' answers now; "no control" once the control is gone.
    TAccessibleInfo Describe() const;

    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation) const override
    {
        return {};
    }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override { return {}; }
    void doAction(const QString&) override {}
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void* interface_cast(QAccessible::InterfaceType t) override;

    // The text interface; a concealed control has no text, cursor or selection at all.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

  private:
    const IAccessibleControl* Source() const;

    // Kept from the last look at the control, for the questions asked after it is gone.
    mutable TAccessibleFields m_fields;
};

// Makes the program's controls answer with TLmAccessible; once per process, idempotent.
void InstallAccessibleFactory();

} // namespace lm
