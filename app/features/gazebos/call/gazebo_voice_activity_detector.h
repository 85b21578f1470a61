#pragma once

#include "core/instant.h"

#include <optional>

namespace velmorix {

// Whether the local user speaks, from microphone levels: learns the room's
// noise during a short window after each reset, keeps adapting while
// silent, and holds the answer briefly between words. Time comes in with
// every sample.
class GazeboVoiceActivityDetector final {
public:
    static constexpr Micros learningWindow = std::chrono::milliseconds(450);
    static constexpr Micros hangOver = std::chrono::milliseconds(260);
    static constexpr double learningRate = 0.35;
    static constexpr double silentRate = 0.04;
    static constexpr double noiseCeiling = 0.04;

    bool sample(Instant now, double level);
    void reset();

    [[nodiscard]] double startThreshold() const;
    [[nodiscard]] double continueThreshold() const;
    [[nodiscard]] std::optional<double> noiseFloor() const { return m_noiseFloor; }

private:
    void learn(double level, double rate);

    std::optional<Instant> m_learningStart;
    std::optional<Instant> m_lastVoice;
    std::optional<double> m_noiseFloor;
    bool m_speaking = false;
};

} // namespace velmorix
