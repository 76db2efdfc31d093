#include "vault/uKeychainHost.h"

#include "foundation/uAgentServices.h"
#include "foundation/uCursors.h"
#include "platform/win/WinMessages.h"

#include <QCoreApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include <map>

namespace lm {

namespace {

class TQtLockSound final : public ILockSound
{
  public:
    void Play(const QString& resourceName) override
    {
        // QSoundEffect needs the application's event loop, and without an output there is
        // nothing to hear.
        if (!QCoreApplication::instance() || QMediaDevices::audioOutputs().isEmpty())
            return;
        std::unique_ptr<QSoundEffect>& effect = m_effects[resourceName];
        if (!effect) {
            effect = std::make_unique<QSoundEffect>();
            effect->setSource(QUrl(QStringLiteral("qrc:/sounds/%1.wav").arg(resourceName)));
        }
        effect->play();
    }

  private:
    // Kept, so that a sound plays to its end after the call.
    std::map<QString, std::unique_ptr<QSoundEffect>> m_effects;
};

class TWindowAgentLink final : public IAgentLink
{
  public:
    bool PostLock() override
    {
        const HWND agent = FindWindow(QString::fromLatin1(AgentWindowClass));
        return agent && PostMessage(agent, WM_LM_AGENTLOCK, 0, 0);
    }
};

class TProgramBusyCursor final : public IBusyCursor
{
  public:
    void Begin() override { BeginBusyCursor(); }
    void End() override { EndBusyCursor(); }
};

} // namespace

std::shared_ptr<ILockSound> NewLockSound()
{
    return std::make_shared<TQtLockSound>();
}

std::shared_ptr<IAgentLink> NewAgentLink()
{
    return std::make_shared<TWindowAgentLink>();
}

std::shared_ptr<IBusyCursor> NewBusyCursor()
{
    return std::make_shared<TProgramBusyCursor>();
}

} // namespace lm
