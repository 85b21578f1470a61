/*
 * Writes a 44-byte WAV header and then computes the samples one by one, so the data size must be
 * known from the length before any sound is made: 1000 ms at 16000 Hz are 16000 samples, 32000
 * bytes.
 */
#include "fakes/recording_audio.h"

#include <QDataStream>
#include <QIODevice>

#include <cmath>
#include <numbers>

namespace velmorix::test {

QByteArray generatedRecording(std::chrono::milliseconds length, const std::vector<ToneSpan> &tones,
                              int sampleRate) {
    const qint64 samples = length.count() * sampleRate / 1000;
    const quint32 dataBytes = quint32(samples * 2);
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 36 rather than 44.
    stream << quint32(36 + dataBytes);
    stream.writeRawData("WAVEfmt ", 8);
    stream << quint32(16) << quint16(1) << quint16(1) << quint32(sampleRate)
           << quint32(sampleRate * 2) << quint16(2) << quint16(16);
    stream.writeRawData("data", 4);
    stream << dataBytes;
    for (qint64 i = 0; i < samples; ++i) {
        const qint64 ms = i * 1000 / sampleRate;
        double value = 0;
        // Tones are not mixed: where spans overlap, the later one in the list wins. A span's end
        // is exclusive.
        for (const ToneSpan &tone : tones)
            if (ms >= tone.start.count() && ms < tone.end.count())
                value = 0.3 * std::sin(2 * std::numbers::pi * tone.frequency * double(i) /
                                       double(sampleRate));
        stream << qint16(std::lround(value * 32767));
    }
    return out;
}

} // namespace velmorix::test
