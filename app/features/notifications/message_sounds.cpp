/*
 * Decides whether a received or sent message may make a sound and starts it. Both entry points go
 * through request, which filters by switch, id, front state and time gap, then starts attempt
 * without waiting for it. The front generation taken at that moment travels with the attempt and
 * is compared again when the output asks, so a clip that loads too late stays silent. Failures end
 * in attemptFailed, which mutes the object after two in a row.
 */
#include "message_sounds.h"

#include "app_in_front.h"
#include "core/async.h"
#include "sound_output.h"
#include "sound_settings.h"

#include <QDebug>

#include <exception>

using namespace Qt::StringLiterals;

namespace velmorix {

MessageSounds::MessageSounds(SoundSettings *settings, std::shared_ptr<SoundOutput> output,
                             AppInFront *inFront, Clock clock, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_output(std::move(output))
    , m_inFront(inFront)
    , m_clock(std::move(clock)) {
    if (m_inFront) {
        connect(m_inFront, &AppInFront::valueChanged, this, [this](bool inFront) {
            // Attempts still loading their clip must not start after this.
            if (!inFront)
                ++m_frontGeneration;
        });
    }
}

MessageSounds::~MessageSounds() = default;

void MessageSounds::received(const QString &messageId) {
    request(MessageSound::received, messageId);
}

void MessageSounds::sent(const QString &messageId) {
    request(MessageSound::sent, messageId);
}

void MessageSounds::request(MessageSound sound, const QString &messageId) {
    if (m_disposed || m_muted || !m_settings || !m_settings->enabled())
        return;
    if (m_remembered.contains(messageId))
        return;
    // Remembered before the front check, so a repeat of this id after the user comes back stays
    // silent too.
    remember(messageId, sound);

    // A message that arrives in the background never sounds, also not later.
    if (!m_inFront || !m_inFront->value())
        return;

    const Instant now = m_clock();
    if (const auto last = m_lastStarted.find(sound); last != m_lastStarted.end()) {
        const Micros elapsed = now - last->second;
        // A clock set back is no reason to stay silent until it catches up.
        if (elapsed >= Micros::zero() && elapsed < minimumGap)
            return;
    }
    // Set when the attempt starts, not when it is heard: after a start at 0 ms, a request at 399
    // ms is dropped and one at 400 ms passes.
    m_lastStarted.insert_or_assign(sound, now);
    fireAndForget(attempt(sound, m_frontGeneration), u"[sounds] attempt"_s);
}

// Queue and hash hold the same ids: at 256 the oldest leaves both before the new one enters. The
// id must be new, or the queue would hold it twice.
void MessageSounds::remember(const QString &messageId, MessageSound sound) {
    if (m_rememberedOrder.size() >= std::size_t(rememberedIdLimit)) {
        m_remembered.remove(m_rememberedOrder.front());
        m_rememberedOrder.pop_front();
    }
    m_rememberedOrder.push_back(messageId);
    m_remembered.insert(messageId, sound);
}

bool MessageSounds::admits(quint64 frontGeneration) const {
    return m_settings && m_settings->enabled() && m_frontGeneration == frontGeneration;
}

QCoro::Task<void> MessageSounds::attempt(MessageSound sound, quint64 frontGeneration) {
    // The object may be destroyed while playback is awaited, so the guard is tested afterwards and
    // the output is held by its own pointer.
    QPointer<MessageSounds> guard(this);
    const std::shared_ptr<SoundOutput> output = m_output;
    // A named callback: g++ 12 mishandles temporaries inside a co_await.
    SoundOutput::Admitted admitted = [guard, frontGeneration] {
        return guard && guard->admits(frontGeneration);
    };
    QString failure;
    try {
        co_await output->play(sound, std::move(admitted));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = u"unknown error"_s;
    }
    if (!guard)
        co_return;
    if (failure.isNull())
        m_consecutiveFailures = 0;
    else
        attemptFailed(sound, failure);
}

void MessageSounds::attemptFailed(MessageSound sound, const QString &error) {
    ++m_consecutiveFailures;
    qInfo().noquote() << u"[sounds] "_s + valueName(sound) + u" failed: "_s + error;
    if (m_consecutiveFailures >= 2 && !m_muted) {
        m_muted = true;
        qInfo().noquote() << u"[sounds] muted for this session after repeated failures"_s;
    }
}

QCoro::Task<void> MessageSounds::dispose() {
    m_disposed = true;
    if (m_inFront)
        disconnect(m_inFront, nullptr, this, nullptr);
    const std::shared_ptr<SoundOutput> output = m_output;
    co_await output->dispose();
}

} // namespace velmorix
