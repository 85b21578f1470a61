/*
 * Compares each microphone level with thresholds kept above a running noise estimate; inside the
 * learning window samples only feed that estimate and the answer is false.
 */
#include "features/gazebos/call/gazebo_voice_activity_detector.h"

#include <algorithm>

namespace velmorix {

double GazeboVoiceActivityDetector::startThreshold() const {
    // A floor of 0.01 gives 0.028; a floor of 0.002 would give 0.020, so the 0.025 minimum wins.
    return std::max(m_noiseFloor.value_or(0.0) + 0.018, 0.025);
}

double GazeboVoiceActivityDetector::continueThreshold() const {
    return std::max(m_noiseFloor.value_or(0.0) + 0.008, 0.015);
}

void GazeboVoiceActivityDetector::learn(double level, double rate) {
    // The cap keeps loud samples from lifting the floor past noiseCeiling.
    const double contribution = std::min(level, noiseCeiling);
    m_noiseFloor = m_noiseFloor ? *m_noiseFloor * (1 - rate) + contribution * rate : contribution;
}

bool GazeboVoiceActivityDetector::sample(Instant now, double level) {
    level = std::clamp(level, 0.0, 1.0);
    if (!m_learningStart)
        m_learningStart = now;
    if (now - *m_learningStart < learningWindow) {
        learn(level, learningRate);
        m_speaking = false;
        return false;
    }
    const double threshold = m_speaking ? continueThreshold() : startThreshold();
    const bool voiced = level >= threshold;
    if (voiced)
        m_lastVoice = now;
    m_speaking = voiced || (m_lastVoice && now - *m_lastVoice < hangOver);
    // Learning pauses during speech and hang-over, or the voice itself would raise the thresholds.
    if (!m_speaking)
        learn(level, silentRate);
    return m_speaking;
}

void GazeboVoiceActivityDetector::reset() {
    m_learningStart.reset();
    m_lastVoice.reset();
    m_noiseFloor.reset();
    m_speaking = false;
}

} // namespace velmorix
