#pragma once

#include "audio_test_handler.h"

#include <QAudioFormat>
#include <QBuffer>
#include <QByteArray>

#include <memory>

class QAudioSink;

namespace velmorix {

// 16-bit PCM read from a RIFF/WAVE file; none when the file is not one.
struct PcmSound {
    QAudioFormat format;
    QByteArray samples;
};
[[nodiscard]] std::optional<PcmSound> readWave(const QByteArray &file);

// Plays our bundled test sound through Qt Multimedia on the chosen output.
class QtTestSoundPlayer final : public TestSoundPlayer {
public:
    QtTestSoundPlayer();
    ~QtTestSoundPlayer() override;

    std::optional<QString> play(const AudioTestRequest &request) override;
    [[nodiscard]] bool isPlaying() const;

private:
    std::optional<PcmSound> m_sound;
    // The sink and its buffer of the last test, kept so that the next test
    // stops it.
    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<QAudioSink> m_sink;
};

} // namespace velmorix
