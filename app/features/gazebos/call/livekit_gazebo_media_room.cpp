#include "features/gazebos/call/livekit_gazebo_media_room.h"

#include "core/async.h"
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
    for (const auto &publication : participant.publications)
        if (publication.source == LiveKitTrackSource::screenShare &&
            publication.kind == LiveKitTrackKind::video && publication.videoTrack &&
            !publication.muted)
            return publication.videoTrack;
    return nullptr;
}
} // namespace

LiveKitGazeboMediaRoom::LiveKitGazeboMediaRoom(std::unique_ptr<LiveKitClient> client, Clock clock,
                                               std::shared_ptr<ScreenCastSource> screenCast)
    : m_client(std::move(client))
    , m_clock(std::move(clock))
    , m_screenCast(std::move(screenCast)) {
}

LiveKitGazeboMediaRoom::~LiveKitGazeboMediaRoom() {
    *m_alive = false;
    QObject::disconnect(m_listener);
}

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
    m_connectCalled = true;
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
    static const QRegularExpression expired(
        QStringLiteral("\\b(token|jwt)\\b[^\\n]{0,80}\\b(expired|expiry|expiration)\\b|"
                       "\\b(expired|expiry|expiration)\\b[^\\n]{0,80}\\b(token|jwt)\\b"),
        QRegularExpression::CaseInsensitiveOption);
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

GazeboCallParticipants LiveKitGazeboMediaRoom::participants() const {
    GazeboCallParticipants list;
    if (const auto local = m_client->localParticipant()) {
        GazeboCallParticipant entry;
        entry.identity = local->identity;
        entry.name = local->name.isEmpty() ? localFallbackName : local->name;
        entry.muted = isMuted(*local);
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
    m_grantedCast.reset();
    m_castFailure = nullptr;
    const Guard self(this);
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
    result.selectedInputId = m_client->defaultAudioCaptureOptions().deviceId;
    if (!result.selectedInputId)
        result.selectedInputId = m_client->lastSelectedInputId();
    result.selectedOutputId = m_client->defaultAudioOutputDeviceId();
    if (!result.selectedOutputId)
        result.selectedOutputId = m_client->lastSelectedOutputId();
    co_return result;
}

namespace {
QCoro::Task<void> switchDevice(std::shared_ptr<const bool> roomAlive, LiveKitClient *client,
                               QString kind, QString deviceId) {
    auto enumerating = client->enumerateDevices();
    const auto devices = co_await std::move(enumerating);
    if (!*roomAlive)
        co_return;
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
    m_disposed = true;
    if (!m_retired)
        fireAndForget(retire(), QStringLiteral("media room retirement"));
    stopLocalSpeakingDetection(std::nullopt);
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
    m_localSpeaking = speaking;
    GazeboMediaEvent event;
    event.kind = GazeboMediaEventKind::audioLevel;
    event.level = 0.0;
    emitEvent(std::move(event));
}

QCoro::Task<void> LiveKitGazeboMediaRoom::sampleLevel() {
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
        if (m_localSpeaking != speaking) {
            m_localSpeaking = speaking;
            emitChanged();
        }
    } catch (...) {
        if (!self)
            co_return;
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

} // namespace velmorix
