/*
 * Runs one room connection: a SignalClient carries the join and the server's messages, a
 * MediaSession the media, and the roster what the server said about participants. connect joins
 * and adoptJoin fills the roster and starts the session; then onMessage updates the roster or
 * passes messages on to the session, and changes go out as room events. A lost signal or a failed
 * session leads through onLost to rejoin, which replaces the signal, keeps the session object and
 * announces the local tracks again. connect, rejoin and announce check after their waits that the
 * client still lives.
 */
#include "features/gazebos/call/livekit/livekit_media_client.h"

#include "core/async.h"
#include "core/audio/livekit_audio_device_backend.h"
#include "core/errors.h"
#include "features/gazebos/call/livekit/livekit_media_session.h"
#include "features/gazebos/call/livekit/livekit_video.h"
#include "features/gazebos/call/livekit/one_shot.h"

#include <QHostInfo>

#include <livekit_signal.pb.h>

#include <algorithm>
#include <array>

namespace velmorix::media {

using namespace ::livekit;

// What the server told about the room: ourselves, the others in join order,
// publications it has yet to confirm.
struct MediaClient::Roster {
    struct Remote {
        ParticipantInfo info;
        // Kept beside info because speaker changes arrive in their own messages; replacing info on
        // a participant update leaves this flag alone.
        bool speaking = false;
    };
    std::optional<ParticipantInfo> self;
    bool selfSpeaking = false;
    std::vector<Remote> remotes;
    // Keyed by the cid sent in the request. The entry is a copy of the OneShot that announce
    // awaits, and resolving either one completes the wait.
    std::map<QString, OneShot<TrackInfo>> pendingPublications;
};

namespace {
constexpr auto publishTimeout = std::chrono::seconds(10);

LiveKitTrackSource sourceOf(TrackSource source) {
    switch (source) {
    case CAMERA:
        return LiveKitTrackSource::camera;
    case MICROPHONE:
        return LiveKitTrackSource::microphone;
    case SCREEN_SHARE:
        return LiveKitTrackSource::screenShare;
    case SCREEN_SHARE_AUDIO:
        return LiveKitTrackSource::screenShareAudio;
    default:
        return LiveKitTrackSource::unknown;
    }
}

TrackSource wireSource(LiveKitTrackSource source) {
    switch (source) {
    case LiveKitTrackSource::camera:
        return CAMERA;
    case LiveKitTrackSource::microphone:
        return MICROPHONE;
    case LiveKitTrackSource::screenShare:
        return SCREEN_SHARE;
    case LiveKitTrackSource::screenShareAudio:
        return SCREEN_SHARE_AUDIO;
    case LiveKitTrackSource::unknown:
        break;
    }
    return UNKNOWN;
}

QString text(const std::string &value) {
    return QString::fromStdString(value);
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds delay) {
    OneShot<bool> done;
    // The timer is not tied to any client, so it fires even after the client is gone; the caller
    // has to check its QPointer after waiting.
    QTimer::singleShot(delay, [done]() mutable { done.resolve(true); });
    co_await done;
}
} // namespace

MediaClient::MediaClient(MediaClientOptions options, QObject *parent)
    : LiveKitClient(parent)
    , m_options(std::move(options))
    , m_roster(std::make_unique<Roster>()) {
    // A selection passed in is shared with its other holders, so device choices can outlive this
    // client. Creating one when it is missing lets the rest of the class dereference it without a
    // check.
    if (!m_options.selection)
        m_options.selection = std::make_shared<AudioDeviceSelection>();
    m_captureDefaults.deviceId = m_options.selection->inputId;
    m_outputId = m_options.selection->outputId;
}

MediaClient::~MediaClient() = default;

// Turns the protobuf name into camel case: CLIENT_INITIATED becomes clientInitiated, as each
// underscore is dropped and the letter after it stays upper case.
QString MediaClient::reasonName(DisconnectReason reason) {
    const std::string name = DisconnectReason_Name(reason);
    QString camel;
    bool upper = false;
    for (const char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        const QChar ch = QChar::fromLatin1(c);
        camel.append(upper ? ch.toUpper() : ch.toLower());
        upper = false;
    }
    return camel;
}

QCoro::Task<void> MediaClient::prepareConnection(QString url, QString) {
    const QUrl server(url);
    // An address that checkServerUrl objects to is skipped without an error, since this step is
    // only a head start.
    if (!checkServerUrl(server).isEmpty())
        co_return;
    // Warms the resolver's cache; the answer itself is not needed.
    QHostInfo::lookupHost(server.host(), this, [](const QHostInfo &) {});
    co_return;
}

// Qt drops these connections when the SignalClient is destroyed, so one that has been replaced can
// no longer reach the handlers.
void MediaClient::attachSignal(SignalClient *signal) {
    QObject::connect(signal, &SignalClient::message, this, &MediaClient::onMessage);
    QObject::connect(signal, &SignalClient::lost, this, &MediaClient::onLost);
}

QCoro::Task<void> MediaClient::connect(QString url, QString token) {
    if (m_disposed)
        throw StateError("media client is disposed");
    const QPointer<MediaClient> self(this);
    // Address and token are kept because rejoin uses them again without the caller.
    m_url = QUrl(url);
    m_token = token;
    // A server on this machine gets the media on loopback too: ICE would
    // otherwise offer only the outside addresses, which it cannot reach.
    if (isLoopbackHost(m_url.host()))
        m_options.loopbackIceOnly = true;
    auto signal = std::make_unique<SignalClient>(m_options.signal);
    auto *raw = signal.get();
    m_signal = std::move(signal);
    // Attached before the join so that early messages are heard. A loss at this stage does nothing
    // in onLost, as m_connected is still false; the failure surfaces through the join itself.
    attachSignal(raw);
    auto joining = raw->join(m_url, m_token);
    const JoinResponse join = co_await std::move(joining);
    if (!self || m_disposed)
        throw LiveKitConnectionException("cancelled", LiveKitConnectionReason::cancelled);
    adoptJoin(join);
    // Set last, because onLost and finish act only on a connected client.
    m_connected = true;
}

// Serves the first join and every rejoin. The remote list is rebuilt from the response with all
// speaking flags off, and no participant event is sent for those already present.
void MediaClient::adoptJoin(const JoinResponse &join) {
    m_roster->self = join.participant();
    m_roster->remotes.clear();
    for (const auto &other : join.other_participants())
        m_roster->remotes.push_back(Roster::Remote{other, false});
    // The session is created once and survives rejoins; only start receives the new join response
    // and signal. Its callbacks may capture a bare this because the client owns the session.
    if (!m_session) {
        m_session = std::make_unique<MediaSession>(m_options, nullptr);
        m_session->onRemoteVideo = [this] { emitEvent(LiveKitRoomEventKind::trackSubscribed); };
        // If closing the signal reports a loss by itself, onLost runs twice, and the second call
        // returns at the m_reconnecting guard.
        m_session->onFailure = [this] {
            if (m_signal)
                m_signal->close();
            onLost();
        };
        // An output chosen before the first join had no session to go to and is applied here.
        if (m_outputId)
            m_session->switchOutput(*m_outputId);
    }
    m_session->start(join, m_signal.get());
}

std::optional<LiveKitParticipant> MediaClient::localParticipant() const {
    if (!m_roster->self)
        return std::nullopt;
    LiveKitParticipant local{
        text(m_roster->self->identity()), text(m_roster->self->name()), m_roster->selfSpeaking, {}};
    // Taken from m_published rather than from the server's record, so a track appears only once
    // announce has finished. During a rejoin the list empties and fills up again track by track.
    for (const auto &published : m_published) {
        LiveKitTrackPublication publication;
        publication.sid = published.sid;
        publication.kind = published.track->kind();
        publication.source = published.track->source();
        publication.muted = published.muted;
        publication.localTrack = published.track;
        publication.videoTrack = published.track->video();
        local.publications.push_back(std::move(publication));
    }
    return local;
}

std::vector<LiveKitParticipant> MediaClient::remoteParticipants() const {
    std::vector<LiveKitParticipant> list;
    for (const auto &remote : m_roster->remotes) {
        LiveKitParticipant participant{
            text(remote.info.identity()), text(remote.info.name()), remote.speaking, {}};
        for (const auto &track : remote.info.tracks()) {
            LiveKitTrackPublication publication;
            publication.sid = text(track.sid());
            // Every type other than VIDEO counts as audio, and audio publications carry no track
            // object.
            publication.kind =
                track.type() == VIDEO ? LiveKitTrackKind::video : LiveKitTrackKind::audio;
            publication.source = sourceOf(track.source());
            publication.muted = track.muted();
            if (m_session && publication.kind == LiveKitTrackKind::video)
                publication.videoTrack = m_session->remoteVideo(publication.sid);
            participant.publications.push_back(std::move(publication));
        }
        list.push_back(std::move(participant));
    }
    return list;
}

void MediaClient::emitEvent(LiveKitRoomEventKind kind, QString reason) {
    // dispose sets the flag before its first wait, so no event leaves the client from then on.
    if (m_disposed)
        return;
    Q_EMIT roomEvent(LiveKitRoomEvent{kind, std::move(reason)});
}

void MediaClient::onMessage(const SignalResponse &response) {
    switch (response.message_case()) {
    case SignalResponse::kUpdate:
        onParticipants(response.update());
        break;
    case SignalResponse::kSpeakersChanged:
        onSpeakers(response.speakers_changed());
        break;
    case SignalResponse::kLeave:
        onLeave(response.leave());
        break;
    // The new token is not used on the running connection; the next rejoin joins with it.
    case SignalResponse::kRefreshToken:
        m_token = text(response.refresh_token());
        break;
    case SignalResponse::kTrackPublished: {
        const auto it = m_roster->pendingPublications.find(text(response.track_published().cid()));
        if (it != m_roster->pendingPublications.end()) {
            // Copied and erased before resolving, since resolving can resume the waiting announce
            // and the iterator must not be needed after that. An answer with an unknown cid is
            // ignored.
            auto pending = it->second;
            m_roster->pendingPublications.erase(it);
            pending.resolve(response.track_published().track());
        }
        break;
    }
    case SignalResponse::kMute:
        // The server muted one of ours.
        setPublicationMuted(text(response.mute().sid()), response.mute().muted());
        break;
    case SignalResponse::kSubscribedQualityUpdate:
        onQualities(response.subscribed_quality_update());
        break;
    default:
        // Messages not handled above belong to the media negotiation or are left for the session
        // to sort out.
        if (m_session)
            m_session->onSignal(response);
        break;
    }
}

// Dynacast: the server says which qualities of our video anyone receives.
// The answer may come before the publication is ours: it waits for it.
void MediaClient::onQualities(const SubscribedQualityUpdate &update) {
    // Merges the per-track list and the per-codec lists: a quality enabled in either counts once.
    std::vector<int> watched;
    const auto add = [&](const SubscribedQuality &quality) {
        if (quality.enabled() &&
            std::find(watched.begin(), watched.end(), int(quality.quality())) == watched.end())
            watched.push_back(int(quality.quality()));
    };
    for (const auto &quality : update.subscribed_qualities())
        add(quality);
    for (const auto &codec : update.subscribed_codecs())
        for (const auto &quality : codec.qualities())
            add(quality);
    const QString sid = text(update.track_sid());
    // An empty list is stored too and differs from no entry: empty switches every layer off, while
    // a missing entry leaves the layers as they are.
    m_watched[sid] = watched;
    for (const auto &published : m_published)
        if (published.sid == sid)
            applyWatched(published);
}

// A quality is served by the smallest layer at least as good, or by the
// best layer when none is.
void MediaClient::applyWatched(const Published &published) {
    const auto watched = m_watched.find(published.sid);
    auto *screen = dynamic_cast<ScreenShareTrack *>(published.track.get());
    if (!screen || watched == m_watched.end())
        return;
    std::array<bool, ScreenShareTrack::layerCount> running{};
    for (const int quality : watched->second) {
        // The last layer that is good enough wins, which relies on the layers being listed best
        // first. If their qualities were 2, 1, 0, a watched quality of 1 would match layers 0 and
        // 1 and be served by layer 1. With no match, layer 0 serves.
        int serving = 0;
        for (int layer = 0; layer < ScreenShareTrack::layerCount; ++layer)
            if (ScreenShareTrack::layers[layer].quality >= quality)
                serving = layer;
        running[size_t(serving)] = true;
    }
    // Applied only after all qualities are mapped, because several of them may share one layer.
    for (int layer = 0; layer < ScreenShareTrack::layerCount; ++layer)
        screen->setLayerWatched(layer, running[size_t(layer)]);
}

void MediaClient::onParticipants(const ParticipantUpdate &update) {
    for (const auto &info : update.participants()) {
        // Our own entry stays as the join response gave it; local publications are tracked in
        // m_published instead.
        if (m_roster->self && info.sid() == m_roster->self->sid())
            continue;
        // The iterator is not used after the erase or the push_back below, as both branches go on
        // to the next participant.
        auto it = std::find_if(m_roster->remotes.begin(), m_roster->remotes.end(),
                               [&](const Roster::Remote &r) { return r.info.sid() == info.sid(); });
        if (info.state() == ParticipantInfo::DISCONNECTED) {
            if (it != m_roster->remotes.end()) {
                m_roster->remotes.erase(it);
                emitEvent(LiveKitRoomEventKind::participantDisconnected);
            }
            continue;
        }
        if (it == m_roster->remotes.end()) {
            m_roster->remotes.push_back(Roster::Remote{info, false});
            emitEvent(LiveKitRoomEventKind::participantConnected);
            continue;
        }
        // Each known participant yields a single event per update, and the last difference found
        // wins. If one track is muted and a later one in the list is new, only trackSubscribed
        // goes out.
        std::optional<LiveKitRoomEventKind> change;
        for (const auto &track : info.tracks()) {
            const auto &old = it->info.tracks();
            const auto before = std::find_if(
                old.begin(), old.end(), [&](const TrackInfo &t) { return t.sid() == track.sid(); });
            if (before == old.end())
                change = LiveKitRoomEventKind::trackSubscribed;
            else if (before->muted() != track.muted())
                change = track.muted() ? LiveKitRoomEventKind::trackMuted
                                       : LiveKitRoomEventKind::trackUnmuted;
        }
        // Removal is noticed by count alone and overrides the other changes. When one track is
        // replaced by another, 2 stays 2 and the event is trackSubscribed.
        if (info.tracks_size() < it->info.tracks_size())
            change = LiveKitRoomEventKind::trackUnsubscribed;
        // Replaced only after the comparison, which needs the old tracks.
        it->info = info;
        // With no track difference, such as a changed name, participantConnected is sent again, so
        // listeners can get it for someone already in the room.
        emitEvent(change.value_or(LiveKitRoomEventKind::participantConnected));
    }
}

void MediaClient::onSpeakers(const SpeakersChanged &changed) {
    // Participants not named in the message keep their flag; one event covers the whole batch.
    for (const auto &speaker : changed.speakers()) {
        if (m_roster->self && speaker.sid() == m_roster->self->sid()) {
            m_roster->selfSpeaking = speaker.active();
            continue;
        }
        for (auto &remote : m_roster->remotes)
            if (remote.info.sid() == speaker.sid())
                remote.speaking = speaker.active();
    }
    emitEvent(LiveKitRoomEventKind::activeSpeakersChanged);
}

void MediaClient::onLeave(const LeaveRequest &leave) {
    // RESUME is handled like RECONNECT: both go through the full rejoin. Other actions end the
    // connection with the server's reason.
    if (leave.action() == LeaveRequest::RECONNECT || leave.action() == LeaveRequest::RESUME) {
        if (m_signal)
            m_signal->close();
        onLost();
        return;
    }
    if (m_signal)
        m_signal->close();
    finish(reasonName(leave.reason()));
}

void MediaClient::finish(const QString &reason) {
    // Makes the end of a connection report once: a second finish finds m_connected false and sends
    // nothing.
    if (!m_connected)
        return;
    m_connected = false;
    // A rejoin that is waiting out its delay or its join sees this on resuming and gives up.
    m_reconnecting = false;
    if (m_session)
        m_session->stop();
    emitEvent(LiveKitRoomEventKind::disconnected, reason);
}

void MediaClient::onLost() {
    // m_connected stays true while reconnecting, so m_reconnecting is what prevents a second
    // rejoin from starting beside the first.
    if (!m_connected || m_reconnecting || m_disposed)
        return;
    m_reconnecting = true;
    emitEvent(LiveKitRoomEventKind::reconnecting);
    fireAndForget(rejoin(), QStringLiteral("media rejoin"));
}

// A full rejoin with the latest token: a new session, every local track
// published again.
QCoro::Task<void> MediaClient::rejoin() {
    const QPointer<MediaClient> self(this);
    if (m_session)
        m_session->stop();
    // Each attempt waits first, so the number of delays is the number of attempts. With no delays
    // the loop is skipped and the connection finishes as joinFailure.
    for (const auto delay : m_options.rejoinDelays) {
        auto waiting = sleepFor(delay);
        co_await std::move(waiting);
        if (!self || !m_reconnecting || m_disposed)
            co_return;
        auto signal = std::make_unique<SignalClient>(m_options.signal);
        auto *raw = signal.get();
        attachSignal(raw);
        // Assigning destroys the previous SignalClient. raw stays valid for the join below because
        // ownership moves but the object does not.
        m_signal = std::move(signal);
        try {
            auto joining = raw->join(m_url, m_token);
            const JoinResponse join = co_await std::move(joining);
            if (!self || !m_reconnecting || m_disposed)
                co_return;
            // Requests made on the old connection get no answer on the new one. An announce still
            // waiting holds its own copy of the OneShot and is failed by its timer.
            m_roster->pendingPublications.clear();
            adoptJoin(join);
            // Taken out first because announce appends every track to m_published again; looping
            // over the member itself would change it during the loop.
            auto republishing = std::move(m_published);
            m_published.clear();
            for (auto &published : republishing) {
                // The track keeps its cid and its muted flag and receives a new sid from the
                // server.
                auto announcing = announce(published);
                co_await std::move(announcing);
                if (!self || m_disposed)
                    co_return;
            }
            m_reconnecting = false;
            emitEvent(LiveKitRoomEventKind::reconnected);
            co_return;
        } catch (const LiveKitConnectionException &failure) {
            if (!self)
                co_return;
            // A refused join ends the retries at once; other failures go on to the next delay.
            if (failure.reason() == LiveKitConnectionReason::notAllowed)
                break;
        } catch (...) {
            if (!self)
                co_return;
        }
    }
    // m_connected is still true here, which lets finish report the disconnect.
    if (self)
        finish(reasonName(JOIN_FAILURE));
}

QCoro::Task<void> MediaClient::disconnect() {
    // The leave goes out before finish, which clears m_connected and stops the session.
    if (m_signal && m_connected)
        m_signal->leave(CLIENT_INITIATED);
    finish(reasonName(CLIENT_INITIATED));
    co_return;
}

QCoro::Task<void> MediaClient::dispose() {
    if (m_disposed)
        co_return;
    if (m_signal && m_connected)
        m_signal->leave(CLIENT_INITIATED);
    // Set before the first wait, so that a connect, rejoin or announce resumed meanwhile sees it
    // and stops. Since finish is not called, disposal sends no disconnected event.
    m_disposed = true;
    m_connected = false;
    m_reconnecting = false;
    for (auto &published : m_published) {
        auto stopping = published.track->stop();
        try {
            co_await std::move(stopping);
        } catch (...) {
            // The client is going away: a track that fails to stop is released
            // with the rest.
        }
    }
    m_published.clear();
    // Ends the wait of every announce still without an answer instead of leaving it to the
    // timeout.
    for (auto &[cid, pending] : m_roster->pendingPublications)
        pending.fail(std::make_exception_ptr(StateError("media client is disposed")));
    m_roster->pendingPublications.clear();
    // The session was started with a bare pointer to the signal, so it is taken down while the
    // signal still exists.
    if (m_session)
        m_session->dispose();
    m_session.reset();
    if (m_signal)
        m_signal->close();
}

QCoro::Task<std::shared_ptr<LiveKitLocalTrack>>
MediaClient::createAudioTrack(LiveKitAudioCaptureOptions options) {
    // Needs only a session, which exists from the first join until dispose, so a track can be
    // created while reconnecting. It is not published until publishTrack is called.
    if (!m_session)
        throw StateError("the media client is not connected");
    co_return m_session->createMicrophone(options);
}

QCoro::Task<std::shared_ptr<LiveKitLocalTrack>>
MediaClient::createScreenShareTrack(LiveKitScreenShareCaptureOptions options) {
    if (!m_session)
        throw StateError("the media client is not connected");
    co_return m_session->createScreenShare(options);
}

QCoro::Task<void> MediaClient::publishTrack(std::shared_ptr<LiveKitLocalTrack> track) {
    if (!m_connected || !m_session)
        throw StateError("the media client is not connected");
    // The counter makes the cid unique within this client, starting with TR_local_1. The sid stays
    // empty until the server assigns one.
    Published published{QString(), QStringLiteral("TR_local_%1").arg(++m_nextCid), track, false};
    auto announcing = announce(std::move(published));
    co_await std::move(announcing);
}

// Asks the server for a publication and adds the track to the publisher
// connection once the server named it.
QCoro::Task<void> MediaClient::announce(Published published) {
    const QPointer<MediaClient> self(this);
    SignalRequest request;
    auto *add = request.mutable_add_track();
    add->set_cid(published.cid.toStdString());
    add->set_name(published.track->source() == LiveKitTrackSource::screenShare ? "screen"
                                                                               : "microphone");
    add->set_type(published.track->kind() == LiveKitTrackKind::video ? VIDEO : AUDIO);
    add->set_source(wireSource(published.track->source()));
    // Carries the state across a rejoin, so a muted microphone is announced as muted.
    add->set_muted(published.muted);
    add->set_stream(published.cid.toStdString());
    if (published.track->kind() == LiveKitTrackKind::video) {
        constexpr int width = 1920;
        constexpr int height = 1080;
        add->set_width(width);
        add->set_height(height);
        // The backup codec is VP8 as the primary is: the one stream serves
        // both, so the only codec declared is the one sent.
        auto *codec = add->add_simulcast_codecs();
        codec->set_codec("vp8");
        codec->set_cid(published.cid.toStdString());
        // The layers at the largest size the capture takes; the server
        // maps each by its source id.
        if (auto *screen = dynamic_cast<ScreenShareTrack *>(published.track.get()))
            for (int index = 0; index < ScreenShareTrack::layerCount; ++index) {
                const ShareLayer &layer = ScreenShareTrack::layers[index];
                VideoLayer declared;
                declared.set_quality(VideoQuality(layer.quality));
                declared.set_width(uint32_t(width / layer.scaleDown));
                declared.set_height(uint32_t(height / layer.scaleDown));
                // The bitrate shrinks with the picture's area: a scaleDown of 2 declares 960 by
                // 540 and a quarter of maxBitrate.
                declared.set_bitrate(
                    uint32_t(screen->maxBitrate() / (layer.scaleDown * layer.scaleDown)));
                declared.set_ssrc(screen->layerSsrc(index));
                *add->add_layers() = declared;
                *codec->add_layers() = declared;
            }
    }
    OneShot<TrackInfo> answer;
    // Registered before the request is sent, so onMessage finds the entry however fast the answer
    // comes.
    m_roster->pendingPublications.emplace(published.cid, answer);
    // The timer is not cancelled by an answer, so this relies on the first result standing. Having
    // this as its context, it does not fire once the client is destroyed.
    QTimer::singleShot(publishTimeout, this, [answer]() mutable {
        answer.fail(std::make_exception_ptr(
            std::runtime_error("the media server did not publish the track")));
    });
    m_signal->send(request);
    const TrackInfo info = co_await answer;
    // self has to be tested before any member, since the client may have been destroyed during the
    // wait.
    if (!self || m_disposed)
        throw StateError("media client is disposed");
    published.sid = text(info.sid());
    auto adding = m_session->publish(published.track, published.cid);
    co_await std::move(adding);
    if (!self || m_disposed)
        throw StateError("media client is disposed");
    // A quality update that arrived during the waits found no entry in m_published and was only
    // stored; it takes effect here.
    applyWatched(published);
    // Added only after the session has taken the track, so a failed publication never shows up in
    // localParticipant.
    m_published.push_back(std::move(published));
    emitEvent(LiveKitRoomEventKind::localTrackPublished);
}

QCoro::Task<void> MediaClient::unpublishTrack(QString sid) {
    const auto it = std::find_if(m_published.begin(), m_published.end(),
                                 [&](const Published &p) { return p.sid == sid; });
    if (it == m_published.end())
        co_return;
    // A copy, because erasing invalidates the iterator and the track has to live until its stop
    // has finished.
    const Published removed = *it;
    m_published.erase(it);
    m_watched.erase(sid);
    if (m_session)
        m_session->unpublish(removed.track);
    const QPointer<MediaClient> self(this);
    auto stopping = removed.track->stop();
    co_await std::move(stopping);
    // Only self is checked, as emitEvent itself stays silent on a disposed client.
    if (self)
        emitEvent(LiveKitRoomEventKind::localTrackUnpublished);
}

void MediaClient::setPublicationMuted(const QString &sid, bool muted) {
    for (auto &published : m_published) {
        // Skipping a track already in the wanted state means that a server message repeating our
        // own mute causes no second event.
        if (published.sid != sid || published.muted == muted)
            continue;
        published.muted = muted;
        if (m_session)
            m_session->setMuted(published.track, muted);
        emitEvent(muted ? LiveKitRoomEventKind::trackMuted : LiveKitRoomEventKind::trackUnmuted);
    }
}

QCoro::Task<void> MediaClient::disableMicrophone() {
    for (const auto &published : m_published) {
        // Mutes the first microphone that is not muted yet and leaves it published. The server is
        // told first, then the local state follows.
        if (published.track->source() != LiveKitTrackSource::microphone || published.muted)
            continue;
        SignalRequest request;
        request.mutable_mute()->set_sid(published.sid.toStdString());
        request.mutable_mute()->set_muted(true);
        if (m_signal)
            m_signal->send(request);
        setPublicationMuted(published.sid, true);
        break;
    }
    co_return;
}

QCoro::Task<void> MediaClient::disableScreenShare() {
    // The ids are collected first because unpublishTrack erases from m_published, which would
    // invalidate a loop over it.
    std::vector<QString> sids;
    for (const auto &published : m_published)
        if (published.track->source() == LiveKitTrackSource::screenShare ||
            published.track->source() == LiveKitTrackSource::screenShareAudio)
            sids.push_back(published.sid);
    for (const auto &sid : sids) {
        auto unpublishing = unpublishTrack(sid);
        co_await std::move(unpublishing);
    }
}

QCoro::Task<std::vector<LiveKitMediaDevice>> MediaClient::enumerateDevices() {
    std::vector<LiveKitMediaDevice> devices;
    for (const auto &device : LiveKitAudioDeviceBackend::currentDevices())
        devices.push_back(LiveKitMediaDevice{device.deviceId, device.label, device.kind});
    // Test inputs have no separate label, so the id serves as both.
    for (const auto &[id, bin] : m_options.testInputs)
        devices.push_back(LiveKitMediaDevice{id, id, QStringLiteral("audioinput")});
    co_return devices;
}

LiveKitAudioCaptureOptions MediaClient::defaultAudioCaptureOptions() const {
    return m_captureDefaults;
}

std::optional<QString> MediaClient::defaultAudioOutputDeviceId() const {
    return m_outputId;
}

std::optional<QString> MediaClient::lastSelectedInputId() const {
    // Reads the shared selection, which another holder may have changed since this client copied
    // it into its own defaults.
    return m_options.selection->inputId;
}

std::optional<QString> MediaClient::lastSelectedOutputId() const {
    return m_options.selection->outputId;
}

// The choice is stored even without a session: adoptJoin applies the output when it creates one,
// and the input is offered through defaultAudioCaptureOptions. Other kinds are ignored.
QCoro::Task<void> MediaClient::switchActiveDevice(QString kind, QString deviceId) {
    if (kind == QLatin1String("audioinput")) {
        m_captureDefaults.deviceId = deviceId;
        m_options.selection->inputId = deviceId;
        if (m_session)
            m_session->switchInput(deviceId);
    } else if (kind == QLatin1String("audiooutput")) {
        m_outputId = deviceId;
        m_options.selection->outputId = deviceId;
        if (m_session)
            m_session->switchOutput(deviceId);
    }
    co_return;
}

// Playback needs no unlocking step here, which is why startAudio finishes at once.
bool MediaClient::canPlaybackAudio() const {
    return true;
}

QCoro::Task<void> MediaClient::startAudio() {
    co_return;
}

} // namespace velmorix::media
