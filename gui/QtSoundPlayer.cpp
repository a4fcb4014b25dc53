/*
 * Plays alarm sounds through one QSoundEffect, created on the first play. PlayWav writes each
 * distinct WAV byte array once into the temporary folder under its SHA-1 hex name, then hands the
 * file to PlayFile.
 */
#include "gui/QtSoundPlayer.h"

#include <QAudioDevice>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

QtSoundPlayer::QtSoundPlayer(QObject *parent) : QObject(parent) {}

QtSoundPlayer::~QtSoundPlayer() = default;

bool QtSoundPlayer::HasAudio()
{
    return !QMediaDevices::defaultAudioOutput().isNull();
}

// Returns false only for a missing or unreadable file; without an audio output it still reports
// success.
bool QtSoundPlayer::PlayFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return false;
    if (!HasAudio())
        return true;  // nothing to play on; the alarm itself goes on
    if (!effect_)
        effect_ = new QSoundEffect(this);
    // Stopping first makes a new sound replace the one playing.
    effect_->stop();
    effect_->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    effect_->play();
    return true;
}

void QtSoundPlayer::Stop()
{
    if (effect_)
        effect_->stop();
}

bool QtSoundPlayer::PlayWav(const QByteArray &wav)
{
    // Identical bytes give the same key, so a repeated tone reuses its file.
    const QByteArray key = QCryptographicHash::hash(wav, QCryptographicHash::Sha1).toHex();
    QString path = toneFiles_.value(key);
    if (path.isEmpty()) {
        // Without a usable temporary folder no tone can be written.
        if (!tones_.isValid())
            return false;
        path = tones_.filePath(QString::fromLatin1(key) + QStringLiteral(".wav"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(wav) != wav.size())
            return false;
        f.close();
        toneFiles_.insert(key, path);
    }
    return PlayFile(path);
}
