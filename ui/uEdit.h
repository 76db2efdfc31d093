// The program's single-line edits: they conceal a password behind a mask character, and a
// concealed one gives its text to nothing but the program's own reads: no accessible value,
// no copy, drag or primary selection, no surrounding text for input methods.
#pragma once

#include "ui/uAccessible.h"
#include "ui/uEditRules.h"

#include <QLineEdit>

#include <memory>

class QProxyStyle;

namespace lm {

class TPasswordCharStyle;

// What TEdit and TTntEdit share: the conceal state mapped onto the echo mode.
class TConcealEdit : public QLineEdit, public IAccessibleControl
{
    Q_OBJECT
  public:
    explicit TConcealEdit(QWidget* parent = nullptr);
    ~TConcealEdit() override;

    QChar PasswordChar() const { return m_conceal.PasswordChar(); }
    // The designed mask character; zero shows the text.
    void SetPasswordChar(QChar c);
    QChar SavedPasswordChar() const { return m_conceal.SavedPasswordChar(); }
    bool Concealed() const { return m_conceal.Concealed(); }
    virtual bool GetConcealed() const { return m_conceal.Concealed(); }
    // False keeps the mask character and shows the text; true puts it back.
    virtual void SetConcealed(bool value);

    // The text is masked and no reader of the program's own is at work.
    bool GuardsText() const { return m_conceal.HidesText() && OwnReadCount == 0; }

    TAccessibleFields AccessibleFields() const override;
    QString AccessibleText() const override;
    bool AccessibleReadOnly() const override { return isReadOnly(); }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Above 0 while the program itself reads or writes the text.
    mutable int OwnReadCount = 0;

  protected:
    virtual QString AccessibleNameField() const { return {}; }
    // The text without the guard; for the program's own reads.
    QString RawText() const { return QLineEdit::text(); }

  private:
    void ApplyConceal();

    TConcealState m_conceal;
    std::unique_ptr<TPasswordCharStyle> m_style;
};

// The class library's edit: conceal only; readers get no name of its own.
class TEdit : public TConcealEdit
{
    Q_OBJECT
  public:
    explicit TEdit(QWidget* parent = nullptr);
};

enum class TBorderStyle { bsSingle, bsNone };

// The Unicode edit, whose text the program reads and writes only through ReadText and
// WriteText. text() and setText() are not offered, so no caller reads a password by mistake.
class TTntEdit : public TConcealEdit
{
    Q_OBJECT
  public:
    explicit TTntEdit(QWidget* parent = nullptr);

    QString ReadText() const;
    void WriteText(const QString& text);
    QString text() const = delete;
    void setText(const QString&) = delete;

    // A borderless edit has its text 3 pixels lower, as the item forms' field rows expect.
    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TBorderStyle style);

    QString AccessibleName;

  protected:
    QString AccessibleNameField() const override { return AccessibleName; }

  private:
    TBorderStyle m_borderStyle = TBorderStyle::bsSingle;
};

} // namespace lm
