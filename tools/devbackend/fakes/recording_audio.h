#pragma once

#include <QByteArray>

#include <chrono>
#include <vector>

namespace velmorix::test {

// A span of sound in a generated recording: a tone between two offsets.
struct ToneSpan {
    std::chrono::milliseconds start;
    std::chrono::milliseconds end;
    double frequency = 440;
};

// A mono 16-bit PCM WAV of `length`, silent but for the tones.
[[nodiscard]] QByteArray generatedRecording(std::chrono::milliseconds length,
                                            const std::vector<ToneSpan> &tones,
                                            int sampleRate = 16000);

} // namespace velmorix::test
