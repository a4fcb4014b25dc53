#include "core/AlarmSound.h"
#include "gui/QtSoundPlayer.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

// Runs wherever the tests run: with an audio output the sounds play, without one the
// player stays quiet; either way nothing fails or hangs.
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
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
