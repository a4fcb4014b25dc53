#pragma once

// Alarm sounds without a widget toolkit: the model asks a SoundPlayer, which the shell
// provides (platform/gui/QtSoundPlayer) and tests fake. The desktop has no PC speaker,
// so a beep is a synthesised tone played like any other sound.

#include <QByteArray>
#include <QString>

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts playing a WAV file and returns at once; a sound still playing stops.
    // False when the file cannot be played (missing, unreadable).
    virtual bool PlayFile(const QString &path) = 0;
    // The same for WAV data in memory (the synthesised tones).
    virtual bool PlayWav(const QByteArray &wav) = 0;
    // Stops a sound that plays.
    virtual void Stop() {}
};

// The player the alarms use; null (the default) plays nothing. Not owned.
void SetSoundPlayer(SoundPlayer *player);
SoundPlayer *TheSoundPlayer();

// A sine tone as a WAV file: 16-bit mono PCM at 44100 Hz, with short fades so it does
// not click.
QByteArray ToneWav(int frequencyHz, int durationMs);
