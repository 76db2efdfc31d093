// The class library's action list: named actions of a form, each with an optional update
// handler that runs when the message loop has nothing else to do, as the library's idle
// updates do, so that enabled and checked states follow the program's state.
#pragma once

#include <QAction>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

namespace lm {

class TActionList : public QObject
{
    Q_OBJECT
  public:
    using TUpdateHandler = std::function<void(QAction& action)>;

    explicit TActionList(QObject* owner);
    ~TActionList() override;

    // A new action of that object name, owned by the list.
    QAction* Add(const QString& name, const QString& caption = {});
    // nullptr when the list has no action of that name.
    QAction* Find(const QString& name) const;
    QList<QAction*> Actions() const;
    void SetOnUpdate(QAction* action, TUpdateHandler handler);
    // Runs every update handler now; the idle updates call it.
    void UpdateActions();

  private:
    void RunIdleUpdate();

    std::map<QAction*, TUpdateHandler> m_updates;
    bool m_updatePending = true;
};

} // namespace lm
