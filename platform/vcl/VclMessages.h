// The message-loop bridge: a form's window of a class that other programs find with
// FindWindow; its messages are handled on the main thread through a table of handlers.
#pragma once

#include "platform/win/WinMessages.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace lm {

class TFormMessages
{
  public:
    using THandler = std::function<void(TMessage& message)>;

    // Registers the class's window; must be made on the main thread, where its handlers run.
    explicit TFormMessages(const QString& className, const QString& windowName = {});
    ~TFormMessages();
    TFormMessages(const TFormMessages&) = delete;
    TFormMessages& operator=(const TFormMessages&) = delete;

    // Null when the window could not be registered.
    HWND Handle() const;
    void SetWindowText(const QString& text);

    // The handler of one message number, replacing any earlier one; an empty handler removes it.
    void On(UINT msg, THandler handler);
    // Messages without a handler of their own; without this they leave Result 0.
    void SetDefaultHandler(THandler handler);

  private:
    void Dispatch(TMessage& message);

    std::unique_ptr<TMessageWindow> m_window;
    std::map<UINT, THandler> m_handlers;
    THandler m_default;
};

} // namespace lm
