/*
 * Answers Qt's accessibility bridge for widgets that implement IAccessibleControl. The installed
 * factory wraps such a widget in a TLmAccessible, whose name, value, state and location questions
 * go through Describe. Describe reads the live widget into a plain TControlModel and hands that to
 * DescribeControl, which decides the answers without touching a widget. The fields read last stay
 * in m_fields, so role and name can still be answered once the widget is gone.
 */
#include "ui/uAccessible.h"

#include "ui/uEditRules.h"

#include <QLabel>
#include <QWidget>

#include <mutex>

namespace lm {

// Works on copied values alone, so the rules need no live widget. Without a control it returns
// early with role and name, leaving HasControl false and the rest at its defaults.
TAccessibleInfo DescribeControl(const TAccessibleFields& fields, const std::optional<TControlModel>& control)
{
    TAccessibleInfo info;
    info.Role = fields.Role;
    info.Name = fields.AccessibleName;
    if (!control)
        return info;
    info.HasControl = true;
    // The first name that isn't empty wins: the control's own, then its hint, then its label's
    // caption. With no own name, the hint "Web address" and the label "URL", the name is "Web
    // address".
    if (info.Name.isEmpty())
        info.Name = control->Hint;
    if (info.Name.isEmpty())
        info.Name = control->LabelCaption;
    if (!fields.Concealed)
        info.Value = control->Text;
    if (control->Focused)
        info.States |= TAccessibleState::Focused;
    if (control->ReadOnly)
        info.States |= TAccessibleState::ReadOnly;
    if (!control->Visible)
        info.States |= TAccessibleState::Invisible;
    if (!control->Enabled)
        info.States |= TAccessibleState::Unavailable;
    info.Location = control->ScreenRect;
    return info;
}

bool AccessibleHitTest(const TAccessibleInfo& info, QPoint screenPoint)
{
    return info.HasControl && info.Location.contains(screenPoint);
}

QString BuddyLabelCaption(const QWidget* widget)
{
    const QWidget* parent = widget ? widget->parentWidget() : nullptr;
    if (!parent)
        return {};
    // Looks at direct children of the parent, so a buddy label placed in another container is not
    // found.
    for (const QObject* child : parent->children()) {
        const auto* label = qobject_cast<const QLabel*>(child);
        if (label && label->buddy() == widget)
            return StripAmpersands(label->text());
    }
    return {};
}

TLmAccessible::TLmAccessible(QWidget* widget, TAccessibleRole role)
    : QAccessibleWidget(widget,
                        role == TAccessibleRole::ComboBox ? QAccessible::ComboBox : QAccessible::EditableText)
{
    // The role passed in stands when the widget has no IAccessibleControl side; otherwise the
    // widget's own fields replace it.
    m_fields.Role = role;
    if (const IAccessibleControl* source = Source())
        m_fields = source->AccessibleFields();
}

const IAccessibleControl* TLmAccessible::Source() const
{
    // A cross-cast, since IAccessibleControl is not a base of QWidget; a null widget gives null as
    // well.
    return dynamic_cast<const IAccessibleControl*>(widget());
}

TAccessibleInfo TLmAccessible::Describe() const
{
    const QWidget* control = widget();
    const IAccessibleControl* source = Source();
    if (!control || !source)
        return DescribeControl(m_fields, std::nullopt);
    // Refreshed before the text is looked at, because Concealed may have changed since the last
    // question and decides whether the text is read below.
    m_fields = source->AccessibleFields();
    TControlModel model;
    model.Hint = control->toolTip();
    model.LabelCaption = BuddyLabelCaption(control);
    // The text is not even read while it is concealed.
    if (!m_fields.Concealed)
        model.Text = source->AccessibleText();
    model.Focused = control->hasFocus();
    model.ReadOnly = source->AccessibleReadOnly();
    model.Visible = control->isVisible();
    model.Enabled = control->isEnabled();
    model.ScreenRect = QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
    return DescribeControl(m_fields, model);
}

QWindow* TLmAccessible::window() const
{
    // The base class works on the live widget, so it is not asked once that is gone; parent()
    // keeps the same guard.
    return widget() ? QAccessibleWidget::window() : nullptr;
}

QAccessibleInterface* TLmAccessible::parent() const
{
    return widget() ? QAccessibleWidget::parent() : nullptr;
}

QString TLmAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        return Describe().Name;
    case QAccessible::Value:
        return Describe().Value;
    default:
        return {};
    }
}

QRect TLmAccessible::rect() const
{
    return Describe().Location;
}

QAccessible::Role TLmAccessible::role() const
{
    // Answered from the kept fields without a call to Describe, so the role stays the same after
    // the control is gone.
    return m_fields.Role == TAccessibleRole::ComboBox ? QAccessible::ComboBox : QAccessible::EditableText;
}

QAccessible::State TLmAccessible::state() const
{
    QAccessible::State state;
    // Must come before m_fields.Concealed is read below: Describe brings the kept fields up to
    // date.
    const TAccessibleInfo info = Describe();
    if (!info.HasControl) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    state.focused = info.States.testFlag(TAccessibleState::Focused);
    state.readOnly = info.States.testFlag(TAccessibleState::ReadOnly);
    state.invisible = info.States.testFlag(TAccessibleState::Invisible);
    state.disabled = info.States.testFlag(TAccessibleState::Unavailable);
    state.editable = info.Role == TAccessibleRole::Text && !state.readOnly;
    state.passwordEdit = m_fields.Concealed;
    return state;
}

void* TLmAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // Combo boxes offer no text interface. The cast matters because the caller gets a void pointer
    // and needs the address of the QAccessibleTextInterface base, which differs from that of the
    // object.
    if (t == QAccessible::TextInterface && m_fields.Role == TAccessibleRole::Text)
        return static_cast<QAccessibleTextInterface*>(this);
    return nullptr;
}

void TLmAccessible::selection(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

// A start outside the value gives an empty string, while an end outside it means the end of the
// value. For "abcdef", (2, 4) gives "cd" and (2, -1) gives "cdef". A concealed control has an
// empty value, so nothing comes out.
QString TLmAccessible::text(int startOffset, int endOffset) const
{
    const QString value = Describe().Value;
    if (startOffset < 0 || startOffset > value.size())
        return {};
    if (endOffset < 0 || endOffset > value.size())
        endOffset = int(value.size());
    return value.mid(startOffset, endOffset - startOffset);
}

int TLmAccessible::characterCount() const
{
    return int(Describe().Value.size());
}

QString TLmAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = offset;
    *endOffset = offset;
    return {};
}

namespace {

QAccessibleInterface* CreateAccessible(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    const auto* source = dynamic_cast<const IAccessibleControl*>(object);
    // Null tells Qt that this factory does not handle the object, which leaves it to other
    // factories.
    if (!widget || !source)
        return nullptr;
    return new TLmAccessible(widget, source->AccessibleFields().Role);
}

} // namespace

void InstallAccessibleFactory()
{
    // Keeps repeated or concurrent calls from registering the factory twice.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&CreateAccessible); });
}

} // namespace lm
