#include "core/AlarmSound.h"
#include "gui/QtSoundPlayer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QSoundEffect>
#include <gtest/gtest.h>

// Runs wherever the tests run: with an audio output the sounds load and play to their end,
// without one the player stays quiet; either way nothing fails or hangs.
TEST(QtSoundPlayer, PlaysFilesAndTonesAndRefusesMissingFiles)
{
    TestHome home;
    const QString wav = home.WriteFile(QStringLiteral("alarm.wav"), ToneWav(880, 50));
    QtSoundPlayer player;
    EXPECT_FALSE(player.PlayFile(home.Root() + QStringLiteral("missing.wav")));
    EXPECT_TRUE(player.PlayFile(wav));
    EXPECT_TRUE(player.PlayWav(ToneWav(2500, 50)));
    EXPECT_TRUE(player.PlayWav(ToneWav(2500, 50)));  // the same tone again, from its file
    EXPECT_TRUE(player.PlayFile(wav));               // stops the tone, plays the file
    auto *effect = player.findChild<QSoundEffect *>();
    if (!QtSoundPlayer::HasAudio()) {
        EXPECT_EQ(effect, nullptr);  // nothing is set up to play
        return;
    }
    ASSERT_TRUE(effect);
    ASSERT_TRUE(WaitUntil([&] { return effect->status() == QSoundEffect::Ready || effect->status() == QSoundEffect::Error; }));
    EXPECT_EQ(effect->status(), QSoundEffect::Ready);
    EXPECT_TRUE(WaitUntil([&] { return !effect->isPlaying(); }));  // the 50 ms file ends
}
