#pragma once

#include "core/instant.h"
#include "message_sound.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <map>
#include <memory>

namespace velmorix {

class AppInFront;
class SoundOutput;
class SoundSettings;

// Plays the message sounds: only while the application is in front, at most
// once per message id, never two starts of the same sound within 400 ms, and
// not at all after two playback failures in a row.
class MessageSounds : public QObject {
    Q_OBJECT
public:
    static constexpr int rememberedIdLimit = 256;
    static constexpr Micros minimumGap = std::chrono::milliseconds(400);

    MessageSounds(SoundSettings *settings, std::shared_ptr<SoundOutput> output, AppInFront *inFront,
                  Clock clock = systemClock(), QObject *parent = nullptr);
    ~MessageSounds() override;

    // A new message from someone else in an open chat. Never fails.
    void received(const QString &messageId);
    // One of the user's own messages was accepted by the server. Never fails.
    void sent(const QString &messageId);

    [[nodiscard]] bool isMuted() const { return m_muted; }

    // Stops following the in-front state and releases the audio output.
    QCoro::Task<void> dispose();

private:
    void request(MessageSound sound, const QString &messageId);
    void remember(const QString &messageId, MessageSound sound);
    QCoro::Task<void> attempt(MessageSound sound, quint64 frontGeneration);
    [[nodiscard]] bool admits(quint64 frontGeneration) const;
    void attemptFailed(MessageSound sound, const QString &error);

    QPointer<SoundSettings> m_settings;
    std::shared_ptr<SoundOutput> m_output;
    QPointer<AppInFront> m_inFront;
    Clock m_clock;

    std::deque<QString> m_rememberedOrder;
    QHash<QString, MessageSound> m_remembered;
    std::map<MessageSound, Instant> m_lastStarted;
    quint64 m_frontGeneration = 0;
    int m_consecutiveFailures = 0;
    bool m_muted = false;
    bool m_disposed = false;
};

} // namespace velmorix
