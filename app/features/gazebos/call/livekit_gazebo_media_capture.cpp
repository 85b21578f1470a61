// Publishing and stopping the local microphone and screen share.
#include "features/gazebos/call/livekit_gazebo_media_room.h"

#include "core/async.h"
#include "core/diagnostics/caught_failure.h"
#include "core/errors.h"

#include <algorithm>

namespace velmorix {

namespace {
const LiveKitTrackPublication *findPublication(const LiveKitParticipant &participant,
                                               LiveKitTrackSource source, LiveKitTrackKind kind) {
    for (const auto &publication : participant.publications)
        if (publication.source == source && publication.kind == kind)
            return &publication;
    return nullptr;
}

// A muted publication, or one whose capture has stopped, does not count as live, so an enable
// replaces it instead of reusing it.
bool isLive(const LiveKitTrackPublication &publication) {
    return !publication.muted && publication.localTrack && publication.localTrack->capturing();
}

bool usableInput(const LiveKitMediaDevice &device) {
    return device.kind == QLatin1String("audioinput") && !device.deviceId.trimmed().isEmpty() &&
           !device.label.trimmed().isEmpty();
}

// Takes the track by value so that the coroutine's frame keeps it alive until stop() finishes,
// even when the caller has dropped its own pointer.
QCoro::Task<void> stopIgnoringFailure(std::shared_ptr<LiveKitLocalTrack> track) {
    try {
        auto stopping = track->stop();
        co_await std::move(stopping);
    } catch (...) {
        // A track that fails to stop is dropped all the same.
    }
}

QCoro::Task<void> inBackground(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Nobody waits for a step run in the background; a microphone or a
        // share that failed to stop is worth a trace.
        recordCaughtFailure(QStringLiteral("call.background_step_failed"),
                            std::current_exception());
    }
}

// Every task already runs; waits for all and raises the first failure.
QCoro::Task<void> awaitAll(std::vector<SharedResult<void>> running) {
    // Keeps the first failure in list order, not in time: if the second and third tasks both fail,
    // the second's error is raised even when the third failed earlier. The loop goes on after a
    // failure, so no task is left unawaited.
    std::exception_ptr first;
    for (const auto &task : running) {
        try {
            co_await task;
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}
} // namespace

// Starts every operation before waiting for the first, so one slow stop does not delay the others.
// The operations stay in this coroutine's frame, and with them the tracks they capture.
QCoro::Task<void>
LiveKitGazeboMediaRoom::stopLocalCaptureOperations(std::vector<StopOperation> operations) {
    std::vector<SharedResult<void>> running;
    running.reserve(operations.size());
    for (const auto &operation : operations)
        running.push_back(SharedResult<void>::start(operation()));
    auto waiting = awaitAll(std::move(running));
    co_await std::move(waiting);
}

QCoro::Task<void>
LiveKitGazeboMediaRoom::stopPendingCaptures(std::optional<LiveKitTrackKind> kind) {
    std::vector<SharedResult<void>> running;
    // Iterates over a copy, since publishOwnedCapture can add or erase entries while the stops
    // run. Entries are not erased here; the publishOwnedCapture call that added one removes it.
    const auto pending = m_pendingCaptures;
    for (const auto &track : pending)
        if (!kind || track->kind() == *kind)
            running.push_back(SharedResult<void>::start(stopIgnoringFailure(track)));
    auto waiting = awaitAll(std::move(running));
    co_await std::move(waiting);
}

// Covers published tracks only; a track between creation and publication is reached through
// stopPendingCaptures. Only the capture stops here, and the publication stays until it is
// disabled.
QCoro::Task<void> LiveKitGazeboMediaRoom::stopLocalAudioCapture() {
    std::vector<StopOperation> operations;
    if (const auto local = m_client->localParticipant())
        for (const auto &publication : local->publications)
            if (publication.kind == LiveKitTrackKind::audio && publication.localTrack)
                operations.push_back([track = publication.localTrack] { return track->stop(); });
    auto stopping = stopLocalCaptureOperations(std::move(operations));
    co_await std::move(stopping);
}

// Selects by source rather than kind, so that both the picture and the sound of a share stop.
QCoro::Task<void> LiveKitGazeboMediaRoom::stopLocalScreenCapture() {
    std::vector<StopOperation> operations;
    if (const auto local = m_client->localParticipant())
        for (const auto &publication : local->publications)
            if ((publication.source == LiveKitTrackSource::screenShare ||
                 publication.source == LiveKitTrackSource::screenShareAudio) &&
                publication.localTrack)
                operations.push_back([track = publication.localTrack] { return track->stop(); });
    auto stopping = stopLocalCaptureOperations(std::move(operations));
    co_await std::move(stopping);
}

void LiveKitGazeboMediaRoom::disableInBackground(bool microphone) {
    auto disabling = microphone ? m_client->disableMicrophone() : m_client->disableScreenShare();
    (void)inBackground(std::move(disabling));
}

// Carries a track from creation to publication. Until it is published, stopLocalAudioCapture and
// stopLocalScreenCapture cannot find it among the local publications, so it sits in
// m_pendingCaptures, where a stop or retire can reach it.
QCoro::Task<void> LiveKitGazeboMediaRoom::publishOwnedCapture(QCoro::Task<TrackPointer> creating,
                                                              CurrentTest current) {
    const Guard self(this);
    const TrackPointer track = co_await std::move(creating);
    if (!self) {
        (void)stopIgnoringFailure(track);
        co_return;
    }
    m_pendingCaptures.push_back(track);
    // Touches the room through this, so it may run only after self has been checked.
    const auto forget = [this, track] { std::erase(m_pendingCaptures, track); };
    if (!current()) {
        auto stopping = stopIgnoringFailure(track);
        co_await std::move(stopping);
        if (self)
            forget();
        co_return;
    }
    std::exception_ptr publishFailure;
    try {
        auto publishing = m_client->publishTrack(track);
        co_await std::move(publishing);
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler, and the track has
        // to be stopped before the error goes on.
        publishFailure = std::current_exception();
    }
    if (!self) {
        (void)stopIgnoringFailure(track);
        co_return;
    }
    if (publishFailure) {
        auto stopping = stopIgnoringFailure(track);
        co_await std::move(stopping);
        if (self)
            forget();
        std::rethrow_exception(publishFailure);
    }
    // Overtaken while publishing: the capture stops, but the publication is left for the calling
    // setter to take down if the device is no longer wanted.
    if (!current()) {
        auto stopping = stopIgnoringFailure(track);
        co_await std::move(stopping);
        if (!self)
            co_return;
    }
    forget();
}

QCoro::Task<void> LiveKitGazeboMediaRoom::setMicrophoneEnabled(bool enabled) {
    if (m_retired && enabled)
        throw StateError("LiveKit room is retired");
    // Numbers this request. If an enable holds 4 and a disable arrives while it waits for devices,
    // the counter becomes 5; the enable then sees 4 != 5, creates no track and ends in the
    // clean-up branch below.
    const int generation = ++m_microphoneGeneration;
    m_microphoneWanted = enabled;
    const Guard self(this);
    const CurrentTest current = [self, generation] {
        return self && !self->m_retired && self->m_microphoneGeneration == generation;
    };
    if (!m_client->localParticipant())
        throw StateError("Local participant unavailable");

    if (enabled) {
        auto enumerating = m_client->enumerateDevices();
        const auto devices = co_await std::move(enumerating);
        if (!self)
            co_return;
        if (std::none_of(devices.begin(), devices.end(), usableInput))
            throw GazeboMicrophoneUnavailable();
        if (current()) {
            bool creating = true;
            const auto local = m_client->localParticipant();
            const auto *existing = local ? findPublication(*local, LiveKitTrackSource::microphone,
                                                           LiveKitTrackKind::audio)
                                         : nullptr;
            // Already capturing unmuted: speaking detection keeps its state and no changed event
            // is sent.
            if (existing && isLive(*existing))
                co_return;
            if (existing) {
                auto unpublishing = m_client->unpublishTrack(existing->sid);
                co_await std::move(unpublishing);
                if (!self)
                    co_return;
                // A newer request may have come in during the unpublish; creating a track for this
                // one would then open the microphone against it.
                creating = current();
            }
            if (creating) {
                auto track = m_client->createAudioTrack(m_client->defaultAudioCaptureOptions());
                auto publishing = publishOwnedCapture(std::move(track), current);
                co_await std::move(publishing);
                if (!self)
                    co_return;
            }
        }
    } else {
        // Both stops start before either is awaited: one covers tracks not yet published, the
        // other the published ones.
        auto pending = SharedResult<void>::start(stopPendingCaptures(LiveKitTrackKind::audio));
        auto capture = SharedResult<void>::start(stopLocalAudioCapture());
        auto both = awaitAll({pending, capture});
        co_await std::move(both);
        if (!self)
            co_return;
        if (current()) {
            auto disabling = m_client->disableMicrophone();
            co_await std::move(disabling);
            if (!self)
                co_return;
        }
    }

    if (current()) {
        if (enabled)
            startLocalSpeakingDetection();
        else
            stopLocalSpeakingDetection(false);
        emitChanged();
    } else if (m_retired || !m_microphoneWanted) {
        // An overtaken enable may have published after the disable looked for tracks, so the
        // capture is stopped again. When a newer enable overtook it instead, m_microphoneWanted is
        // true and this branch is skipped.
        auto stopping = stopLocalAudioCapture();
        co_await std::move(stopping);
        if (self && (m_retired || !m_microphoneWanted))
            disableInBackground(true);
    }
}

QCoro::Task<void> LiveKitGazeboMediaRoom::setScreenShareEnabled(bool enabled,
                                                                std::optional<QString> sourceId) {
    if (m_retired && enabled)
        throw StateError("LiveKit room is retired");
    // Checked before the counter moves, so a call that fails here neither overtakes a running
    // request nor uses up the granted cast.
    if (!m_client->localParticipant())
        throw StateError("Local participant unavailable");
    const int generation = ++m_screenShareGeneration;
    m_screenShareWanted = enabled;
    const Guard self(this);
    LiveKitScreenShareCaptureOptions options;
    options.sourceId = std::move(sourceId);
    // A granted cast serves only the enable right after its admission; a stop
    // ends it.
    std::shared_ptr<ScreenCastStream> cast = std::exchange(m_grantedCast, nullptr);
    // Raised below only when a new capture is needed and a cast source is set; otherwise it is
    // dropped with this call.
    const std::exception_ptr castFailure = std::exchange(m_castFailure, nullptr);

    if (enabled) {
        const CurrentTest current = [self, generation] {
            return self && !self->m_retired && self->m_screenShareWanted &&
                   self->m_screenShareGeneration == generation;
        };
        bool creating = true;
        const auto local = m_client->localParticipant();
        const auto *existing = local ? findPublication(*local, LiveKitTrackSource::screenShare,
                                                       LiveKitTrackKind::video)
                                     : nullptr;
        if (existing && isLive(*existing)) {
            creating = false;
        } else if (existing) {
            auto unpublishing = m_client->unpublishTrack(existing->sid);
            co_await std::move(unpublishing);
            if (!self)
                co_return;
            creating = current();
        }
        if (creating && m_screenCast) {
            if (castFailure)
                std::rethrow_exception(castFailure);
            if (!cast) {
                // The local copy keeps the source alive while the chooser is open, even if the
                // room goes away.
                const auto source = m_screenCast;
                auto starting = source->start(screenCastMonitor | screenCastWindow);
                cast = co_await std::move(starting);
                if (!self)
                    co_return;
                creating = current();
            }
            // The desktop's own "stop sharing" ends the share as a stop
            // from the app does. Posted: the stream is let go of on the way.
            if (cast)
                cast->whenEndedByDesktop([self] {
                    if (!self)
                        return;
                    // The room serves as the timer's context object, so a room destroyed before
                    // the timer fires cancels the call.
                    QTimer::singleShot(0, self.operator->(), [room = self] {
                        if (room && !room->m_retired && room->m_screenShareWanted)
                            fireAndForget(room->setScreenShareEnabled(false),
                                          QStringLiteral("screen share ended by the desktop"));
                    });
                });
            options.screenCast = std::move(cast);
        }
        if (creating) {
            auto track = m_client->createScreenShareTrack(std::move(options));
            auto publishing = publishOwnedCapture(std::move(track), current);
            co_await std::move(publishing);
            if (!self)
                co_return;
            // A stop that ran while the track was being published may have missed it, so the share
            // is stopped and disabled once more.
            if (!current() && (m_retired || !m_screenShareWanted)) {
                auto stopping = stopLocalScreenCapture();
                co_await std::move(stopping);
                if (self && (m_retired || !m_screenShareWanted))
                    disableInBackground(false);
                if (!self)
                    co_return;
            }
        }
    } else {
        auto pending = SharedResult<void>::start(stopPendingCaptures(LiveKitTrackKind::video));
        auto capture = SharedResult<void>::start(stopLocalScreenCapture());
        auto both = awaitAll({pending, capture});
        co_await std::move(both);
        if (!self)
            co_return;
        // Retirement moves the counter too, so m_retired is tested separately: a retired room
        // still disables the share, while an overtaken stop leaves the newer request's publication
        // alone.
        if (m_retired || m_screenShareGeneration == generation) {
            auto disabling = m_client->disableScreenShare();
            co_await std::move(disabling);
            if (!self)
                co_return;
        }
    }

    if (!m_retired && m_screenShareGeneration == generation)
        emitChanged();
}

QCoro::Task<void> LiveKitGazeboMediaRoom::stopAndUnpublish() {
    auto retiring = retire();
    co_await std::move(retiring);
}

QCoro::Task<void> LiveKitGazeboMediaRoom::retire() {
    // Set before anything is stopped: from here on enables throw, and with the counters moved,
    // requests that are waiting find themselves overtaken when they resume.
    m_retired = true;
    m_grantedCast.reset();
    m_castFailure = nullptr;
    ++m_microphoneGeneration;
    ++m_screenShareGeneration;
    m_microphoneWanted = false;
    m_screenShareWanted = false;
    // Started ahead of the participant check, because a captured track can still be pending after
    // the local participant is gone.
    auto pending = SharedResult<void>::start(stopPendingCaptures(std::nullopt));
    stopLocalSpeakingDetection(false);
    if (!m_client->localParticipant()) {
        co_await pending;
        co_return;
    }
    // All five run side by side, and the first error in list order is raised after the last has
    // ended. No member is used after this wait, so no Guard is needed.
    auto waiting = awaitAll({pending, SharedResult<void>::start(stopLocalAudioCapture()),
                             SharedResult<void>::start(stopLocalScreenCapture()),
                             SharedResult<void>::start(m_client->disableScreenShare()),
                             SharedResult<void>::start(m_client->disableMicrophone())});
    co_await std::move(waiting);
}

} // namespace velmorix
