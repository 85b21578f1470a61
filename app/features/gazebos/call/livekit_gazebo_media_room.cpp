/*
 * Runs a call room on top of a LiveKitClient: client events come in through onClientEvent, become
 * GazeboMediaEvents and leave through emitEvent, which goes quiet once dispose begins.
 * Participants and shares are read afresh from the client on each query, apart from the local
 * speaking flag, which a timer-driven level sampler maintains. Microphone and share requests are
 * long coroutines; a generation counter per device tells a resumed one whether a newer request
 * overtook it, and a Guard tells whether the room still exists. retire stops captures and bars
 * enabling again; dispose also closes the event stream and the client.
 */
#include "features/gazebos/call/livekit_gazebo_media_room.h"

#include "core/async.h"
#include "core/diagnostics/caught_failure.h"
#include "core/errors.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>

namespace velmorix {

namespace {
const QString localFallbackName = QStringLiteral("Вы");
const QString remoteFallbackName = QStringLiteral("Участник");

const LiveKitTrackPublication *firstAudioPublication(const LiveKitParticipant &participant) {
    for (const auto &publication : participant.publications)
        if (publication.kind == LiveKitTrackKind::audio)
            return &publication;
    return nullptr;
}

bool isMuted(const LiveKitParticipant &participant) {
    const auto *audio = firstAudioPublication(participant);
    return !audio || audio->muted;
}

// The participant's unmuted screen-share picture, if any.
std::shared_ptr<GazeboVideoTrack> liveScreenShare(const LiveKitParticipant &participant) {
    // A share without a picture is passed over, so a publication whose videoTrack is null reads as
    // no share at all.
    for (const auto &publication : participant.publications)
        if (publication.source == LiveKitTrackSource::screenShare &&
            publication.kind == LiveKitTrackKind::video && publication.videoTrack &&
            !publication.muted)
            return publication.videoTrack;
    return nullptr;
}
} // namespace

// Does not listen to the client yet; connect() hooks up the events. With a null screenCast no
// chooser is opened, and requestScreenShareAdmission admits at once.
LiveKitGazeboMediaRoom::LiveKitGazeboMediaRoom(std::unique_ptr<LiveKitClient> client, Clock clock,
                                               std::shared_ptr<ScreenCastSource> screenCast)
    : m_client(std::move(client))
    , m_clock(std::move(clock))
    , m_screenCast(std::move(screenCast)) {
}

// The flag outlives the room, because switchDevice holds a shared copy of it; false tells a
// resumed switch not to touch the client.
LiveKitGazeboMediaRoom::~LiveKitGazeboMediaRoom() {
    *m_alive = false;
    // Cut before the members are destroyed, so that nothing the client signals during its own
    // destruction reaches onClientEvent.
    QObject::disconnect(m_listener);
}

// The one gate for outgoing events: after dispose begins, events are dropped here, so callers need
// no check of their own.
void LiveKitGazeboMediaRoom::emitEvent(GazeboMediaEvent event) {
    if (m_disposed || m_streamClosed)
        return;
    Q_EMIT events(event);
}

void LiveKitGazeboMediaRoom::emitChanged() {
    GazeboMediaEvent event;
    event.kind = GazeboMediaEventKind::changed;
    event.participants = participants();
    emitEvent(std::move(event));
}

QCoro::Task<void> LiveKitGazeboMediaRoom::prepareConnection(QString url, QString token) {
    if (m_disposed)
        throw StateError("LiveKit room is disposed");
    auto preparing = m_client->prepareConnection(std::move(url), std::move(token));
    co_await std::move(preparing);
}

QCoro::Task<void> LiveKitGazeboMediaRoom::connect(QString url, QString token) {
    if (m_disposed)
        throw StateError("LiveKit room is disposed");
    if (m_connectCalled)
        throw StateError("LiveKit room is already connected");
    // Set before the attempt and not cleared on failure, so a room whose connection was refused
    // cannot be retried; a new attempt needs a new room.
    m_connectCalled = true;
    // Listens before the client starts joining, so events raised during the join are not lost.
    if (!m_listening) {
        m_listening = true;
        m_listener = QObject::connect(m_client.get(), &LiveKitClient::roomEvent, this,
                                      &LiveKitGazeboMediaRoom::onClientEvent);
    }
    try {
        auto connecting = m_client->connect(std::move(url), std::move(token));
        co_await std::move(connecting);
    } catch (const LiveKitConnectionException &failure) {
        if (isExpiredTicketAdmission(failure.status(), failure.reason(),
                                     QString::fromUtf8(failure.what())))
            throw GazeboExpiredTicketAdmission();
        throw;
    }
}

bool LiveKitGazeboMediaRoom::isExpiredTicketAdmission(std::optional<int> statusCode,
                                                      LiveKitConnectionReason reason,
                                                      const QString &message) {
    // Accepts the two words in either order on one line, at most 80 characters apart. "Token is
    // expired" matches, with 4 characters between; "tokens expired" does not, because token must
    // stand as a whole word. Static, so the pattern is built once.
    static const QRegularExpression expired(
        QStringLiteral("\\b(token|jwt)\\b[^\\n]{0,80}\\b(expired|expiry|expiration)\\b|"
                       "\\b(expired|expiry|expiration)\\b[^\\n]{0,80}\\b(token|jwt)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // All three have to hold: a missing status compares unequal to 401, so a failure without an
    // HTTP answer is not taken for an expired ticket.
    return statusCode == 401 && reason == LiveKitConnectionReason::notAllowed &&
           expired.match(message).hasMatch();
}

void LiveKitGazeboMediaRoom::onClientEvent(const LiveKitRoomEvent &event) {
    GazeboMediaEvent mapped;
    switch (event.kind) {
    case LiveKitRoomEventKind::reconnecting:
        mapped.kind = GazeboMediaEventKind::reconnecting;
        break;
    case LiveKitRoomEventKind::reconnected:
        mapped.kind = GazeboMediaEventKind::reconnected;
        break;
    case LiveKitRoomEventKind::audioPlaybackStatusChanged:
        mapped.kind = GazeboMediaEventKind::audioPlaybackChanged;
        mapped.playing = m_client->canPlaybackAudio();
        break;
    case LiveKitRoomEventKind::disconnected:
        mapped.kind = GazeboMediaEventKind::disconnected;
        mapped.reason = event.disconnectReason;
        break;
    default:
        mapped.kind = GazeboMediaEventKind::changed;
        mapped.participants = participants();
        break;
    }
    emitEvent(std::move(mapped));
}

// Puts the local participant first, then the remote ones in the client's order. Before the client
// has a local participant, the list holds remotes only.
GazeboCallParticipants LiveKitGazeboMediaRoom::participants() const {
    GazeboCallParticipants list;
    if (const auto local = m_client->localParticipant()) {
        GazeboCallParticipant entry;
        entry.identity = local->identity;
        entry.name = local->name.isEmpty() ? localFallbackName : local->name;
        entry.muted = isMuted(*local);
        // Either source may report speech: the local detector or the client's flag. An empty
        // m_localSpeaking compares unequal to true and leaves the answer to the client, and mute
        // overrides both.
        entry.speaking = !entry.muted && (m_localSpeaking == true || local->speaking);
        entry.isLocal = true;
        entry.connected = true;
        list.push_back(std::move(entry));
    }
    for (const auto &remote : m_client->remoteParticipants()) {
        GazeboCallParticipant entry;
        entry.identity = remote.identity;
        entry.name = remote.name.isEmpty() ? remoteFallbackName : remote.name;
        entry.muted = isMuted(remote);
        entry.speaking = !entry.muted && remote.speaking;
        entry.isLocal = false;
        entry.connected = true;
        list.push_back(std::move(entry));
    }
    return list;
}

bool LiveKitGazeboMediaRoom::localScreenSharing() const {
    const auto local = m_client->localParticipant();
    return local && liveScreenShare(*local) != nullptr;
}

std::optional<GazeboScreenShare> LiveKitGazeboMediaRoom::screenShare() const {
    if (const auto local = m_client->localParticipant())
        if (auto track = liveScreenShare(*local))
            return GazeboScreenShare{std::move(track),
                                     local->name.isEmpty() ? localFallbackName : local->name, true};
    auto remotes = m_client->remoteParticipants();
    // Sorts a copy by identity so that the choice does not hang on the client's order: with "bob"
    // and "alice" both sharing, alice's picture is returned. The comparison is case sensitive, so
    // "Zoe" sorts before "alice".
    std::stable_sort(remotes.begin(), remotes.end(),
                     [](const LiveKitParticipant &a, const LiveKitParticipant &b) {
                         return QString::compare(a.identity, b.identity, Qt::CaseSensitive) < 0;
                     });
    for (const auto &remote : remotes)
        if (auto track = liveScreenShare(remote))
            return GazeboScreenShare{
                std::move(track), remote.name.isEmpty() ? remoteFallbackName : remote.name, false};
    return std::nullopt;
}

// With the desktop choosing the source, its chooser is the admission: closing
// it refuses quietly. A desktop that cannot cast admits, and the capture then
// fails with its reason, as a capture that cannot open does.
QCoro::Task<bool> LiveKitGazeboMediaRoom::requestScreenShareAdmission() {
    if (!m_screenCast)
        co_return true;
    // An earlier grant is dropped before the chooser opens again, so a cancelled chooser leaves no
    // old grant behind.
    m_grantedCast.reset();
    m_castFailure = nullptr;
    const Guard self(this);
    // Noted but not advanced: asking for admission overtakes nothing, while a
    // setScreenShareEnabled or retire during the chooser changes the number and voids the answer.
    const int generation = m_screenShareGeneration;
    const auto source = m_screenCast;
    std::shared_ptr<ScreenCastStream> cast;
    std::exception_ptr failure;
    try {
        auto starting = source->start(screenCastMonitor | screenCastWindow);
        cast = co_await std::move(starting);
    } catch (const ScreenCastCancelled &) {
        co_return false;
    } catch (const std::exception &error) {
        qWarning().noquote() << "no screen cast:" << error.what();
        failure = std::current_exception();
    }
    // Overtaken while the chooser was open: the cast ends here.
    if (!self || m_retired || m_screenShareGeneration != generation)
        co_return false;
    // Kept for the next setScreenShareEnabled, which takes both fields out; the failure is set
    // only when start() threw, and then the cast is null.
    m_grantedCast = std::move(cast);
    m_castFailure = failure;
    co_return true;
}

bool LiveKitGazeboMediaRoom::canPlaybackAudio() const {
    return m_client->canPlaybackAudio();
}

QCoro::Task<void> LiveKitGazeboMediaRoom::startAudioPlayback() {
    try {
        auto starting = m_client->startAudio();
        co_await std::move(starting);
    } catch (...) {
        // The outcome shows in canPlaybackAudio and its event.
    }
}

// The desktop has no speaker preference: the route always reads automatic.
GazeboAudioRoute LiveKitGazeboMediaRoom::audioRoute() const {
    return GazeboAudioRoute::automatic;
}

QCoro::Task<void> LiveKitGazeboMediaRoom::setAudioRoute(GazeboAudioRoute) {
    co_return;
}

QCoro::Task<GazeboAudioDevices> LiveKitGazeboMediaRoom::audioDevices() {
    auto enumerating = m_client->enumerateDevices();
    const auto devices = co_await std::move(enumerating);
    GazeboAudioDevices result;
    for (const auto &device : devices) {
        const QString label = device.label.trimmed();
        if (label.isEmpty())
            continue;
        if (device.kind == QLatin1String("audioinput"))
            result.inputs.push_back(GazeboAudioDevice{device.deviceId, label});
        else if (device.kind == QLatin1String("audiooutput"))
            result.outputs.push_back(GazeboAudioDevice{device.deviceId, label});
    }
    // The configured default comes first and the device last switched to is the fallback; both may
    // be absent, which leaves the selection empty.
    result.selectedInputId = m_client->defaultAudioCaptureOptions().deviceId;
    if (!result.selectedInputId)
        result.selectedInputId = m_client->lastSelectedInputId();
    result.selectedOutputId = m_client->defaultAudioOutputDeviceId();
    if (!result.selectedOutputId)
        result.selectedOutputId = m_client->lastSelectedOutputId();
    co_return result;
}

namespace {
// Works without a room pointer: it gets the shared alive flag and the client, and reads the flag
// after the first wait, before the client is used again.
QCoro::Task<void> switchDevice(std::shared_ptr<const bool> roomAlive, LiveKitClient *client,
                               QString kind, QString deviceId) {
    auto enumerating = client->enumerateDevices();
    const auto devices = co_await std::move(enumerating);
    if (!*roomAlive)
        co_return;
    // Checked against a fresh list, because the caller's choice may have been unplugged since.
    // Kind and id must both match: an output's id is refused when an input is asked for.
    const bool known = std::any_of(devices.begin(), devices.end(), [&](const auto &device) {
        return device.kind == kind && device.deviceId == deviceId;
    });
    if (!known)
        throw StateError("Audio device is no longer available");
    auto switching = client->switchActiveDevice(kind, deviceId);
    co_await std::move(switching);
}
} // namespace

QCoro::Task<void> LiveKitGazeboMediaRoom::setAudioInputDevice(GazeboAudioDevice device) {
    auto switching =
        switchDevice(m_alive, m_client.get(), QStringLiteral("audioinput"), device.deviceId);
    co_await std::move(switching);
}

QCoro::Task<void> LiveKitGazeboMediaRoom::setAudioOutputDevice(GazeboAudioDevice device) {
    auto switching =
        switchDevice(m_alive, m_client.get(), QStringLiteral("audiooutput"), device.deviceId);
    co_await std::move(switching);
}

QCoro::Task<void> LiveKitGazeboMediaRoom::disconnect() {
    auto disconnecting = m_client->disconnect();
    co_await std::move(disconnecting);
}

QCoro::Task<void> LiveKitGazeboMediaRoom::dispose() {
    if (m_disposed)
        co_return;
    // Raised before retire() so that the zero level it would send is dropped by emitEvent.
    m_disposed = true;
    // Not awaited: retire runs alongside, so a slow stop does not hold back the client's own
    // disposal.
    if (!m_retired)
        fireAndForget(retire(), QStringLiteral("media room retirement"));
    stopLocalSpeakingDetection(std::nullopt);
    // Cut before the client is disposed, so its closing events no longer reach this room.
    QObject::disconnect(m_listener);
    m_streamClosed = true;
    auto disposing = m_client->dispose();
    co_await std::move(disposing);
}

void LiveKitGazeboMediaRoom::startLocalSpeakingDetection() {
    m_speakingTimer.reset();
    m_detector.reset();
    m_localSpeaking = false;
    m_speakingTimer = std::make_unique<QTimer>();
    m_speakingTimer->setInterval(samplingInterval);
    QObject::connect(m_speakingTimer.get(), &QTimer::timeout, this,
                     [this] { fireAndForget(sampleLevel(), QStringLiteral("level sample")); });
    fireAndForget(sampleLevel(), QStringLiteral("level sample"));
    m_speakingTimer->start();
}

void LiveKitGazeboMediaRoom::stopLocalSpeakingDetection(std::optional<bool> speaking) {
    m_speakingTimer.reset();
    m_detector.reset();
    // False and empty look the same to participants(), but not to sampleLevel: from false a silent
    // sample changes nothing, from empty it sends one changed event.
    m_localSpeaking = speaking;
    GazeboMediaEvent event;
    event.kind = GazeboMediaEventKind::audioLevel;
    // A zero brings level displays to rest, since the timer that would report the next level is
    // gone.
    event.level = 0.0;
    emitEvent(std::move(event));
}

QCoro::Task<void> LiveKitGazeboMediaRoom::sampleLevel() {
    // m_sampling keeps samples from overlapping when a measurement takes longer than the timer
    // interval; that tick is skipped.
    if (m_disposed || m_sampling || m_streamClosed)
        co_return;
    m_sampling = true;
    const Guard self(this);
    try {
        std::optional<double> level;
        const auto local = m_client->localParticipant();
        const auto *publication = local ? firstAudioPublication(*local) : nullptr;
        if (publication && publication->localTrack) {
            const auto track = publication->localTrack;
            auto measuring = track->audioLevel();
            level = co_await std::move(measuring);
            if (!self)
                co_return;
        }
        if (m_disposed || m_streamClosed) {
            m_sampling = false;
            co_return;
        }
        // No reading: the flag becomes empty, so participants() relies on the client's flag alone.
        // No event is sent.
        if (!level) {
            m_localSpeaking.reset();
            m_sampling = false;
            co_return;
        }
        const double clamped = std::clamp(*level, 0.0, 1.0);
        GazeboMediaEvent event;
        event.kind = GazeboMediaEventKind::audioLevel;
        event.level = clamped;
        emitEvent(std::move(event));
        const bool speaking = m_detector.sample(m_clock(), clamped);
        // The level goes out with each successful reading, but the participant list only when
        // speaking flips.
        if (m_localSpeaking != speaking) {
            m_localSpeaking = speaking;
            emitChanged();
        }
    } catch (...) {
        if (!self)
            co_return;
        // A failed measurement is treated like a missing one, and m_sampling is cleared below so
        // that the next tick can try again.
        m_localSpeaking.reset();
    }
    m_sampling = false;
}

LiveKitGazeboMediaRoomFactory::LiveKitGazeboMediaRoomFactory(ClientMaker makeClient, Clock clock)
    : m_makeClient(std::move(makeClient))
    , m_clock(std::move(clock)) {
}

std::shared_ptr<GazeboMediaRoom> LiveKitGazeboMediaRoomFactory::create() {
    return std::make_shared<LiveKitGazeboMediaRoom>(m_makeClient(), m_clock);
}

// Publishing and stopping the local microphone and screen share.
namespace {
const LiveKitTrackPublication *findPublication(const LiveKitParticipant &participant,
                                               LiveKitTrackSource source, LiveKitTrackKind kind) {
    for (const auto &publication : participant.publications)
        if (publication.source == source && publication.kind == kind)
            return &publication;
    return nullptr;
}

// Decides whether an enable may keep what is published: muted or no longer capturing means it is
// replaced by a new track.
bool isLive(const LiveKitTrackPublication &publication) {
    return !publication.muted && publication.localTrack && publication.localTrack->capturing();
}

// Blank text counts as missing: an input with the id "mic1" and the label " " is not usable.
bool usableInput(const LiveKitMediaDevice &device) {
    return device.kind == QLatin1String("audioinput") && !device.deviceId.trimmed().isEmpty() &&
           !device.label.trimmed().isEmpty();
}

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
    // Remembers the earliest failure in list order and keeps waiting, so each task has ended when
    // the error is raised.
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

QCoro::Task<void>
LiveKitGazeboMediaRoom::stopLocalCaptureOperations(std::vector<StopOperation> operations) {
    std::vector<SharedResult<void>> running;
    running.reserve(operations.size());
    // All operations start here, before the first wait; with stops of 2 and 3 seconds the whole
    // takes about 3, not 5.
    for (const auto &operation : operations)
        running.push_back(SharedResult<void>::start(operation()));
    auto waiting = awaitAll(std::move(running));
    co_await std::move(waiting);
}

QCoro::Task<void>
LiveKitGazeboMediaRoom::stopPendingCaptures(std::optional<LiveKitTrackKind> kind) {
    std::vector<SharedResult<void>> running;
    // A copy, because publishOwnedCapture may change the list while stops are running. An empty
    // kind selects every pending track.
    const auto pending = m_pendingCaptures;
    for (const auto &track : pending)
        if (!kind || track->kind() == *kind)
            running.push_back(SharedResult<void>::start(stopIgnoringFailure(track)));
    auto waiting = awaitAll(std::move(running));
    co_await std::move(waiting);
}

QCoro::Task<void> LiveKitGazeboMediaRoom::stopLocalAudioCapture() {
    std::vector<StopOperation> operations;
    if (const auto local = m_client->localParticipant())
        for (const auto &publication : local->publications)
            if (publication.kind == LiveKitTrackKind::audio && publication.localTrack)
                operations.push_back([track = publication.localTrack] { return track->stop(); });
    auto stopping = stopLocalCaptureOperations(std::move(operations));
    co_await std::move(stopping);
}

// Matches by source so that a share's sound stops along with its picture.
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

QCoro::Task<void> LiveKitGazeboMediaRoom::publishOwnedCapture(QCoro::Task<TrackPointer> creating,
                                                              CurrentTest current) {
    const Guard self(this);
    const TrackPointer track = co_await std::move(creating);
    // The room is gone, so its list cannot be used; the track still has to be stopped, or its
    // capture could run on.
    if (!self) {
        (void)stopIgnoringFailure(track);
        co_return;
    }
    // From here until forget() the track is held in this list: no publication shows it yet, so
    // stopPendingCaptures is how a stop or retire finds it.
    m_pendingCaptures.push_back(track);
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
        // The stop needs co_await, which a catch handler may not contain, so the error is carried
        // out of it and rethrown after the stop.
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
    // A request overtaken during publishing stops its capture but keeps the publication, which the
    // setter removes when the device is no longer wanted.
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
    // Each call takes a new number and so overtakes those still waiting. With a disable numbered 7
    // waiting on its stops, an enable makes the counter 8; the disable then skips
    // disableMicrophone and leaves the new publication alone.
    const int generation = ++m_microphoneGeneration;
    m_microphoneWanted = enabled;
    const Guard self(this);
    // Captures a guard instead of relying on this, so it can be called after any wait, even once
    // the room is destroyed.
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
            if (existing && isLive(*existing))
                co_return;
            if (existing) {
                auto unpublishing = m_client->unpublishTrack(existing->sid);
                co_await std::move(unpublishing);
                if (!self)
                    co_return;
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
        // Tracks waiting to be published and tracks already published are stopped side by side;
        // neither call covers the other's.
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
        // Reached by a request overtaken by a disable or by retire. Its track may have been
        // published after the other call looked, so capture is stopped once more, and disabled
        // unless an enable arrives meanwhile.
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
    // Fails before the counter or the granted cast is touched, so an earlier request keeps running
    // undisturbed.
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
        // A live share is kept and no new cast is asked for; a cast just granted is dropped when
        // this call ends.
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
                    // With the room as context object, the timer does nothing if the room is
                    // destroyed first; the state is tested again because a stop or retire may run
                    // before it fires.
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
            // The publication may have appeared after a stop or retire looked for tracks, so it is
            // taken down here as well.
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
        // Retire advances the counter as well, so without the m_retired test a stop overtaken by
        // it would skip the disable.
        if (m_retired || m_screenShareGeneration == generation) {
            auto disabling = m_client->disableScreenShare();
            co_await std::move(disabling);
            if (!self)
                co_return;
        }
    }

    // Every path to this point has checked self after its last wait, so the members may be read.
    // An overtaken request stays silent.
    if (!m_retired && m_screenShareGeneration == generation)
        emitChanged();
}

QCoro::Task<void> LiveKitGazeboMediaRoom::stopAndUnpublish() {
    auto retiring = retire();
    co_await std::move(retiring);
}

QCoro::Task<void> LiveKitGazeboMediaRoom::retire() {
    // The flag bars later enables, the new numbers overtake requests in progress, and both are in
    // place before the first stop starts.
    m_retired = true;
    m_grantedCast.reset();
    m_castFailure = nullptr;
    ++m_microphoneGeneration;
    ++m_screenShareGeneration;
    m_microphoneWanted = false;
    m_screenShareWanted = false;
    // Runs first since a track may be pending although the local participant is already gone.
    auto pending = SharedResult<void>::start(stopPendingCaptures(std::nullopt));
    stopLocalSpeakingDetection(false);
    if (!m_client->localParticipant()) {
        co_await pending;
        co_return;
    }
    // The five steps run side by side. awaitAll raises the first error in list order, and no
    // member is read afterwards, so the room may go away during the wait.
    auto waiting = awaitAll({pending, SharedResult<void>::start(stopLocalAudioCapture()),
                             SharedResult<void>::start(stopLocalScreenCapture()),
                             SharedResult<void>::start(m_client->disableScreenShare()),
                             SharedResult<void>::start(m_client->disableMicrophone())});
    co_await std::move(waiting);
}

} // namespace velmorix
