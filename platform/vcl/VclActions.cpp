#include "platform/vcl/VclActions.h"

#include <QAbstractEventDispatcher>

namespace lm {

TActionList::TActionList(QObject* owner) : QObject(owner)
{
    setObjectName(QStringLiteral("AL"));
    // The loop is about to wait after it handled something: the updates run then. What they
    // change may wake the loop once more; the next round changes nothing, and the loop sleeps.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { m_updatePending = true; });
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TActionList::RunIdleUpdate);
    }
}

TActionList::~TActionList() = default;

QAction* TActionList::Add(const QString& name, const QString& caption)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    return action;
}

QAction* TActionList::Find(const QString& name) const
{
    return findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

QList<QAction*> TActionList::Actions() const
{
    return findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly);
}

void TActionList::SetOnUpdate(QAction* action, TUpdateHandler handler)
{
    if (handler)
        m_updates[action] = std::move(handler);
    else
        m_updates.erase(action);
}

void TActionList::UpdateActions()
{
    m_updatePending = false;
    for (auto& [action, handler] : m_updates)
        handler(*action);
}

void TActionList::RunIdleUpdate()
{
    if (m_updatePending)
        UpdateActions();
}

} // namespace lm
