// The agent's answer to the extension server's questions: its own windows, shown modally over
// the agent's main window, with the maker's pages opened where the user asks for them.
#pragma once

#include "agent/app/uAgentUi.h"

class QWidget;

namespace lm {

class TAgentDialogs final : public IAgentUi
{
  public:
    explicit TAgentDialogs(QWidget* owner = nullptr) : m_owner(owner) {}

    bool AuthorizePairing(const QString& browserName, const QString& code,
                          const QRect& browserWindow) override;
    void ShowExtensionOutOfDate(const QString& browserName, const QRect& browserWindow) override;
    void ShowInvalidSignature(const QString& browserName, const QRect& browserWindow,
                              quintptr owner) override;

  private:
    QWidget* m_owner;
};

} // namespace lm
