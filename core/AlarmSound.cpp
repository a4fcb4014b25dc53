/*
 * Holds the process-wide SoundPlayer pointer and builds short beep tones as WAV files in memory.
 * The pointer is atomic, so setting it and reading it need no other lock. ToneWav writes a 44-byte
 * RIFF header for 16-bit mono PCM at 44.1 kHz, then a half-amplitude sine with a 5 ms linear fade
 * at each end.
 */
#include "core/AlarmSound.h"

#include <QtEndian>

#include <atomic>
#include <cmath>

namespace {

std::atomic<SoundPlayer *> player{nullptr};

void put16(QByteArray &b, quint16 v)
{
    char d[2];
    qToLittleEndian(v, d);
    b.append(d, 2);
}

void put32(QByteArray &b, quint32 v)
{
    char d[4];
    qToLittleEndian(v, d);
    b.append(d, 4);
}

}  // namespace

void SetSoundPlayer(SoundPlayer *p)
{
    player = p;
}

SoundPlayer *TheSoundPlayer()
{
    return player.load();
}

QByteArray ToneWav(int frequencyHz, int durationMs)
{
    constexpr int rate = 44100;
    // For example, 500 ms gives 22050 samples and 44100 data bytes; a negative duration gives an
    // empty data chunk.
    const int samples = std::max(0, durationMs) * rate / 1000;
    // For 500 ms, min(11025, 220) = 220 samples; very short tones shrink the fade to half their
    // length so the two ramps never overlap.
    const int fade = std::min(samples / 2, rate / 200);  // 5 ms
    const quint32 dataBytes = quint32(samples) * 2;
    QByteArray w;
    w.reserve(int(44 + dataBytes));
    w += "RIFF";
    // The RIFF size counts everything after the first 8 bytes: 36 header bytes plus the data.
    put32(w, 36 + dataBytes);
    w += "WAVE";
    w += "fmt ";
    put32(w, 16);
    put16(w, 1);  // PCM
    put16(w, 1);  // mono
    put32(w, rate);
    // Byte rate is the rate times 2 bytes per mono 16-bit frame, and the next two fields are block
    // align 2 and 16 bits per sample.
    put32(w, rate * 2);
    put16(w, 2);
    put16(w, 16);
    w += "data";
    put32(w, dataBytes);
    const double step = 2.0 * M_PI * frequencyHz / rate;
    for (int i = 0; i < samples; ++i) {
        double gain = 0.5;
        if (i < fade)
            gain *= double(i) / fade;
        else if (i >= samples - fade)
            gain *= double(samples - 1 - i) / fade;
        // The fade-out reaches zero exactly at the last sample, where samples - 1 - i is 0; the
        // signed sample is written as its unsigned bit pattern.
        put16(w, quint16(qint16(std::lround(32767.0 * gain * std::sin(step * i)))));
    }
    return w;
}
