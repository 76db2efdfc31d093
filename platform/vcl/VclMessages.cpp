/*
 * Routes the messages of one owned message window to handlers registered by message number. The
 * window calls Dispatch, which picks the handler for the number or else the default one; handlers
 * can be set, replaced or removed at any time between messages.
 */
#include "platform/vcl/VclMessages.h"

#include <QCoreApplication>
#include <QThread>

namespace lm {

TFormMessages::TFormMessages(const QString& className, const QString& windowName)
    : m_window(std::make_unique<TMessageWindow>(className, windowName))
{
    // Once an application object exists, construction must happen on its thread; before that, any
    // thread passes. Q_ASSERT checks this only in builds with assertions on.
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    // The lambda holds this, so the object must stay at its address for as long as the window can
    // deliver messages.
    m_window->SetHandler([this](TMessage& message) { Dispatch(message); });
}

TFormMessages::~TFormMessages() = default;

HWND TFormMessages::Handle() const
{
    return m_window->Handle();
}

void TFormMessages::SetWindowText(const QString& text)
{
    m_window->SetWindowText(text);
}

void TFormMessages::On(UINT msg, THandler handler)
{
    // An empty handler erases the entry instead of being stored. A stored empty one would still be
    // found by Dispatch and would keep the message from reaching the default handler.
    if (handler)
        m_handlers[msg] = std::move(handler);
    else
        m_handlers.erase(msg);
}

void TFormMessages::SetDefaultHandler(THandler handler)
{
    m_default = std::move(handler);
}

void TFormMessages::Dispatch(TMessage& message)
{
    // A copy: the handler may replace itself, or send a message that lands here again.
    const auto found = m_handlers.find(message.Msg);
    // The default runs only for numbers without an entry, never after a specific handler. With
    // neither set, the message is left untouched.
    const THandler handler = found != m_handlers.end() ? found->second : m_default;
    if (handler)
        handler(message);
}

} // namespace lm
