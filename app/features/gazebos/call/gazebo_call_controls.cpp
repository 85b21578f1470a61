// The controller's in-call controls and the selection of the shown gazebo.
#include "core/bounded_wait.h"
#include "features/gazebos/call/gazebo_call_controller.h"

#include <QHash>

namespace velmorix {

namespace {
// Gives functions that are not coroutines a finished task to return from their early exits, where
// co_return is not available because they hand on another function's task.
QCoro::Task<void> completed() {
    co_return;
}

QCoro::Task<bool> answer(bool value) {
    co_return value;
}

// Wraps a shared result in a task of its own for boundedWait. The parameter is a copy held in the
// coroutine frame, so the caller's handle stays usable after this wait has ended.
QCoro::Task<void> awaitPublication(SharedResult<void> result) {
    co_await result;
}

QCoro::Task<bool> awaitShared(SharedResult<bool> result) {
    co_return co_await result;
}

// For clean-up calls whose failure must not change the outcome of the operation around them: the
// result and every exception are dropped. The task is moved because a QCoro task cannot be copied.
template<typename T> QCoro::Task<void> swallowed(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Makes labels comparable across sources that differ in case or outer spaces: " USB Mic " and "usb
// mic" give the same text.
QString normalised(const QString &text) {
    return text.trimmed().toLower();
}

// Such an id names a role and not one piece of hardware, so uniqueAudioDevices lets a concrete
// device with the same label take its place.
bool isDefaultAudioAlias(const GazeboAudioDevice &device) {
    const QString id = normalised(device.deviceId);
    return id == QLatin1String("default") || id == QLatin1String("communications");
}

// Devices with the same label count as one, whatever their ids. The prefixes keep the two kinds of
// key apart: an unlabelled device with id "usb" gives "id:usb" and cannot collide with a device
// labelled "usb", which gives "label:usb".
QString deviceKey(const GazeboAudioDevice &device) {
    const QString label = normalised(device.label);
    return label.isEmpty() ? QStringLiteral("id:") + device.deviceId
                           : QStringLiteral("label:") + label;
}
} // namespace

// Microphone ------------------------------------------------------------------

QCoro::Task<void> GazeboCallController::setMicrophoneEnabled(bool enabled) {
    // The controller can be destroyed while this coroutine is suspended, so self is tested before
    // members are touched again. The room and the join generation are captured now and compared
    // later to notice that the call has ended or been replaced.
    QPointer self(this);
    const auto room = m_room;
    const std::uint64_t generation = m_joinFence.current();
    // Stored before the phase check, so a choice made outside a connected call is kept; switchTo
    // and retry pass it on to join.
    m_state.microphonePreferenceEnabled = enabled;
    if (!room || m_state.phase != GazeboCallPhase::connected)
        co_return;
    // The token marks this request. Once a newer request has been made it is no longer current,
    // and the checks below drop the older one's work.
    const LatestIntentToken token = m_microphoneIntents.next();
    m_state.microphoneBusy = true;
    notify();
    LatestIntentExecutor::Intent intent = [self, room, generation, token,
                                           enabled]() -> QCoro::Task<void> {
        // The intent may begin later than it was requested, so everything is checked again before
        // the user is asked for permission or the room is touched.
        if (!self || !self->isCurrentRoom(room.get(), generation) || !token.isCurrent())
            co_return;
        // Permission is needed only to switch the microphone on; switching it off goes straight to
        // the room.
        if (enabled) {
            bool granted = false;
            try {
                // When no permission callback is set, granted stays false and the request ends as
                // a denial, just as it does when the callback throws.
                if (self->m_deps.requestMicrophonePermission)
                    granted = co_await self->m_deps.requestMicrophonePermission();
            } catch (...) {
                granted = false;
            }
            // The permission prompt can stay open for long. By the time it is answered the call
            // may be over or the user may have asked for the opposite.
            if (!self || !self->isCurrentRoom(room.get(), generation) || !token.isCurrent())
                co_return;
            if (!granted) {
                // Denied and unavailable are separate reasons for a silent microphone, so setting
                // one clears the other. The stored preference stays on.
                self->m_state.microphonePermissionDenied = true;
                self->m_state.microphoneUnavailable = false;
                self->notify();
                co_return;
            }
            self->m_state.microphonePermissionDenied = false;
        }
        co_await self->applyMicrophoneEnabled(enabled, generation, token, room);
    };
    // applyMicrophoneEnabled turns the room's failures into state, so nothing is reported here.
    // Catching the rest makes sure that the busy flag below is still dealt with.
    try {
        auto step = m_microphoneIntents.run(token, std::move(intent));
        co_await std::move(step);
    } catch (...) {
    }
    // Only the newest request clears the busy flag. If "on" is followed by "off" before it has
    // finished, the end of "on" finds a newer generation and leaves the flag set, and the end of
    // "off" clears it.
    if (self && isCurrentRoom(room.get(), generation) &&
        m_microphoneIntents.generation() == token.generation) {
        m_state.microphoneBusy = false;
        notify();
    }
}

QCoro::Task<void>
GazeboCallController::applyMicrophoneEnabled(bool enabled, std::uint64_t generation,
                                             LatestIntentToken token,
                                             std::shared_ptr<GazeboMediaRoom> room) {
    QPointer self(this);
    // The handlers only record what happened, so one set of checks after the wait covers success
    // and every kind of failure before any state is written.
    enum class Outcome { applied, timedOut, unavailable, failed } outcome = Outcome::applied;
    try {
        co_await boundedWait(room->setMicrophoneEnabled(enabled), m_deps.timings.controlTimeout);
    } catch (const BoundedWaitTimeout &) {
        outcome = Outcome::timedOut;
    } catch (const GazeboMicrophoneUnavailable &) {
        outcome = Outcome::unavailable;
    } catch (...) {
        outcome = Outcome::failed;
    }
    // A result from a room that has been left or replaced must not be written into the state of
    // the present call.
    if (!self || !isCurrentRoom(room.get(), generation))
        co_return;
    // Tested before the token, because a time-out leaves the microphone's real state unknown even
    // when a newer request has superseded this one.
    if (outcome == Outcome::timedOut) {
        // A microphone the room cannot switch must not stay live unnoticed.
        m_microphoneIntents.reset();
        // Cleared here and not left to the end of setMicrophoneEnabled, whose check needs the room
        // and both generations to be unchanged, which cannot be relied on after the reset and the
        // leave.
        m_state.microphoneBusy = false;
        m_state.endMessage = QStringLiteral("Не удалось безопасно завершить операцию микрофона");
        // Started without waiting, so this step can finish at once and does not hold up its intent
        // until the room has been left.
        fireAndForget(leave(GazeboLeaveReason::disconnected), QStringLiteral("call leave"));
        co_return;
    }
    if (!token.isCurrent())
        co_return;
    switch (outcome) {
    case Outcome::applied:
        // Written only after the room has confirmed the switch, so the state shows the real
        // microphone and not the wish, which is in microphonePreferenceEnabled.
        m_state.microphoneEnabled = enabled;
        m_state.microphoneUnavailable = false;
        m_state.error.reset();
        notify();
        updateForegroundService();
        break;
    // The preference is left on, which lets setAudioDevice try again once another input device has
    // been chosen.
    case Outcome::unavailable:
        m_state.microphoneEnabled = false;
        m_state.microphoneUnavailable = true;
        m_state.error.reset();
        notify();
        break;
    // microphoneEnabled keeps its earlier value, since the room did not confirm a change.
    case Outcome::failed:
        m_state.microphoneUnavailable = false;
        m_state.error = QStringLiteral("Не удалось изменить состояние микрофона");
        notify();
        break;
    // Dealt with before the switch; listed so that every outcome has a case.
    case Outcome::timedOut:
        break;
    }
}

QCoro::Task<void> GazeboCallController::setMicrophonePreferenceEnabled(bool enabled) {
    // In any phase but idle the full path runs, and that path itself only stores the preference
    // unless the call is connected. When idle, listeners are told only if the value really
    // changes.
    if (m_state.phase != GazeboCallPhase::idle)
        return setMicrophoneEnabled(enabled);
    if (m_state.microphonePreferenceEnabled != enabled) {
        m_state.microphonePreferenceEnabled = enabled;
        notify();
    }
    return completed();
}

// Audio route and playback ----------------------------------------------------

QCoro::Task<void> GazeboCallController::setAudioRoute(GazeboAudioRoute route) {
    // With no call, the route is just remembered in the state.
    if (m_state.phase == GazeboCallPhase::idle) {
        if (m_state.audioRoute != route) {
            m_state.audioRoute = route;
            notify();
        }
        return completed();
    }
    // While joining, reconnecting or failed the request is dropped and the route is not stored,
    // unlike the microphone preference, which is kept in every phase.
    if (m_state.phase != GazeboCallPhase::connected || !m_room)
        return completed();
    const auto room = m_room;
    const std::uint64_t generation = m_joinFence.current();
    const LatestIntentToken token = m_audioRouteIntents.next();
    return m_audioRouteIntents.run(
        token, [self = QPointer(this), room, generation, token, route]() -> QCoro::Task<void> {
            if (!self || !self->isCurrentRoom(room.get(), generation) || !token.isCurrent())
                co_return;
            bool ok = true;
            try {
                co_await room->setAudioRoute(route);
            } catch (...) {
                ok = false;
            }
            // The outcome of a superseded switch is ignored, whether it worked or not, so an old
            // failure cannot put an error over a newer choice.
            if (!self || !self->isCurrentRoom(room.get(), generation) || !token.isCurrent())
                co_return;
            if (ok) {
                // The state takes the new route only after the room has accepted it; on failure
                // the old route stays shown beside the error.
                self->m_state.audioRoute = route;
                self->m_state.error.reset();
            } else {
                self->m_state.error = QStringLiteral("Не удалось переключить источник звука");
            }
            self->notify();
        });
}

QCoro::Task<void> GazeboCallController::enableAudioPlayback() {
    QPointer self(this);
    const auto room = m_room;
    // The cast gives null both when there is no room and when the room has no playback control.
    // The local room pointer keeps the object alive, so playback stays valid across the wait.
    auto *playback = dynamic_cast<GazeboAudioPlaybackMediaRoom *>(room.get());
    if (!playback || !m_state.audioPlaybackBlocked)
        co_return;
    bool ok = true;
    try {
        co_await playback->startAudioPlayback();
    } catch (...) {
        ok = false;
    }
    if (!self || room != m_room)
        co_return;
    if (ok) {
        // A start that returns normally is not taken as proof: the room is asked whether sound can
        // play. If it still cannot, the flag stays set and the error is left alone.
        m_state.audioPlaybackBlocked = !playback->canPlaybackAudio();
        if (!m_state.audioPlaybackBlocked)
            m_state.error.reset();
    } else {
        m_state.error = QStringLiteral("Не удалось включить звук");
    }
    notify();
}

// Audio device lists ----------------------------------------------------------

std::vector<GazeboAudioDevice>
GazeboCallController::uniqueAudioDevices(const std::vector<GazeboAudioDevice> &devices,
                                         const std::optional<QString> &selectedId) {
    // The result keeps the order in which each key first appeared. A later duplicate may replace
    // the entry in its slot but never moves it.
    std::vector<GazeboAudioDevice> kept;
    QHash<QString, std::size_t> byKey;
    for (const auto &device : devices) {
        const QString key = deviceKey(device);
        const auto found = byKey.constFind(key);
        if (found == byKey.constEnd()) {
            // An index is stored and not a pointer, because push_back can reallocate the vector.
            byKey.insert(key, kept.size());
            kept.push_back(device);
            continue;
        }
        GazeboAudioDevice &existing = kept[*found];
        const bool isSelected = selectedId && device.deviceId == *selectedId;
        const bool existingSelected = selectedId && existing.deviceId == *selectedId;
        // A concrete device replaces an alias, and the selected device replaces an unselected one;
        // an alias replaces nothing. Take "default", "a1" and "b2", all labelled "Headset", with
        // "b2" selected: "default" is kept first, "a1" replaces it as concrete, then "b2" replaces
        // "a1" as selected, leaving one entry.
        if (!isDefaultAudioAlias(device) &&
            (isDefaultAudioAlias(existing) || (isSelected && !existingSelected)))
            existing = device;
    }
    return kept;
}

std::optional<QString>
GazeboCallController::resolveSelectedAudioDeviceId(const std::vector<GazeboAudioDevice> &all,
                                                   const std::vector<GazeboAudioDevice> &unique,
                                                   const std::optional<QString> &selectedId) {
    // A selected id that survived the merging is returned as it is, so the label search below is
    // only for ids that were merged away.
    if (selectedId) {
        for (const auto &device : unique)
            if (device.deviceId == *selectedId)
                return selectedId;
        // The selected device was merged into another, so its label leads to the survivor. If
        // "default" labelled "Headset" is selected and only "a1" with that label was kept, the
        // answer is "a1".
        for (const auto &device : all) {
            if (device.deviceId != *selectedId)
                continue;
            const QString label = normalised(device.label);
            for (const auto &candidate : unique)
                if (normalised(candidate.label) == label)
                    return candidate.deviceId;
            break;
        }
    }
    // A single remaining device is reported as selected even when no id was given or the id is
    // unknown. With none or several left there is no basis for a choice, and the result is empty.
    if (unique.size() == 1)
        return unique.front().deviceId;
    return std::nullopt;
}

// Device lists and switches ----------------------------------------------------

namespace {
// The first list is taken by value so that it can be extended without touching the caller's
// snapshot.
std::vector<GazeboAudioDevice> joined(std::vector<GazeboAudioDevice> first,
                                      const std::vector<GazeboAudioDevice> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
} // namespace

QCoro::Task<std::optional<GazeboAudioDevices>> GazeboCallController::audioDevices() {
    QPointer self(this);
    const auto room = m_room;
    const std::uint64_t generation = m_joinFence.current();
    if (!room || m_state.phase != GazeboCallPhase::connected)
        co_return std::nullopt;
    // The manager is a separate object that may go away during the refresh, so it is held weakly
    // and tested again before each later use.
    QPointer<AudioDeviceManager> manager = m_deps.audioDeviceManager;
    bool failed = false;
    GazeboAudioDevices snapshot;
    if (manager) {
        auto refresh = manager->refresh();
        co_await std::move(refresh);
        if (!self || !isCurrentRoom(room.get(), generation))
            co_return std::nullopt;
        if (manager)
            snapshot = manager->devices();
    }
    GazeboAudioDevices fromRoom;
    try {
        auto listing = room->audioDevices();
        fromRoom = co_await boundedWait(std::move(listing), m_deps.timings.controlTimeout);
    } catch (...) {
        // A failed or timed-out listing from the room counts as an error only if the manager
        // supplied no devices either; otherwise the manager's lists are used alone.
        failed = snapshot.inputs.empty() && snapshot.outputs.empty();
    }
    if (!self || !isCurrentRoom(room.get(), generation))
        co_return std::nullopt;
    if (failed) {
        m_state.error = QStringLiteral("Не удалось получить список аудиоустройств");
        notify();
        co_return std::nullopt;
    }
    // The manager's devices come first, so they keep their place when uniqueAudioDevices finds the
    // same label in the room's list and neither rule for replacing applies.
    const auto inputs = joined(snapshot.inputs, fromRoom.inputs);
    const auto outputs = joined(snapshot.outputs, fromRoom.outputs);
    // The room's own selection is preferred; the manager's is used only where the room reports
    // none.
    const auto selectedInput =
        fromRoom.selectedInputId ? fromRoom.selectedInputId : snapshot.selectedInputId;
    const auto selectedOutput =
        fromRoom.selectedOutputId ? fromRoom.selectedOutputId : snapshot.selectedOutputId;
    GazeboAudioDevices merged;
    merged.inputs = uniqueAudioDevices(inputs, selectedInput);
    merged.outputs = uniqueAudioDevices(outputs, selectedOutput);
    // Both lists are needed: the merged one holds the possible answers, while the full one still
    // has the label of a selected device that was merged away.
    merged.selectedInputId = resolveSelectedAudioDeviceId(inputs, merged.inputs, selectedInput);
    merged.selectedOutputId = resolveSelectedAudioDeviceId(outputs, merged.outputs, selectedOutput);
    if (manager) {
        // The merged lists are handed to the manager and read back, so the caller gets them as the
        // manager now holds them.
        manager->installSessionSnapshot(merged);
        merged = manager->devices();
    }
    m_state.error.reset();
    co_return merged;
}

QCoro::Task<bool> GazeboCallController::setAudioInputDevice(GazeboAudioDevice device) {
    return setAudioDevice(std::move(device), true);
}

QCoro::Task<bool> GazeboCallController::setAudioOutputDevice(GazeboAudioDevice device) {
    return setAudioDevice(std::move(device), false);
}

QCoro::Task<bool> GazeboCallController::setAudioDevice(GazeboAudioDevice device, bool input) {
    QPointer self(this);
    const auto room = m_room;
    const std::uint64_t generation = m_joinFence.current();
    if (!room || m_state.phase != GazeboCallPhase::connected)
        co_return false;
    // Inputs and outputs draw their tokens from one sequence, so choosing an output while an input
    // switch is running supersedes that switch, and the earlier call answers false.
    const LatestIntentToken token = m_audioDeviceIntents.next();
    // Copied now so that the intent can use it without reading the controller again.
    const std::chrono::milliseconds limit = m_deps.timings.controlTimeout;
    LatestIntentExecutor::Intent intent = [self, room, generation, token, device, input,
                                           limit]() -> QCoro::Task<void> {
        if (!self || !self->isCurrentRoom(room.get(), generation) || !token.isCurrent())
            co_return;
        AudioDeviceManager::Apply apply = [room, input](GazeboAudioDevice chosen) {
            return input ? room->setAudioInputDevice(std::move(chosen))
                         : room->setAudioOutputDevice(std::move(chosen));
        };
        AudioDeviceManager *manager = self->m_deps.audioDeviceManager;
        // With a manager, the room's switch is passed along as a callback for the manager to
        // apply; without one, it is called directly.
        auto action = manager ? (input ? manager->selectInput(device, std::move(apply))
                                       : manager->selectOutput(device, std::move(apply)))
                              : apply(device);
        co_await boundedWait(std::move(action), limit);
    };
    bool switched = true;
    try {
        // The inner limit covers the switch alone. This outer one covers the whole run of the
        // intent, including any time before it starts.
        auto step = boundedWait(m_audioDeviceIntents.run(token, std::move(intent)), limit);
        co_await std::move(step);
    } catch (...) {
        switched = false;
    }
    // False here means that the request was overtaken or the call ended, not that the switch
    // failed, so no error is set.
    if (!self || !isCurrentRoom(room.get(), generation) || !token.isCurrent())
        co_return false;
    if (!switched) {
        m_state.error = input ? QStringLiteral("Не удалось переключить микрофон")
                              : QStringLiteral("Не удалось переключить устройство вывода");
        notify();
        co_return false;
    }
    m_state.error.reset();
    // A new input device may cure a microphone that was unavailable. If the user still wants it
    // on, it is tried again; the answer stays true either way, because the device switch itself
    // worked.
    if (input && m_state.microphoneUnavailable && m_state.microphonePreferenceEnabled) {
        auto again = setMicrophoneEnabled(true);
        co_await std::move(again);
    }
    co_return true;
}

// Call-service actions --------------------------------------------------------

QCoro::Task<void> GazeboCallController::onForegroundAction(QString gazeboId, QString nonce,
                                                           std::int64_t generation,
                                                           GazeboForegroundCallAction action,
                                                           std::optional<bool> microphoneEnabled) {
    QPointer self(this);
    // An action must match the gazebo, the session nonce and the call generation. One that arrives
    // late from an earlier call, say generation 4 when the present call has 5, is ignored.
    if (m_disposed || joinedGazeboId() != gazeboId || m_sessionNonce != nonce ||
        m_callGeneration != generation)
        co_return;
    if (action == GazeboForegroundCallAction::hangUp) {
        co_await leave();
        co_return;
    }
    if (!microphoneEnabled)
        co_return;
    co_await setMicrophoneEnabled(*microphoneEnabled);
    // setMicrophoneEnabled reports failure only through the state, so the state is compared with
    // the wish and a mismatch is thrown to whoever awaits this action. A denied permission
    // therefore ends here as well.
    if (self && m_state.microphoneEnabled != *microphoneEnabled)
        throw std::logic_error("The microphone state was not applied");
}

// Screen share ----------------------------------------------------------------

GazeboScreenShareMediaRoom *GazeboCallController::screenShareRoom() const {
    // Null when there is no room or the room cannot share a screen; the methods that use it treat
    // both as "not sharing".
    return dynamic_cast<GazeboScreenShareMediaRoom *>(m_room.get());
}

bool GazeboCallController::screenSharing() const {
    const auto *room = screenShareRoom();
    return room && room->localScreenSharing();
}

std::optional<GazeboScreenShare> GazeboCallController::screenShare() const {
    const auto *room = screenShareRoom();
    return room ? room->screenShare() : std::nullopt;
}

bool GazeboCallController::screenShareBusy() const {
    // Busy covers more than a running request. After a publication has returned but before the
    // share appears, pending is false while requested is true and sharing is false, so this still
    // answers true.
    return m_state.screenSharePending || m_state.screenShareRequested != screenSharing();
}

QCoro::Task<bool> GazeboCallController::setScreenShareEnabled(bool enabled,
                                                              std::optional<QString> sourceId) {
    // A repeated enable joins the attempt already under way and gets its answer; the sourceId of
    // the second call is not used.
    if (enabled && m_state.screenShareRequested && m_state.screenSharePending) {
        if (m_screenShareEnableInFlight)
            return awaitShared(*m_screenShareEnableInFlight);
        return answer(false);
    }
    auto flight = SharedResult<bool>::start(runScreenShare(enabled, std::move(sourceId)));
    // An attempt that ended without suspending has nothing left to join, so it is not remembered.
    if (enabled && !flight.isFinished()) {
        m_screenShareEnableInFlight = flight;
        // Cleared when it ends, if it is still the one in flight.
        fireAndForget(
            [](QPointer<GazeboCallController> self, SharedResult<bool> done) -> QCoro::Task<void> {
                try {
                    co_await done;
                } catch (...) {
                }
                if (self && self->m_screenShareEnableInFlight &&
                    self->m_screenShareEnableInFlight->isFinished())
                    self->m_screenShareEnableInFlight.reset();
            }(QPointer(this), flight),
            QStringLiteral("screen share flight"));
    }
    return awaitShared(std::move(flight));
}

// Confirmed tells "not started yet" from "has ended". Requested but unconfirmed and not sharing
// changes nothing, since the share may still appear; requested, confirmed and not sharing means
// that it stopped, so the wish is withdrawn. No notification is sent from here, so the caller has
// to send it.
void GazeboCallController::reconcileScreenShare() {
    const auto *room = screenShareRoom();
    if (!room)
        return;
    const bool sharing = room->localScreenSharing();
    if (sharing && m_state.screenShareRequested) {
        m_state.screenShareConfirmed = true;
        cancelScreenSharePendingTimer();
    } else if (!sharing && m_state.screenShareRequested && m_state.screenShareConfirmed) {
        // The share ended outside the controller, e.g. from the system's capture controls.
        m_state.screenShareRequested = false;
        m_state.screenShareConfirmed = false;
        cancelScreenSharePendingTimer();
    }
}

void GazeboCallController::finishScreenShareAttempt(std::optional<QString> error) {
    // The wish is set to what the room really does, which also ends the busy state. An empty error
    // leaves an earlier message in place.
    m_state.screenShareRequested = screenSharing();
    m_state.screenShareConfirmed = m_state.screenShareRequested;
    m_state.screenSharePending = false;
    cancelScreenSharePendingTimer();
    if (error)
        m_state.error = std::move(error);
    notify();
}

void GazeboCallController::armScreenSharePendingTimeout() {
    cancelScreenSharePendingTimer();
    // One timer serves every attempt. Without this disconnect each arming would add another
    // handler beside those of earlier attempts.
    QObject::disconnect(&m_screenSharePendingTimer, nullptr, this, nullptr);
    // The raw pointer serves only for comparison and is never dereferenced; together with the
    // attempt number it ties the time-out to the attempt that armed it.
    QObject::connect(&m_screenSharePendingTimer, &QTimer::timeout, this,
                     [this, attempt = m_screenShareAttempt, raw = m_room.get()] {
                         if (m_disposed || raw != m_room.get() || attempt != m_screenShareAttempt ||
                             screenSharing())
                             return;
                         // The wish is withdrawn before the stop is sent, so the state no longer
                         // waits for the share even if the stop fails.
                         m_state.screenShareRequested = false;
                         fireAndForget(swallowed(m_room->setScreenShareEnabled(false)),
                                       QStringLiteral("screen share stop"));
                         notify();
                     });
    m_screenSharePendingTimer.start(m_deps.timings.screenSharePendingTimeout);
}

QCoro::Task<bool> GazeboCallController::runScreenShare(bool enabled,
                                                       std::optional<QString> sourceId) {
    QPointer self(this);
    const auto room = m_room;
    auto *shareRoom = screenShareRoom();
    // Starting needs a connected call, but stopping is also allowed while reconnecting, so a user
    // can end the share during a network loss.
    const bool phaseAllows = m_state.phase == GazeboCallPhase::connected ||
                             (!enabled && m_state.phase == GazeboCallPhase::reconnecting);
    if (!room || !phaseAllows || !m_state.joinedGazebo ||
        !m_state.joinedGazebo->screenSharingEnabled())
        co_return false;
    const bool localSharing = shareRoom && shareRoom->localScreenSharing();
    // Nothing to do when both the wish and the room already match. The exception is an enable with
    // a sourceId, which goes on during a running share in order to change its source.
    if (enabled == m_state.screenShareRequested && enabled == localSharing &&
        !(enabled && sourceId))
        co_return false;

    // A new number makes every older attempt stale: its current() check fails after its next wait,
    // and a timer armed for it does nothing.
    const int attempt = ++m_screenShareAttempt;
    m_state.screenShareRequested = enabled;
    // A share that is already running stays confirmed while its source changes, so its end would
    // still be recognised.
    m_state.screenShareConfirmed = enabled ? localSharing : false;
    cancelScreenSharePendingTimer();
    m_state.screenSharePending = true;
    notify();
    // Meant to be evaluated again after each wait. The test of self comes first, because the other
    // terms read the controller's members.
    const auto current = [self, room, attempt] {
        return self && !self->m_disposed && room == self->m_room &&
               attempt == self->m_screenShareAttempt;
    };
    // Null when the platform's service has no screen capture part; the prepare and stop steps are
    // then skipped.
    const auto capture =
        std::dynamic_pointer_cast<GazeboScreenCaptureForegroundService>(m_deps.foregroundService);

    // This stop is sent at once and its failure is dropped. The awaited call further down asks for
    // the same state and decides the outcome that is reported.
    if (!enabled)
        fireAndForget(swallowed(room->setScreenShareEnabled(false)),
                      QStringLiteral("screen share stop"));
    // The order is the room's admission, then the capture service, then publication. Each wait may
    // outlast the wish or the call, so both are checked again before the next step.
    if (enabled) {
        bool admitted = true;
        // A room without this interface has no admission step and counts as admitted.
        if (auto *admission = dynamic_cast<GazeboScreenShareAdmissionMediaRoom *>(room.get())) {
            try {
                admitted = co_await admission->requestScreenShareAdmission();
            } catch (...) {
                admitted = false;
            }
        }
        if (!current())
            co_return false;
        // A refusal or a withdrawn wish ends the attempt without an error message.
        if (!admitted || !m_state.screenShareRequested ||
            m_state.phase != GazeboCallPhase::connected) {
            finishScreenShareAttempt(std::nullopt);
            co_return false;
        }
        bool prepared = true;
        if (capture) {
            try {
                prepared = co_await capture->prepareScreenCapture();
            } catch (...) {
                prepared = false;
            }
        }
        // Capture that was prepared must be released even when the attempt is stale, so that comes
        // before the current() test. The test is then repeated, because the release is itself a
        // wait.
        if (!current() || !m_state.screenShareRequested ||
            m_state.phase != GazeboCallPhase::connected) {
            if (prepared && capture)
                co_await swallowed(capture->stopScreenCapture());
            if (current())
                finishScreenShareAttempt(std::nullopt);
            co_return false;
        }
        if (!prepared) {
            finishScreenShareAttempt(QStringLiteral("Не удалось подготовить демонстрацию экрана"));
            co_return false;
        }
    }

    // Publication. Held in a shared result, so that a publication that ends
    // after the time-out can still be stopped.
    auto publication = SharedResult<void>::start(room->setScreenShareEnabled(enabled, sourceId));
    // The failure is kept in a variable because co_await is not allowed inside a catch handler,
    // and the clean-up below has to wait.
    std::exception_ptr failure;
    try {
        auto published = awaitPublication(publication);
        co_await boundedWait(std::move(published), m_deps.timings.screenSharePendingTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    // The capture service is stopped after the room has been asked to end the share, whether or
    // not the room managed it.
    if (!enabled && capture)
        co_await swallowed(capture->stopScreenCapture());
    if (!failure && current()) {
        reconcileScreenShare();
        // A stop that returned normally but left the share running is turned into a failure, so it
        // takes the error path below.
        if (!enabled && screenSharing()) {
            failure = std::make_exception_ptr(
                std::logic_error("Screen-share publication did not reach target state"));
        } else {
            // The room accepted the publication but shows no share yet. The call answers true, and
            // the timer withdraws the wish if the share does not appear in time.
            if (enabled && !screenSharing())
                armScreenSharePendingTimeout();
            m_state.error.reset();
            m_state.screenSharePending = false;
            notify();
            co_return true;
        }
    }
    if (!failure) {
        // Stale: an enable whose wish went off meanwhile is stopped again.
        if (enabled && self && !m_state.screenShareRequested)
            co_await swallowed(room->setScreenShareEnabled(false));
        co_return false;
    }
    // The wish goes off before the stop is sent. The watcher started below reads it, and stops a
    // publication that succeeds only after the time-out.
    if (enabled && current()) {
        m_state.screenShareRequested = false;
        m_state.screenShareConfirmed = false;
        cancelScreenSharePendingTimer();
        fireAndForget(swallowed(room->setScreenShareEnabled(false)),
                      QStringLiteral("screen share stop"));
    }
    if (enabled) {
        // The coroutine lambda takes its values as parameters and not as captures: parameters are
        // copied into the coroutine frame, while the temporary closure is gone once this statement
        // ends.
        fireAndForget(
            [](QPointer<GazeboCallController> owner, std::shared_ptr<GazeboMediaRoom> sharedRoom,
               int number, SharedResult<void> late) -> QCoro::Task<void> {
                try {
                    co_await late;
                } catch (...) {
                    co_return;
                }
                // With another room or a newer attempt in place, the share is no longer this
                // watcher's concern, and stopping it here could end the newer one.
                if (!owner || owner->m_disposed || sharedRoom != owner->m_room ||
                    number != owner->m_screenShareAttempt)
                    co_return;
                if (!owner->m_state.screenShareRequested)
                    co_await swallowed(sharedRoom->setScreenShareEnabled(false));
                if (!owner)
                    co_return;
                owner->reconcileScreenShare();
                owner->notify();
            }(self, room, attempt, publication),
            QStringLiteral("late screen share"));
        if (capture)
            co_await swallowed(capture->stopScreenCapture());
        if (!self)
            co_return false;
    }
    // The wish again follows the room. If a stop failed and the share is still running, requested
    // goes back to true, so the controls show a running share together with the error.
    if (current()) {
        m_state.screenShareRequested = screenSharing();
        m_state.screenShareConfirmed = m_state.screenShareRequested;
        cancelScreenSharePendingTimer();
        m_state.error = enabled ? QStringLiteral("Не удалось начать демонстрацию экрана")
                                : QStringLiteral("Не удалось остановить демонстрацию экрана");
        m_state.screenSharePending = false;
        notify();
    }
    co_return false;
}

// Selection -------------------------------------------------------------------

QCoro::Task<void> GazeboCallController::select(Gazebo gazebo, GazeboCallParticipants participants) {
    QPointer self(this);
    const auto &shown = m_state.shownGazebo();
    const bool inCall = m_state.phase == GazeboCallPhase::joining ||
                        m_state.phase == GazeboCallPhase::connected ||
                        m_state.phase == GazeboCallPhase::reconnecting;
    // Choosing the gazebo of the running call is ignored, but in the failed phase the same gazebo
    // goes through and the failed call is left first.
    if (m_disposed || (shown && shown->id() == gazebo.id() && inCall))
        co_return;
    // Decides between overlapping selections. If A raises the number to 8 and B raises it to 9
    // during the leave, A finds 9 after its wait and returns, so only B is stored.
    const int generation = ++m_state.selectionGeneration;
    if (m_state.phase != GazeboCallPhase::idle)
        co_await startLeave(GazeboLeaveReason::explicitLeave, false);
    if (!self || m_disposed || generation != m_state.selectionGeneration)
        co_return;
    // Stored only after the old call has been left, whereas switchTo shows the new gazebo before
    // leaving.
    m_state.selectedGazebo = std::move(gazebo);
    m_state.presenceParticipants = std::move(participants);
    notify();
}

QCoro::Task<void> GazeboCallController::switchTo(Gazebo gazebo,
                                                 GazeboCallParticipants optimisticParticipants) {
    QPointer self(this);
    const auto &shown = m_state.shownGazebo();
    const bool inCall = m_state.phase == GazeboCallPhase::joining ||
                        m_state.phase == GazeboCallPhase::connected ||
                        m_state.phase == GazeboCallPhase::reconnecting;
    if (m_disposed || (shown && shown->id() == gazebo.id() && inCall))
        co_return;
    const int generation = ++m_state.selectionGeneration;
    // The new gazebo is shown at once, while the old call is still being left; passing false to
    // startLeave keeps this selection.
    m_state.selectedGazebo = gazebo;
    updatePresenceParticipants(gazebo.id(), std::move(optimisticParticipants));
    notify();
    if (m_state.phase != GazeboCallPhase::idle) {
        co_await startLeave(GazeboLeaveReason::explicitLeave, false);
        if (!self || m_disposed || generation != m_state.selectionGeneration)
            co_return;
    }
    co_await join(gazebo, m_state.microphonePreferenceEnabled);
    if (!self || m_disposed || generation != m_state.selectionGeneration)
        co_return;
    // Reached however the join ended, since join reports failure through the state. A selection
    // made during the join has raised the number and is kept by the check above.
    m_state.selectedGazebo.reset();
    notify();
}

void GazeboCallController::clearSelection() {
    if (m_disposed || m_state.phase != GazeboCallPhase::idle)
        return;
    // Also makes a select or switchTo that is still waiting give up, so it cannot bring the
    // cleared selection back.
    ++m_state.selectionGeneration;
    m_state.selectedGazebo.reset();
    m_state.presenceParticipants.reset();
    notify();
}

QCoro::Task<void> GazeboCallController::joinSelected() {
    // Taken as a copy, because switchTo overwrites the selection from which the shown gazebo may
    // come.
    const auto shown = m_state.shownGazebo();
    if (!shown)
        return completed();
    return switchTo(*shown, participants());
}

QCoro::Task<void> GazeboCallController::leaveKeepingSelection() {
    const auto shown = m_state.shownGazebo();
    if (!shown)
        return completed();
    // Read before the selection and the presence list are overwritten, so the people shown in the
    // call stay on screen after it is left.
    GazeboCallParticipants current = participants();
    ++m_state.selectionGeneration;
    m_state.selectedGazebo = shown;
    m_state.presenceParticipants = std::move(current);
    notify();
    return startLeave(GazeboLeaveReason::explicitLeave, false);
}

QCoro::Task<void> GazeboCallController::retry() {
    // Works only from the failed phase with the gazebo of that attempt still held; in any other
    // phase the call does nothing.
    if (!m_state.joinedGazebo || m_state.phase != GazeboCallPhase::failed)
        return completed();
    return join(*m_state.joinedGazebo, m_state.microphonePreferenceEnabled);
}

} // namespace velmorix
