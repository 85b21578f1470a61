/*
 * Parses a bundled WAVE file once at construction and plays it on an output picked by its id.
 * readWave checks the container and returns the samples with their format; the constructor keeps
 * that result, and play feeds it through an in-memory buffer to a new audio sink. A sound that
 * could not be opened or parsed surfaces later, as the error text that play returns. An empty
 * optional from play means that the sound was started.
 */
#include "test_sound_player.h"

#include <QAudio>
#include <QAudioDevice>
#include <QAudioSink>
#include <QFile>
#include <QMediaDevices>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace velmorix {

std::optional<PcmSound> readWave(const QByteArray &file) {
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<QAudioFormat> format;
    qsizetype at = 12;
    // Each chunk is a four-byte id, a little-endian size and the body. A 16-byte "fmt " chunk at
    // offset 12 has its body at 20, so the next chunk starts at 36.
    while (at + 8 <= file.size()) {
        const QByteArray id = file.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(file.constData() + at + 4);
        const qsizetype body = at + 8;
        // A chunk that claims more bytes than remain rejects the whole file, which keeps the reads
        // below inside the data.
        if (size > quint32(file.size() - body))
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            const char *p = file.constData() + body;
            const auto pcm = qFromLittleEndian<quint16>(p);
            const auto channels = qFromLittleEndian<quint16>(p + 2);
            const auto rate = qFromLittleEndian<quint32>(p + 4);
            const auto bits = qFromLittleEndian<quint16>(p + 14);
            if (pcm != 1 || bits != 16 || channels < 1 || channels > 2 || rate == 0 ||
                rate > 192000)
                return std::nullopt;
            QAudioFormat f;
            f.setSampleRate(int(rate));
            f.setChannelCount(channels);
            f.setSampleFormat(QAudioFormat::Int16);
            format = f;
        } else if (id == "data") {
            if (!format)
                return std::nullopt;
            return PcmSound{*format, file.mid(body, size)};
        }
        // Chunk bodies are padded to an even length: 5 bytes take up 6.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

QtTestSoundPlayer::QtTestSoundPlayer() {
    QFile file(u":/velmorix/host/test_sound.wav"_s);
    if (file.open(QIODevice::ReadOnly))
        m_sound = readWave(file.readAll());
}

QtTestSoundPlayer::~QtTestSoundPlayer() {
    if (m_sink)
        m_sink->stop();
}

bool QtTestSoundPlayer::isPlaying() const {
    // The sink leaves ActiveState once the samples run out, so this turns false without a stop().
    return m_sink && m_sink->state() == QAudio::ActiveState;
}

std::optional<QString> QtTestSoundPlayer::play(const AudioTestRequest &request) {
    if (m_sink)
        m_sink->stop();
    if (!m_sound)
        return u"The test sound is unavailable"_s;
    QAudioDevice device;
    if (request.deviceId == u"default") {
        device = QMediaDevices::defaultAudioOutput();
    } else {
        const QByteArray wanted = request.deviceId.toUtf8();
        for (const auto &candidate : QMediaDevices::audioOutputs()) {
            if (candidate.id() == wanted) {
                device = candidate;
                break;
            }
        }
    }
    // An unknown id fails rather than playing somewhere else unnoticed.
    if (device.isNull())
        return u"No audio output device with id %1"_s.arg(request.deviceId);
    if (!device.isFormatSupported(m_sound->format))
        return u"The output device does not play the test sound's format"_s;
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(m_sound->samples);
    buffer->open(QIODevice::ReadOnly);
    auto sink = std::make_unique<QAudioSink>(device, m_sound->format);
    sink->setVolume(request.volume);
    sink->start(buffer.get());
    if (sink->error() != QAudio::NoError)
        return u"The output device could not be opened"_s;
    // The previous sink goes only now: a failed test keeps it as it was.
    m_sink = std::move(sink);
    // Replaced after the sink, because the old sink points to the old buffer until it is
    // destroyed.
    m_buffer = std::move(buffer);
    return std::nullopt;
}

} // namespace velmorix
