/*
 * Maps the conceal state onto what Qt offers a line edit: the echo mode, a private style that
 * supplies the mask character, and input method hints. SetPasswordChar and SetConcealed change the
 * state, and ApplyConceal then brings the widget in line with it. Accessibility and input method
 * queries consult the same state before they give text out. ReadText and WriteText raise
 * OwnReadCount while they work, which lifts the input method guard for that time.
 */
#include "ui/uEdit.h"

#include <QApplication>
#include <QEvent>
#include <QProxyStyle>
#include <QStyleFactory>

namespace lm {

// Gives one edit its own mask character over the application's style.
class TPasswordCharStyle : public QProxyStyle
{
  public:
    // QProxyStyle takes ownership of its base style, so it gets a fresh instance of the same kind;
    // the application's own style must not be handed over to one edit.
    TPasswordCharStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    void SetChar(QChar c) { m_char = c; }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter && !m_char.isNull())
            return m_char.unicode();
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

  private:
    QChar m_char;
};

TConcealEdit::TConcealEdit(QWidget* parent) : QLineEdit(parent)
{
    InstallAccessibleFactory();
    setDragEnabled(false);
}

TConcealEdit::~TConcealEdit()
{
    // The style goes before the widget that uses it.
    if (m_style)
        setStyle(nullptr);
}

void TConcealEdit::SetPasswordChar(QChar c)
{
    m_conceal.SetPasswordChar(c);
    ApplyConceal();
}

void TConcealEdit::SetConcealed(bool value)
{
    if (m_conceal.SetConcealed(value))
        ApplyConceal();
}

void TConcealEdit::ApplyConceal()
{
    if (m_conceal.HidesText()) {
        if (!m_style) {
            m_style = std::make_unique<TPasswordCharStyle>();
            m_style->SetChar(m_conceal.PasswordChar());
            setStyle(m_style.get());
        } else {
            m_style->SetChar(m_conceal.PasswordChar());
            // The style object stays the same, so Qt notices nothing by itself; on a StyleChange
            // event QLineEdit asks for the mask character again.
            QEvent changed(QEvent::StyleChange);
            QCoreApplication::sendEvent(this, &changed);
        }
        setDragEnabled(false);
    }
    // Once made, the style stays installed while the text is revealed; the Normal echo mode does
    // not use its mask character.
    setEchoMode(m_conceal.HidesText() ? Password : Normal);
    // A revealed password is still one: input methods must not learn or predict it.
    Qt::InputMethodHints hints = inputMethodHints();
    const bool secret = m_conceal.HoldsSecret();
    hints.setFlag(Qt::ImhSensitiveData, secret);
    hints.setFlag(Qt::ImhNoPredictiveText, secret);
    hints.setFlag(Qt::ImhNoAutoUppercase, secret);
    hints.setFlag(Qt::ImhHiddenText, m_conceal.HidesText());
    setInputMethodHints(hints);
}

TAccessibleFields TConcealEdit::AccessibleFields() const
{
    TAccessibleFields fields;
    fields.Role = TAccessibleRole::Text;
    fields.Concealed = m_conceal.HidesText();
    fields.AccessibleName = AccessibleNameField();
    return fields;
}

QString TConcealEdit::AccessibleText() const
{
    // Tests HidesText, not GuardsText, so a concealed text stays hidden here even during the
    // program's own read.
    return m_conceal.HidesText() ? QString() : RawText();
}

QVariant TConcealEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (GuardsText()) {
        switch (query) {
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection:
        case Qt::ImTextBeforeCursor:
        case Qt::ImTextAfterCursor:
            return QString();
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
        case Qt::ImAbsolutePosition:
            // A real position would tell how many characters stand before the cursor.
            return 0;
        default:
            break;
        }
    }
    return QLineEdit::inputMethodQuery(query);
}

TEdit::TEdit(QWidget* parent) : TConcealEdit(parent) {}

TTntEdit::TTntEdit(QWidget* parent) : TConcealEdit(parent) {}

QString TTntEdit::ReadText() const
{
    TOwnReadGuard guard(OwnReadCount);
    return RawText();
}

void TTntEdit::WriteText(const QString& text)
{
    TOwnReadGuard guard(OwnReadCount);
    // Qt's setText moves the cursor to the end and drops the selection and undo history, so an
    // equal text is left alone.
    if (RawText() != text)
        QLineEdit::setText(text);
}

void TTntEdit::SetBorderStyle(TBorderStyle style)
{
    if (style == m_borderStyle)
        return;
    m_borderStyle = style;
    const bool none = style == TBorderStyle::bsNone;
    setFrame(!none);
    // The text rectangle moved down, its height kept.
    setTextMargins(0, none ? 3 : 0, 0, none ? -3 : 0);
}

} // namespace lm
