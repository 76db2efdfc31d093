// The windows the extension server asks the user through: pairing confirmation and the two
// notices. The protocol code sees only this seam; the agent's windows answer it, tests answer
// it with scripts. Each call shows a modal window centred over the browser's window when
// `browserWindow` gives one.
#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <utility>

namespace lm {

class IAgentUi
{
  public:
    virtual ~IAgentUi() = default;
    // True when the user clicked Authorize for the code the browser shows.
    virtual bool AuthorizePairing(const QString& browserName, const QString& code,
                                  const QRect& browserWindow) = 0;
    // The out-of-date extension notice; "Update Now" opens the download page.
    virtual void ShowExtensionOutOfDate(const QString& browserName, const QRect& browserWindow) = 0;
    // The invalid code-signature notice, owned by `owner` when given (another program's window);
    // OK opens the troubleshooting page.
    virtual void ShowInvalidSignature(const QString& browserName, const QRect& browserWindow,
                                      quintptr owner) = 0;
};

// The host's brackets around a modal window, either of them optional, closed however the scope is
// left. The closing one is kept, so that the host may change its own while the window shows.
class TModalSection
{
  public:
    TModalSection(const std::function<void()>& beginModal, std::function<void()> endModal)
        : m_endModal(std::move(endModal))
    {
        if (beginModal)
            beginModal();
    }
    ~TModalSection()
    {
        if (m_endModal)
            m_endModal();
    }
    TModalSection(const TModalSection&) = delete;
    TModalSection& operator=(const TModalSection&) = delete;

  private:
    std::function<void()> m_endModal;
};

} // namespace lm
