/*
 * Replaces the texts of a form in place by passing them through the caller's translation function.
 * TranslateComponents makes one TTranslator per call and gives it the root, the widgets below it
 * and then the actions; Map checks the global and the form's ignore lists before it translates.
 * The source text is whatever the widget shows now, so a second call starts from the result of the
 * first.
 */
#include "platform/vcl/VclTranslate.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QWidget>

namespace lm {

namespace {

class TTranslator
{
  public:
    TTranslator(const TTranslateText& translate, const TTranslationIgnores* formIgnores)
        : m_translate(translate), m_formIgnores(formIgnores)
    {
    }

    bool Wants(const QObject* object, const QByteArray& property) const
    {
        return !GlobalTranslationIgnores().Ignores(object, property) &&
               !(m_formIgnores && m_formIgnores->Ignores(object, property));
    }

    // The translation, or the text itself when it is empty or the property is ignored.
    QString Map(const QObject* object, const QByteArray& property, const QString& text) const
    {
        return text.isEmpty() || !Wants(object, property) ? text : m_translate(text);
    }

    void Widget(QWidget* widget, bool isRoot)
    {
        // Only the root's title is mapped; windows nested below it keep theirs.
        if (isRoot)
            widget->setWindowTitle(Map(widget, "windowTitle", widget->windowTitle()));
        widget->setToolTip(Map(widget, "toolTip", widget->toolTip()));
        if (auto* label = qobject_cast<QLabel*>(widget))
            label->setText(Map(label, "text", label->text()));
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setText(Map(button, "text", button->text()));
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            group->setTitle(Map(group, "title", group->title()));
        else if (auto* menu = qobject_cast<QMenu*>(widget))
            menu->setTitle(Map(menu, "title", menu->title()));
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < combo->count(); ++i)
                combo->setItemText(i, Map(combo, "items", combo->itemText(i)));
        for (QAction* action : widget->actions())
            Action(action);
    }

    void Action(QAction* action)
    {
        // An action can sit in a menu and a tool bar and turn up again in findChildren. Without
        // this set its translation would be fed back in as source text.
        if (m_actionsDone.contains(action) || action->isSeparator())
            return;
        m_actionsDone.insert(action);
        // A menu's own action carries the menu's title, which the menu itself translates.
        if (action->menu())
            return;
        action->setText(Map(action, "text", action->text()));
        action->setToolTip(Map(action, "toolTip", action->toolTip()));
    }

  private:
    // Held by reference, so the function must outlive the translator.
    const TTranslateText& m_translate;
    const TTranslationIgnores* m_formIgnores;
    QSet<const QAction*> m_actionsDone;
};

} // namespace

void TTranslationIgnores::IgnoreObject(const QString& objectName)
{
    m_objects.insert(objectName);
}

void TTranslationIgnores::IgnoreClass(const QByteArray& className)
{
    m_classes.insert(className);
}

void TTranslationIgnores::IgnoreClassProperty(const QByteArray& className, const QByteArray& property)
{
    m_classProperties.insert({className, property});
}

// Unnamed objects can't match by name. Classes match through inherits(), so ignoring
// "QAbstractButton" also covers a QPushButton.
bool TTranslationIgnores::Ignores(const QObject* object, const QByteArray& property) const
{
    if (!object->objectName().isEmpty() && m_objects.contains(object->objectName()))
        return true;
    for (const QByteArray& name : m_classes)
        if (object->inherits(name.constData()))
            return true;
    // The pair "QLabel" and "toolTip" keeps a label's tool tip while its text is still translated.
    // The pairs are walked, not looked up, because a base class may match.
    for (const auto& [name, ignored] : m_classProperties)
        if (ignored == property && object->inherits(name.constData()))
            return true;
    return false;
}

TTranslationIgnores& GlobalTranslationIgnores()
{
    static TTranslationIgnores ignores;
    return ignores;
}

void TranslateComponents(QWidget* root, const TTranslateText& translate,
                         const TTranslationIgnores* formIgnores)
{
    // Calling an empty std::function would throw, so without a translation the form stays as it
    // is.
    if (!root || !translate)
        return;
    TTranslator translator(translate, formIgnores);
    translator.Widget(root, true);
    for (QWidget* widget : root->findChildren<QWidget*>())
        translator.Widget(widget, false);
    // Actions owned by the form but not added to any widget.
    for (QAction* action : root->findChildren<QAction*>())
        translator.Action(action);
}

} // namespace lm
