#pragma once

#include "core/AlarmSound.h"

#include <QHash>
#include <QObject>
#include <QTemporaryDir>

class QSoundEffect;

// The alarm sound player of the program: WAV files through Qt Multimedia. On a machine
// without an audio output it plays nothing and says nothing (an alarm must never stop
// the program). Lives on the user-interface thread.
class QtSoundPlayer : public QObject, public SoundPlayer {
public:
    explicit QtSoundPlayer(QObject *parent = nullptr);
    ~QtSoundPlayer() override;

    bool PlayFile(const QString &path) override;
    // Tones are written once into a private temporary folder and played from there.
    bool PlayWav(const QByteArray &wav) override;
    void Stop() override;
    // An audio output is present.
    static bool HasAudio();

private:
    QSoundEffect *effect_ = nullptr;
    QTemporaryDir tones_;
    QHash<QByteArray, QString> toneFiles_;
};
