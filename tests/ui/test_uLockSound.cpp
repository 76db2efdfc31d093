/*
 * Checks that both lock sounds open as built-in resources and begin with the RIFF tag of a wave
 * file, then plays each once.
 */
#include "ui/uLockSound.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace lm;

TEST(LockSound, TheLockSoundsAreBuiltInAndPlaySilentlyWithoutAnAudioDevice)
{
    for (const char* name : {"lockOpening", "lockClosing"}) {
        QFile wave(QStringLiteral(":/sounds/%1.wav").arg(QLatin1String(name)));
        ASSERT_TRUE(wave.open(QIODevice::ReadOnly)) << name;
        EXPECT_TRUE(wave.read(4) == "RIFF") << name;
        NewLockSound()->Play(QLatin1String(name));
    }
}
