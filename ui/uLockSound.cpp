#include "ui/uLockSound.h"

#include <QAudioDevice>
#include <QCoreApplication>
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

} // namespace

std::shared_ptr<ILockSound> NewLockSound()
{
    return std::make_shared<TQtLockSound>();
}

} // namespace lm
