// The class library's component translation: the texts of a form's widget tree (title,
// labels, buttons, group, check and radio boxes, tool tips, menu and action texts, combo
// items) mapped through a translation function, except what an ignore list names.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <utility>

class QObject;
class QWidget;

namespace lm {

using TTranslateText = std::function<QString(const QString& text)>;

// The property names the translator knows: "windowTitle", "text", "title", "toolTip", "items".
class TTranslationIgnores
{
  public:
    // The object of that name keeps all its texts.
    void IgnoreObject(const QString& objectName);
    // Objects of the class (its meta-object name) or a descendant keep all their texts.
    void IgnoreClass(const QByteArray& className);
    // ... or only that property.
    void IgnoreClassProperty(const QByteArray& className, const QByteArray& property);

    bool Ignores(const QObject* object, const QByteArray& property) const;

  private:
    QSet<QString> m_objects;
    QSet<QByteArray> m_classes;
    QSet<std::pair<QByteArray, QByteArray>> m_classProperties;
};

// The process-wide list, which start-up extends before the first form is made.
TTranslationIgnores& GlobalTranslationIgnores();

// Translates every non-empty text of the root and the widgets and actions below it that
// neither the global list nor `formIgnores` names.
void TranslateComponents(QWidget* root, const TTranslateText& translate,
                         const TTranslationIgnores* formIgnores = nullptr);

} // namespace lm
