/*
 * Carries out the person's wishes about sound in a call and records the outcome in the shared call
 * state. The microphone, the route and the devices each have their own executor: a wish takes a
 * token, waits its turn, and starts its work only while that token, the room and the join
 * generation are still current. Checks are repeated after waits, because by then the owner may be
 * gone, the call over or a newer wish made. While idle, the route and microphone settings are only
 * stored.
 */
#include "features/gazebos/call/gazebo_call_audio.h"

#include "core/bounded_wait.h"
#include "features/gazebos/call/gazebo_audio_device_lists.h"
#include "features/gazebos/call/gazebo_call_tasks.h"

#include <QPointer>

namespace velmorix {

using gazebo_call::completed;

GazeboCallAudio::GazeboCallAudio(GazeboCallCore &core, GazeboCallServiceLink &service)
    : m_core(core)
    , m_service(service) {
}

void GazeboCallAudio::resetMicrophone() {
    m_microphoneIntents.reset();
}

void GazeboCallAudio::resetAll() {
    m_microphoneIntents.reset();
    m_audioRouteIntents.reset();
    m_audioDeviceIntents.reset();
}

// Microphone ------------------------------------------------------------------

QCoro::Task<void> GazeboCallAudio::setMicrophoneEnabled(bool enabled) {
    QPointer<QObject> alive(&m_core.owner);
    const auto room = m_core.room;
    const std::uint64_t generation = m_core.joinFence.current();
    // Stored before the phase is checked, so a wish made while a join is under way is kept
    // although nothing is switched yet.
    m_core.state.microphonePreferenceEnabled = enabled;
    if (!room || m_core.state.phase != GazeboCallPhase::connected)
        co_return;
    // Taking a new token makes the earlier ones out of date, so after two quick taps, on then off,
    // the first no longer sets the microphone's state.
    const LatestIntentToken token = m_microphoneIntents.next();
    m_core.state.microphoneBusy = true;
    m_core.notify();
    LatestIntentExecutor::Intent intent = [alive, this, room, generation, token,
                                           enabled]() -> QCoro::Task<void> {
        if (!alive || !m_core.isCurrentRoom(room.get(), generation) || !token.isCurrent())
            co_return;
        if (enabled) {
            bool granted = false;
            // A missing permission hook leaves granted false and so counts as a refusal.
            try {
                if (m_core.deps.requestMicrophonePermission)
                    granted = co_await m_core.deps.requestMicrophonePermission();
            } catch (...) {
                // A question that fails is no permission.
                granted = false;
            }
            if (!alive || !m_core.isCurrentRoom(room.get(), generation) || !token.isCurrent())
                co_return;
            if (!granted) {
                m_core.state.microphonePermissionDenied = true;
                m_core.state.microphoneUnavailable = false;
                m_core.notify();
                co_return;
            }
            m_core.state.microphonePermissionDenied = false;
        }
        co_await applyMicrophoneEnabled(enabled, generation, token, room);
    };
    try {
        auto step = m_microphoneIntents.run(token, std::move(intent));
        co_await std::move(step);
    } catch (...) {
        // The step has set its outcome in the state; only the busy mark is left.
    }
    // Only the newest wish clears the busy mark. If a second one was made during the wait, the
    // generations differ and the mark stays up until that one ends.
    if (alive && m_core.isCurrentRoom(room.get(), generation) &&
        m_microphoneIntents.generation() == token.generation) {
        m_core.state.microphoneBusy = false;
        m_core.notify();
    }
}

// The token was taken before the room connected, so if a newer turn has been taken since, this one
// is stale and yields to it. Permission is not asked for here, unlike in setMicrophoneEnabled.
QCoro::Task<void>
GazeboCallAudio::enableMicrophoneAfterJoin(LatestIntentToken token, std::uint64_t generation,
                                           std::shared_ptr<GazeboMediaRoom> room) {
    LatestIntentExecutor::Intent intent = [alive = QPointer<QObject>(&m_core.owner), this,
                                           generation, token, room]() -> QCoro::Task<void> {
        if (!alive || !m_core.isCurrentRoom(room.get(), generation) || !token.isCurrent())
            return completed();
        return applyMicrophoneEnabled(true, generation, token, room);
    };
    return m_microphoneIntents.run(token, std::move(intent));
}

// The shared last step of a tap and of a join. Exceptions from the wait are first reduced to an
// outcome, so that the check for a finished call comes before anything is written to the state.
QCoro::Task<void> GazeboCallAudio::applyMicrophoneEnabled(bool enabled, std::uint64_t generation,
                                                          LatestIntentToken token,
                                                          std::shared_ptr<GazeboMediaRoom> room) {
    QPointer<QObject> alive(&m_core.owner);
    enum class Outcome { applied, timedOut, unavailable, failed } outcome = Outcome::applied;
    try {
        co_await boundedWait(room->setMicrophoneEnabled(enabled),
                             m_core.deps.timings.controlTimeout);
    } catch (const BoundedWaitTimeout &) {
        outcome = Outcome::timedOut;
    } catch (const GazeboMicrophoneUnavailable &) {
        outcome = Outcome::unavailable;
    } catch (...) {
        outcome = Outcome::failed;
    }
    if (!alive || !m_core.isCurrentRoom(room.get(), generation))
        co_return;
    GazeboCallState &state = m_core.state;
    // Tested before the token: even an outdated wish that times out leaves the microphone's real
    // state unknown, so the call is ended rather than left to the newer wish.
    if (outcome == Outcome::timedOut) {
        // A microphone the room cannot switch must not stay live unnoticed.
        m_microphoneIntents.reset();
        state.microphoneBusy = false;
        // Set before leaving, because the leave keeps an end message that is already there.
        state.endMessage = QStringLiteral("Не удалось безопасно завершить операцию микрофона");
        fireAndForget(m_core.leave(GazeboLeaveReason::disconnected), QStringLiteral("call leave"));
        co_return;
    }
    if (!token.isCurrent())
        co_return;
    switch (outcome) {
    case Outcome::applied:
        state.microphoneEnabled = enabled;
        state.microphoneUnavailable = false;
        state.error.reset();
        m_core.notify();
        m_service.update();
        break;
    case Outcome::unavailable:
        // A missing microphone is shown by its own flag, not as an error; setAudioDevice reads
        // that flag to try again with another input.
        state.microphoneEnabled = false;
        state.microphoneUnavailable = true;
        state.error.reset();
        m_core.notify();
        break;
    case Outcome::failed:
        // microphoneEnabled is left at its earlier value after a plain failure.
        state.microphoneUnavailable = false;
        state.error = QStringLiteral("Не удалось изменить состояние микрофона");
        m_core.notify();
        break;
    case Outcome::timedOut:
        break;
    }
}

// While idle there is no room to switch, so only the preference is stored, and listeners are told
// when it really changes. In other phases setMicrophoneEnabled stores it.
QCoro::Task<void> GazeboCallAudio::setMicrophonePreferenceEnabled(bool enabled) {
    if (m_core.state.phase != GazeboCallPhase::idle)
        return setMicrophoneEnabled(enabled);
    if (m_core.state.microphonePreferenceEnabled != enabled) {
        m_core.state.microphonePreferenceEnabled = enabled;
        m_core.notify();
    }
    return completed();
}

// Audio route and playback ----------------------------------------------------

QCoro::Task<void> GazeboCallAudio::setAudioRoute(GazeboAudioRoute route) {
    // An idle choice is kept in the state. In phases between idle and connected, such as joining
    // or reconnecting, the wish is dropped.
    if (m_core.state.phase == GazeboCallPhase::idle) {
        if (m_core.state.audioRoute != route) {
            m_core.state.audioRoute = route;
            m_core.notify();
        }
        return completed();
    }
    if (m_core.state.phase != GazeboCallPhase::connected || !m_core.room)
        return completed();
    const auto room = m_core.room;
    const std::uint64_t generation = m_core.joinFence.current();
    const LatestIntentToken token = m_audioRouteIntents.next();
    return m_audioRouteIntents.run(
        token,
        [alive = QPointer<QObject>(&m_core.owner), this, room, generation, token,
         route]() -> QCoro::Task<void> {
            if (!alive || !m_core.isCurrentRoom(room.get(), generation) || !token.isCurrent())
                co_return;
            bool ok = true;
            try {
                co_await room->setAudioRoute(route);
            } catch (...) {
                // Told below as the error of the switch.
                ok = false;
            }
            if (!alive || !m_core.isCurrentRoom(room.get(), generation) || !token.isCurrent())
                co_return;
            // state.audioRoute changes only after the room has switched, so a failure leaves the
            // earlier route shown beside the error.
            if (ok) {
                m_core.state.audioRoute = route;
                m_core.state.error.reset();
            } else {
                m_core.state.error = QStringLiteral("Не удалось переключить источник звука");
            }
            m_core.notify();
        });
}

QCoro::Task<void> GazeboCallAudio::enableAudioPlayback() {
    QPointer<QObject> alive(&m_core.owner);
    const auto room = m_core.room;
    // Starting blocked playback is an optional ability of a room; one without that interface ends
    // here. The local shared pointer keeps the object behind playback alive through the wait.
    auto *playback = dynamic_cast<GazeboAudioPlaybackMediaRoom *>(room.get());
    if (!playback || !m_core.state.audioPlaybackBlocked)
        co_return;
    bool ok = true;
    try {
        co_await playback->startAudioPlayback();
    } catch (...) {
        // Told below as the error of the attempt.
        ok = false;
    }
    if (!alive || room != m_core.room)
        co_return;
    if (ok) {
        // A start that raised nothing may still leave the sound blocked, so the room is asked
        // again and the error goes only when playback is possible.
        m_core.state.audioPlaybackBlocked = !playback->canPlaybackAudio();
        if (!m_core.state.audioPlaybackBlocked)
            m_core.state.error.reset();
    } else {
        m_core.state.error = QStringLiteral("Не удалось включить звук");
    }
    m_core.notify();
}

// Device lists and switches ----------------------------------------------------

namespace {
std::vector<GazeboAudioDevice> joined(std::vector<GazeboAudioDevice> first,
                                      const std::vector<GazeboAudioDevice> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
} // namespace

// Merges two sources: the device manager's lists and the room's own. Where both name a selection,
// the room's wins. With a manager the merged result is installed there and read back, so the
// caller gets the manager's view of it; without one it is returned as built.
QCoro::Task<std::optional<GazeboAudioDevices>> GazeboCallAudio::audioDevices() {
    QPointer<QObject> alive(&m_core.owner);
    const auto room = m_core.room;
    const std::uint64_t generation = m_core.joinFence.current();
    if (!room || m_core.state.phase != GazeboCallPhase::connected)
        co_return std::nullopt;
    QPointer<AudioDeviceManager> manager = m_core.deps.audioDeviceManager;
    bool failed = false;
    GazeboAudioDevices snapshot;
    if (manager) {
        auto refresh = manager->refresh();
        co_await std::move(refresh);
        if (!alive || !m_core.isCurrentRoom(room.get(), generation))
            co_return std::nullopt;
        if (manager)
            snapshot = manager->devices();
    }
    GazeboAudioDevices fromRoom;
    try {
        auto listing = room->audioDevices();
        fromRoom = co_await boundedWait(std::move(listing), m_core.deps.timings.controlTimeout);
    } catch (...) {
        // The manager's lists stand alone; only with none is the listing failed.
        failed = snapshot.inputs.empty() && snapshot.outputs.empty();
    }
    if (!alive || !m_core.isCurrentRoom(room.get(), generation))
        co_return std::nullopt;
    if (failed) {
        m_core.state.error = QStringLiteral("Не удалось получить список аудиоустройств");
        m_core.notify();
        co_return std::nullopt;
    }
    // The manager's entries come first, so they set the order and win over a room entry with the
    // same label, unless the room's is the selected one or replaces a default alias.
    const auto inputs = joined(snapshot.inputs, fromRoom.inputs);
    const auto outputs = joined(snapshot.outputs, fromRoom.outputs);
    const auto selectedInput =
        fromRoom.selectedInputId ? fromRoom.selectedInputId : snapshot.selectedInputId;
    const auto selectedOutput =
        fromRoom.selectedOutputId ? fromRoom.selectedOutputId : snapshot.selectedOutputId;
    GazeboAudioDevices merged;
    merged.inputs = uniqueAudioDevices(inputs, selectedInput);
    merged.outputs = uniqueAudioDevices(outputs, selectedOutput);
    merged.selectedInputId = resolveSelectedAudioDeviceId(inputs, merged.inputs, selectedInput);
    merged.selectedOutputId = resolveSelectedAudioDeviceId(outputs, merged.outputs, selectedOutput);
    if (manager) {
        manager->installSessionSnapshot(merged);
        merged = manager->devices();
    }
    m_core.state.error.reset();
    co_return merged;
}

QCoro::Task<bool> GazeboCallAudio::setAudioDevice(GazeboAudioDevice device, bool input) {
    QPointer<QObject> alive(&m_core.owner);
    const auto room = m_core.room;
    const std::uint64_t generation = m_core.joinFence.current();
    if (!room || m_core.state.phase != GazeboCallPhase::connected)
        co_return false;
    const LatestIntentToken token = m_audioDeviceIntents.next();
    const std::chrono::milliseconds limit = m_core.deps.timings.controlTimeout;
    LatestIntentExecutor::Intent intent = [alive, this, room, generation, token, device, input,
                                           limit]() -> QCoro::Task<void> {
        if (!alive || !m_core.isCurrentRoom(room.get(), generation) || !token.isCurrent())
            co_return;
        AudioDeviceManager::Apply apply = [room, input](GazeboAudioDevice chosen) {
            return input ? room->setAudioInputDevice(std::move(chosen))
                         : room->setAudioOutputDevice(std::move(chosen));
        };
        AudioDeviceManager *manager = m_core.deps.audioDeviceManager;
        // With a manager the choice goes through it, and it is given the room's switch as a
        // callback; otherwise the room is called directly.
        auto action = manager ? (input ? manager->selectInput(device, std::move(apply))
                                       : manager->selectOutput(device, std::move(apply)))
                              : apply(device);
        co_await boundedWait(std::move(action), limit);
    };
    bool switched = true;
    try {
        // The inner limit covers the switch itself, the outer one also the wait for its turn
        // behind an earlier switch.
        auto step = boundedWait(m_audioDeviceIntents.run(token, std::move(intent)), limit);
        co_await std::move(step);
    } catch (...) {
        // Told below as the error of the switch.
        switched = false;
    }
    // A wish overtaken by a newer one answers false and writes no error, leaving the state to the
    // newer one.
    if (!alive || !m_core.isCurrentRoom(room.get(), generation) || !token.isCurrent())
        co_return false;
    if (!switched) {
        m_core.state.error = input ? QStringLiteral("Не удалось переключить микрофон")
                                   : QStringLiteral("Не удалось переключить устройство вывода");
        m_core.notify();
        co_return false;
    }
    m_core.state.error.reset();
    // A new input may cure a microphone that was unavailable. It is turned on again if the person
    // wanted it on, and the outcome of that does not change the true returned here.
    if (input && m_core.state.microphoneUnavailable && m_core.state.microphonePreferenceEnabled) {
        auto again = setMicrophoneEnabled(true);
        co_await std::move(again);
    }
    co_return true;
}

} // namespace velmorix
