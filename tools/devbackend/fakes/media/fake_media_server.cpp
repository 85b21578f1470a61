/*
 * Runs a LiveKit signalling server on the loopback address: clients log in with a signed token and
 * exchange protobuf messages over a WebSocket. A connection passes through onConnection() and
 * onHead() as plain TCP, then through onSocket() and join(), which turns it into a Peer. From
 * there onFrame() translates messages into changes of that Peer or calls on the router that
 * carries the media. m_peers is the state they share; changes to it go out through broadcastInfo()
 * and updateQualities(). Callers outside name participants by identity, while the router knows
 * them by sid.
 */
#include "fakes/media/fake_media_server.h"

#include "core/json.h"
#include "fakes/media_access_token.h"

#include <livekit_signal.pb.h>

#include <QMessageAuthenticationCode>
#include <QSize>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

namespace velmorix::test {

using namespace ::livekit;

// What check() took from an accepted token. A sub, name or room the token lacks is an empty string
// here, not a refusal.
struct FakeMediaServer::Claims {
    QString identity;
    QString name;
    QString room;
    Instant expiresAt;
};

struct FakeMediaServer::Peer {
    // Null for a tone participant, which has no connection, and once the socket object is
    // destroyed. Code that sends or counts viewers has to test it first.
    QPointer<QWebSocket> socket;
    Claims claims;
    QString sid;
    std::vector<TrackInfo> tracks;
    // The state last broadcast, kept so that updateSpeakers() reports only a change.
    bool speaking = false;
};

namespace {
constexpr qsizetype maxHeadBytes = 16 * 1024;

// Content-Length counts the bytes of the body, so text must be encoded before it is passed in. The
// header announces a close, and the callers do hang up after writing.
QByteArray httpAnswer(int status, const QByteArray &reason, const QByteArray &body) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string bytes(const QString &text) {
    return text.toStdString();
}
} // namespace

// Only m_tcp listens. The WebSocket server never opens a port of its own; it gets its connections
// from onHead(), which lets plain HTTP answers and upgrades share one port. With port 0 in the
// settings the system picks a free one, which port() then reports.
FakeMediaServer::FakeMediaServer(FakeMediaServerSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_tcp(std::make_unique<QTcpServer>())
    , m_websockets(std::make_unique<QWebSocketServer>(QStringLiteral("fake media server"),
                                                      QWebSocketServer::NonSecureMode)) {
    m_tcp->listen(QHostAddress::LocalHost, m_settings.port);
    connect(m_tcp.get(), &QTcpServer::newConnection, this, &FakeMediaServer::onConnection);
    connect(m_websockets.get(), &QWebSocketServer::newConnection, this, &FakeMediaServer::onSocket);
    m_router = std::make_unique<FakeMediaRouter>(
        [this](const QString &sid, const SignalResponse &response) {
            // The router holds sids, not Peer pointers, so a response for a peer that has already
            // left finds nothing here and is dropped.
            if (Peer *peer = peerBySid(sid))
                send(peer, response);
        });
    m_router->trackEnded = [this](const QString &sid, const QString &track) {
        onTrackEnded(sid, track);
    };
    m_speakerTimer = new QTimer(this);
    // A change in who speaks is therefore noticed up to 200 ms late.
    m_speakerTimer->setInterval(200);
    connect(m_speakerTimer, &QTimer::timeout, this, &FakeMediaServer::updateSpeakers);
    m_speakerTimer->start();
}

FakeMediaServer::Peer *FakeMediaServer::peerBySid(const QString &sid) const {
    for (const auto &peer : m_peers)
        if (peer->sid == sid)
            return peer.get();
    return nullptr;
}

// Takes the track off the peer before broadcastInfo(), because that message is built from the
// remaining tracks. The publisher is told separately, since broadcastInfo() leaves out the peer it
// is about. Forgetting the sent qualities makes qualityEnabled() answer none for this track again.
void FakeMediaServer::onTrackEnded(const QString &sid, const QString &trackSid) {
    Peer *peer = peerBySid(sid);
    if (!peer)
        return;
    std::erase_if(peer->tracks, [&](const TrackInfo &t) { return t.sid() == bytes(trackSid); });
    m_qualitySent.erase(trackSid);
    SignalResponse unpublished;
    unpublished.mutable_track_unpublished()->set_track_sid(bytes(trackSid));
    send(peer, unpublished);
    broadcastInfo(peer);
}

// The quality a viewer receives of a video track: none while its last
// settings disabled it; of a simulcast track, the smallest layer that covers
// the size it is shown at (the best one while it named no size).
std::optional<int> FakeMediaServer::layerFor(const QString &viewer, const TrackInfo &track) const {
    const QString sid = QString::fromStdString(track.sid());
    // Only an explicit false counts as disabled. A viewer that never sent settings for this track
    // has no entry and receives it.
    if (const auto settings = m_watching.find(viewer);
        settings != m_watching.end() && settings->second.contains(sid) && !settings->second.at(sid))
        return std::nullopt;
    // Without layers there is nothing to choose, so HIGH merely says that the track is received;
    // updateQualities() then enables all three qualities.
    if (track.layers().empty())
        return HIGH;
    std::vector<VideoLayer> layers(track.layers().begin(), track.layers().end());
    std::sort(layers.begin(), layers.end(),
              [](const VideoLayer &a, const VideoLayer &b) { return a.width() < b.width(); });
    // Starts out invalid, which isEmpty() reports as true, so no settings and a size of 0 by 0
    // both lead to the best layer. The search runs backwards because the newest settings that name
    // the track win, even if they carry no size and older ones did.
    QSize shown;
    if (const auto sent = m_trackSettings.find(viewer); sent != m_trackSettings.end())
        for (auto it = sent->second.rbegin(); it != sent->second.rend(); ++it)
            if (it->trackSids.contains(sid)) {
                shown = QSize(it->width, it->height);
                break;
            }
    if (shown.isEmpty())
        return int(layers.back().quality());
    // Both sides must fit. With layers of 320x180, 640x360 and 1280x720, a view of 500x300 gets
    // the middle one, while 640x400 gets the largest, as 360 lines are too few. A view larger than
    // every layer falls through to the widest.
    for (const auto &layer : layers)
        if (int(layer.width()) >= shown.width() && int(layer.height()) >= shown.height())
            return int(layer.quality());
    return int(layers.back().quality());
}

// Each quality of a video track is wanted while someone else in its room
// receives it; its publisher hears when that changes. A track sent once is
// wanted in every quality alike.
void FakeMediaServer::updateQualities() {
    for (const auto &publisher : m_peers) {
        if (!publisher->socket)
            continue;
        for (const auto &track : publisher->tracks) {
            if (track.type() != VIDEO)
                continue;
            const QString sid = QString::fromStdString(track.sid());
            // Indexed by the quality value, LOW being 0 and HIGH 2. It collects the wishes of all
            // viewers, so one viewer at LOW and another at HIGH leave only MEDIUM off.
            std::array<bool, 3> wanted{};
            for (const auto &viewer : m_peers) {
                if (viewer.get() == publisher.get() || !viewer->socket ||
                    viewer->claims.room != publisher->claims.room)
                    continue;
                const std::optional<int> quality = layerFor(viewer->claims.identity, track);
                // Runs before the comparison below because a viewer's layer can change while the
                // sum does not: if two viewers swap LOW and HIGH, the publisher has nothing to
                // hear, but the router must switch both.
                if (!track.layers().empty())
                    m_router->selectLayer(viewer->sid, sid, quality);
                if (quality && track.layers().empty())
                    wanted = {true, true, true};
                else if (quality && *quality >= LOW && *quality <= HIGH)
                    wanted[size_t(*quality)] = true;
            }
            const auto sent = m_qualitySent.find(sid);
            // A track with no entry yet gets its first update even when nobody wants it, so a
            // publisher alone in its room hears at once that all qualities are off.
            if (sent != m_qualitySent.end() && sent->second == wanted)
                continue;
            m_qualitySent[sid] = wanted;
            SignalResponse response;
            auto *update = response.mutable_subscribed_quality_update();
            update->set_track_sid(track.sid());
            auto *codec = update->add_subscribed_codecs();
            codec->set_codec("vp8");
            // The same three flags go into the update twice, once in its flat list and once under
            // the codec, so the two must stay in step.
            for (const VideoQuality quality : {LOW, MEDIUM, HIGH}) {
                auto *subscribed = update->add_subscribed_qualities();
                subscribed->set_quality(quality);
                subscribed->set_enabled(wanted[size_t(quality)]);
                *codec->add_qualities() = *subscribed;
            }
            send(publisher.get(), response);
        }
    }
}

// Tells what the publisher was last told, not what viewers want right now: none before the first
// update or after the track ended, otherwise whether at least one quality was on.
std::optional<bool> FakeMediaServer::qualityEnabled(const QString &trackSid) const {
    const auto it = m_qualitySent.find(trackSid);
    if (it == m_qualitySent.end())
        return std::nullopt;
    return std::find(it->second.begin(), it->second.end(), true) != it->second.end();
}

// The lookup goes by identity alone. If the same identity is in two rooms, the peer that joined
// first answers; layerPackets() and report() work the same way.
std::optional<qint64> FakeMediaServer::videoPackets(const QString &identity) const {
    for (const auto &peer : m_peers)
        if (peer->claims.identity == identity)
            return m_router->videoPackets(peer->sid);
    return std::nullopt;
}

qint64 FakeMediaServer::layerPackets(const QString &identity, int quality) const {
    for (const auto &peer : m_peers)
        if (peer->claims.identity == identity)
            return m_router->layerPackets(peer->sid, quality);
    // An unknown identity gives 0 here, not none, so the caller can't tell it from a layer without
    // packets.
    return 0;
}

// Speakers follow what each microphone sends, as decoded here.
void FakeMediaServer::updateSpeakers() {
    // Grouped by room, so that several changes within one tick reach a room as a single message.
    std::map<QString, SpeakersChanged> changes;
    for (auto &peer : m_peers) {
        bool unmuted = false;
        for (const auto &track : peer->tracks)
            if (track.source() == MICROPHONE && !track.muted())
                unmuted = true;
        const auto heard = m_router->report(peer->sid);
        const double level = heard ? heard->level : 0.0;
        // A muted microphone counts as silent whatever the router measured, and no report counts
        // as level 0. Only crossing the threshold is sent: going from 0.005 to 0.02 makes the peer
        // a speaker, while a later 0.05 stays unreported, so the level clients hold is the one
        // from the crossing.
        const bool speaking = unmuted && level > 0.01;
        if (speaking == peer->speaking)
            continue;
        peer->speaking = speaking;
        auto *speaker = changes[peer->claims.room].add_speakers();
        speaker->set_sid(bytes(peer->sid));
        speaker->set_level(float(level));
        speaker->set_active(speaking);
    }
    for (const auto &[room, changed] : changes) {
        SignalResponse response;
        *response.mutable_speakers_changed() = changed;
        // Nobody is excepted, so speakers hear about themselves too.
        broadcast(room, nullptr, response);
    }
}

// Adds a peer without a socket. It shows up in participant lists and can be a speaker, but send()
// skips it and updateQualities() counts it neither as publisher nor as viewer.
void FakeMediaServer::addToneParticipant(const QString &room, const QString &identity,
                                         const QString &name, int frequency) {
    auto peer = std::make_unique<Peer>();
    peer->claims = Claims{identity, name, room, m_settings.clock() + std::chrono::hours(1)};
    // Participants and tracks draw from one counter, so on a fresh server this gives PA_1 and the
    // track below TR_2.
    peer->sid = QStringLiteral("PA_%1").arg(++m_nextSid);
    TrackInfo track;
    track.set_sid(bytes(QStringLiteral("TR_%1").arg(++m_nextSid)));
    track.set_type(AUDIO);
    track.set_source(MICROPHONE);
    track.set_name("microphone");
    track.set_mime_type("audio/opus");
    peer->tracks.push_back(track);
    // The pointer stays valid after the move: m_peers owns the Peer through a unique_ptr, and
    // growing the list moves only the owners.
    Peer *raw = peer.get();
    m_peers.push_back(std::move(peer));
    m_router->addTone(raw->sid, room, QString::fromStdString(track.sid()), frequency);
    broadcastInfo(raw);
}

std::optional<FakeMediaReport> FakeMediaServer::report(const QString &identity) const {
    for (const auto &peer : m_peers)
        if (peer->claims.identity == identity)
            return m_router->report(peer->sid);
    return std::nullopt;
}

// Descriptions are filed by identity and remove() leaves them alone, so they can still be read
// after the participant left. Each new offer or answer replaces the one before.
FakeSessionDescriptions FakeMediaServer::descriptions(const QString &identity) const {
    const auto it = m_descriptions.find(identity);
    return it == m_descriptions.end() ? FakeSessionDescriptions{} : it->second;
}

// Applies to every peer with this identity, in whichever room, and not just to the first match.
void FakeMediaServer::loseAudio(const QString &identity, int every) {
    for (const auto &peer : m_peers)
        if (peer->claims.identity == identity)
            m_router->loseAudio(peer->sid, every);
}

std::vector<FakeTrackSettings> FakeMediaServer::trackSettings(const QString &identity) const {
    const auto it = m_trackSettings.find(identity);
    return it == m_trackSettings.end() ? std::vector<FakeTrackSettings>{} : it->second;
}

// Cuts the sockets off first, so that a disconnected signal during teardown can't run the handler
// from join() and reach remove() while members are being destroyed.
FakeMediaServer::~FakeMediaServer() {
    for (auto &peer : m_peers)
        if (peer->socket)
            peer->socket->disconnect(this);
}

quint16 FakeMediaServer::port() const {
    return m_tcp->serverPort();
}

QString FakeMediaServer::url() const {
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

// An empty room name lists the participants of all rooms. The codecs are gathered over all tracks
// of a participant and come from the simulcast codecs it named when adding them; a track announced
// without any adds nothing.
std::vector<FakeMediaParticipant> FakeMediaServer::participants(const QString &room) const {
    std::vector<FakeMediaParticipant> list;
    for (const auto &peer : m_peers) {
        if (!room.isEmpty() && peer->claims.room != room)
            continue;
        FakeMediaParticipant entry{peer->claims.room, peer->claims.identity, peer->claims.name};
        for (const auto &track : peer->tracks) {
            if (track.source() == MICROPHONE) {
                entry.microphonePublished = true;
                entry.microphoneMuted = track.muted();
            }
            for (const auto &codec : track.codecs())
                entry.videoCodecs.append(QString::fromStdString(codec.mime_type()));
        }
        list.push_back(std::move(entry));
    }
    return list;
}

void FakeMediaServer::onConnection() {
    while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
        // The receiver is this object, so onHead() can end the reading with disconnect(this). The
        // deletion below has the socket itself as receiver and survives that call, which is what
        // frees a refused connection.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Reads the request head without consuming it: an accepted upgrade goes to
// the WebSocket server whole, a refusal or a validation is answered here.
void FakeMediaServer::onHead(QTcpSocket *socket) {
    // Each readyRead looks at the head from its first byte again, so a head arriving in pieces is
    // simply retried until its blank line is there. One that fills 16 KiB without a blank line is
    // aborted, which bounds the wait.
    const QByteArray head = socket->peek(maxHeadBytes);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= maxHeadBytes)
            socket->abort();
        return;
    }
    // For "GET /rtc?access_token=x HTTP/1.1" the second part is the path with its query. Fewer
    // than two parts means there is no path to look at.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    if (requestLine.size() < 2) {
        socket->abort();
        return;
    }
    const QUrl url(QString::fromLatin1(requestLine[1]));
    const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("access_token"));
    QString problem;
    const auto claims = check(token, &problem);
    // Answers whether the token would be accepted, without opening a session. A refusal here
    // doesn't count in m_refusals.
    if (url.path() == QLatin1String("/rtc/validate")) {
        socket->disconnect(this);
        socket->write(claims ? httpAnswer(200, "OK", "success")
                             : httpAnswer(401, "Unauthorized", problem.toUtf8()));
        socket->disconnectFromHost();
        return;
    }
    // The token outranks the path: an unknown path with a bad token gets 401, and only with a good
    // one 404.
    if (url.path() != QLatin1String("/rtc") || !claims) {
        ++m_refusals;
        socket->disconnect(this);
        socket->write(claims ? httpAnswer(404, "Not Found", "not found")
                             : httpAnswer(401, "Unauthorized", problem.toUtf8()));
        socket->disconnectFromHost();
        return;
    }
    socket->disconnect(this);
    // The WebSocket server takes ownership of the socket, so the deletion set up in onConnection()
    // has to go. The request is still unread at this point, as the handshake needs it.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    m_websockets->handleConnection(socket);
}

// Accepts a token of three parts whose last is the HMAC-SHA256 of the first two, joined by their
// dot, in unpadded base64url. The claims are parsed only after the signature matched. On refusal
// the result is none and problem holds the text that onHead() sends as the answer's body.
std::optional<FakeMediaServer::Claims> FakeMediaServer::check(const QString &token,
                                                              QString *problem) const {
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3) {
        *problem = QStringLiteral("invalid token: malformed");
        return std::nullopt;
    }
    const QByteArray signingInput = (parts[0] + u'.' + parts[1]).toLatin1();
    const QByteArray expected =
        QMessageAuthenticationCode::hash(signingInput, m_settings.secret,
                                         QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (expected != parts[2].toLatin1()) {
        *problem = QStringLiteral("invalid token: signature mismatch");
        return std::nullopt;
    }
    try {
        const Json claims = parseJson(QByteArray::fromBase64(
            parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        const auto video = objectField(claims, "video");
        const auto exp = intField(claims, "exp");
        const auto nbf = intField(claims, "nbf");
        if (stringField(claims, "iss") != m_settings.apiKey || !video || !exp) {
            *problem = QStringLiteral("invalid token: claims");
            return std::nullopt;
        }
        // Token times are whole seconds, so the clock is rounded down. The end is exclusive and
        // the start inclusive: with exp 1000 a token still passes at 999.9 s and fails at 1000,
        // while nbf 1000 passes at exactly 1000. A missing nbf sets no lower bound; a missing exp
        // was refused above.
        const std::int64_t now = toEpochMillis(m_settings.clock()) / 1000;
        if (now >= *exp) {
            *problem = QStringLiteral("token is expired");
            return std::nullopt;
        }
        if (nbf && now < *nbf) {
            *problem = QStringLiteral("token is not valid yet");
            return std::nullopt;
        }
        return Claims{stringField(claims, "sub").value_or(QString()),
                      stringField(claims, "name").value_or(QString()),
                      stringField(*video, "room").value_or(QString()),
                      fromEpochMillis(*exp * 1000)};
    } catch (const std::exception &) {
        *problem = QStringLiteral("invalid token: claims");
        return std::nullopt;
    }
}

// Signs with the server's own key and clock, for the same identity, name and room. The grant runs
// from one second before now to ten minutes after.
QString FakeMediaServer::refreshedToken(const Claims &claims) const {
    const Instant now = m_settings.clock();
    return signMediaToken(MediaGrant{m_settings.apiKey, m_settings.secret, claims.identity,
                                     claims.name, claims.room, now - std::chrono::seconds(1),
                                     now + std::chrono::minutes(10)});
}

void FakeMediaServer::onSocket() {
    while (QWebSocket *socket = m_websockets->nextPendingConnection()) {
        socket->setParent(this);
        const QString token =
            QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("access_token"));
        QString problem;
        // The claims found in onHead() don't travel with the socket, so the token is read and
        // checked again from the request URL. It can fail here if it expired in between.
        const auto claims = check(token, &problem);
        if (!claims) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        join(socket, *claims);
    }
}

ParticipantInfo FakeMediaServer::infoOf(const Peer &peer) const {
    ParticipantInfo info;
    info.set_sid(bytes(peer.sid));
    info.set_identity(bytes(peer.claims.identity));
    info.set_name(bytes(peer.claims.name));
    info.set_state(ParticipantInfo::ACTIVE);
    info.set_is_publisher(!peer.tracks.empty());
    for (const auto &track : peer.tracks)
        *info.add_tracks() = track;
    return info;
}

// Removes a former connection first, so the newcomer isn't yet in m_peers when the room hears of
// that departure. It then registers the peer, answers it with the state of the room and a fresh
// token, and only then announces it to the others.
void FakeMediaServer::join(QWebSocket *socket, const Claims &claims) {
    // The same identity again replaces the old connection.
    for (auto &peer : m_peers)
        if (peer->claims.room == claims.room && peer->claims.identity == claims.identity) {
            SignalResponse leave;
            leave.mutable_leave()->set_reason(DUPLICATE_IDENTITY);
            send(peer.get(), leave);
            // The leave message has to go out before this call closes the socket. The break is
            // needed too, because remove() erases from the list the loop is walking.
            remove(peer.get(), true);
            break;
        }
    auto peer = std::make_unique<Peer>();
    peer->socket = socket;
    peer->claims = claims;
    peer->sid = QStringLiteral("PA_%1").arg(++m_nextSid);
    Peer *raw = peer.get();
    m_peers.push_back(std::move(peer));
    ++m_joins;
    m_router->addPeer(raw->sid, claims.room);
    // Holding the raw pointer works because remove() disconnects the socket from this object
    // before the Peer is freed.
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, raw](const QByteArray &frame) { onFrame(raw, frame); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        for (auto &p : m_peers)
            if (p->socket == socket) {
                remove(p.get(), false);
                break;
            }
        socket->deleteLater();
    });

    SignalResponse answer;
    auto *join = answer.mutable_join();
    join->mutable_room()->set_sid(bytes(QStringLiteral("RM_") + claims.room));
    join->mutable_room()->set_name(bytes(claims.room));
    *join->mutable_participant() = infoOf(*raw);
    for (const auto &other : m_peers)
        if (other.get() != raw && other->claims.room == claims.room)
            *join->add_other_participants() = infoOf(*other);
    join->set_server_version("fake");
    join->set_subscriber_primary(true);
    join->set_ping_interval(m_settings.pingInterval);
    join->set_ping_timeout(m_settings.pingTimeout);
    send(raw, answer);

    SignalResponse refresh;
    refresh.set_refresh_token(bytes(refreshedToken(claims)));
    send(raw, refresh);
    broadcastInfo(raw);
    updateQualities();
}

// A frame that doesn't parse is dropped and the connection stays open. The peer must be in m_peers
// when this is called, and it may be gone when this returns, since a leave request destroys it.
void FakeMediaServer::onFrame(Peer *peer, const QByteArray &frame) {
    SignalRequest request;
    if (!request.ParseFromArray(frame.constData(), int(frame.size())))
        return;
    switch (request.message_case()) {
    case SignalRequest::kPingReq: {
        // With answers switched off, both kinds of ping are ignored without closing the
        // connection, so to the client the server seems to hang.
        if (!m_answerPings)
            return;
        SignalResponse pong;
        pong.mutable_pong_resp()->set_last_ping_timestamp(request.ping_req().timestamp());
        pong.mutable_pong_resp()->set_timestamp(toEpochMillis(m_settings.clock()));
        send(peer, pong);
        return;
    }
    case SignalRequest::kPing: {
        if (!m_answerPings)
            return;
        SignalResponse pong;
        pong.set_pong(toEpochMillis(m_settings.clock()));
        send(peer, pong);
        return;
    }
    case SignalRequest::kAddTrack: {
        const auto &add = request.add_track();
        TrackInfo track;
        track.set_sid(bytes(QStringLiteral("TR_%1").arg(++m_nextSid)));
        track.set_type(add.type());
        track.set_name(add.name());
        track.set_source(add.source());
        track.set_muted(add.muted());
        track.set_width(add.width());
        track.set_height(add.height());
        track.set_stream(add.stream());
        track.set_mime_type(add.type() == VIDEO ? "video/VP8" : "audio/opus");
        track.set_disable_red(add.disable_red());
        for (const auto &codec : add.simulcast_codecs()) {
            auto *info = track.add_codecs();
            info->set_mime_type(
                bytes(QStringLiteral("video/") + QString::fromStdString(codec.codec()).toUpper()));
            info->set_cid(codec.cid());
        }
        // Maps each layer's RTP source id to its quality for the router. A single layer is enough
        // to fill it and to make layerFor() choose by layer, although the simulcast flag is set
        // only from two layers on.
        std::map<quint32, int> layers;
        for (const auto &layer : add.layers()) {
            *track.add_layers() = layer;
            layers[layer.ssrc()] = int(layer.quality());
        }
        track.set_simulcast(add.layers_size() > 1);
        peer->tracks.push_back(track);
        // The router has to know the track before the client gets its reply, because the offer
        // carrying the media follows the announcement.
        m_router->expectTrack(peer->sid, QString::fromStdString(track.sid()), add.type() == VIDEO);
        if (!layers.empty())
            m_router->expectLayers(peer->sid, QString::fromStdString(track.sid()), layers);
        SignalResponse published;
        // Echoes the client's own id for the track, which is how it matches the new sid to its
        // request.
        published.mutable_track_published()->set_cid(add.cid());
        *published.mutable_track_published()->mutable_track() = track;
        send(peer, published);
        broadcastInfo(peer);
        updateQualities();
        return;
    }
    case SignalRequest::kMute: {
        // A sid the peer doesn't own changes nothing, yet the room still gets an update. Speaker
        // state follows at the next timer tick.
        for (auto &track : peer->tracks)
            if (track.sid() == request.mute().sid())
                track.set_muted(request.mute().muted());
        broadcastInfo(peer);
        return;
    }
    case SignalRequest::kLeave:
        // Frees the peer, so nothing after this may touch it.
        remove(peer, true);
        return;
    case SignalRequest::kOffer:
        m_descriptions[peer->claims.identity].publisherOffer =
            QString::fromStdString(request.offer().sdp());
        m_router->onOffer(peer->sid, QString::fromStdString(request.offer().sdp()));
        return;
    case SignalRequest::kAnswer:
        m_descriptions[peer->claims.identity].subscriberAnswer =
            QString::fromStdString(request.answer().sdp());
        m_router->onAnswer(peer->sid, QString::fromStdString(request.answer().sdp()));
        return;
    case SignalRequest::kTrickle:
        m_router->onTrickle(peer->sid, request.trickle().target() == PUBLISHER,
                            QString::fromStdString(request.trickle().candidateinit()));
        return;
    case SignalRequest::kTrackSetting: {
        const auto &setting = request.track_setting();
        FakeTrackSettings received;
        for (const auto &sid : setting.track_sids())
            received.trackSids.append(QString::fromStdString(sid));
        received.disabled = setting.disabled();
        received.width = int(setting.width());
        received.height = int(setting.height());
        // m_watching keeps just the latest state of each track, while m_trackSettings keeps every
        // message in order. Both must be written before updateQualities(), as layerFor() reads
        // them.
        for (const auto &sid : received.trackSids)
            m_watching[peer->claims.identity][sid] = !received.disabled;
        m_trackSettings[peer->claims.identity].push_back(std::move(received));
        updateQualities();
        return;
    }
    default:
        return;
    }
}

void FakeMediaServer::send(Peer *peer, const SignalResponse &response) {
    if (!peer->socket)
        return;
    const std::string data = response.SerializeAsString();
    peer->socket->sendBinaryMessage(QByteArray(data.data(), qsizetype(data.size())));
}

void FakeMediaServer::broadcast(const QString &room, const Peer *except,
                                const SignalResponse &response) {
    for (auto &peer : m_peers)
        if (peer.get() != except && peer->claims.room == room)
            send(peer.get(), response);
}

// Sends the peer's whole state to the rest of its room, but not to the peer itself. It reads only
// the Peer passed in, so remove() can call it for one already taken off the list. The signal is
// emitted even when nobody is left to hear the message.
void FakeMediaServer::broadcastInfo(Peer *peer, bool disconnected) {
    SignalResponse update;
    auto *info = update.mutable_update()->add_participants();
    *info = infoOf(*peer);
    if (disconnected)
        info->set_state(ParticipantInfo::DISCONNECTED);
    broadcast(peer->claims.room, peer, update);
    Q_EMIT roomChanged(peer->claims.room);
}

// Safe to call twice while the Peer's address isn't reused: the pointer is first only compared
// with the list, and one not found there ends the call.
void FakeMediaServer::remove(Peer *peer, bool closeSocket) {
    const auto it = std::find_if(m_peers.begin(), m_peers.end(),
                                 [peer](const auto &p) { return p.get() == peer; });
    if (it == m_peers.end())
        return;
    // Keeps the Peer alive to the end of the function, as its tracks, socket and claims are still
    // needed after it has left the list.
    std::unique_ptr<Peer> owned = std::move(*it);
    m_peers.erase(it);
    m_router->removePeer(owned->sid);
    for (const auto &track : owned->tracks)
        m_qualitySent.erase(QString::fromStdString(track.sid()));
    if (owned->socket) {
        // Must come before close(), or the disconnected handler from join() would run for a peer
        // that is already being removed.
        owned->socket->disconnect(this);
        if (closeSocket)
            owned->socket->close();
        owned->socket->deleteLater();
    }
    broadcastInfo(owned.get(), true);
    // Runs last, without the leaver in the list, so qualities that only it received are switched
    // off at their publishers.
    updateQualities();
}

// Cuts connections without a leave message, as a network failure would; an empty identity means
// everyone. The sockets are collected first because abort() can emit disconnected at once, and the
// handler then erases from m_peers.
void FakeMediaServer::dropSockets(const QString &identity) {
    std::vector<QPointer<QWebSocket>> sockets;
    for (const auto &peer : m_peers)
        if (identity.isEmpty() || peer->claims.identity == identity)
            sockets.push_back(peer->socket);
    for (const auto &socket : sockets)
        if (socket)
            socket->abort();
}

// Reaches only the first peer with this identity. When asked to reconnect, the peer stays joined
// and its socket open; otherwise it is removed, and the return keeps the loop from going on over
// the changed list.
void FakeMediaServer::sendLeave(const QString &identity, int reason, bool reconnect) {
    for (auto &peer : m_peers)
        if (peer->claims.identity == identity) {
            SignalResponse leave;
            leave.mutable_leave()->set_reason(DisconnectReason(reason));
            leave.mutable_leave()->set_can_reconnect(reconnect);
            leave.mutable_leave()->set_action(reconnect ? LeaveRequest::RECONNECT
                                                        : LeaveRequest::DISCONNECT);
            send(peer.get(), leave);
            if (!reconnect)
                remove(peer.get(), true);
            return;
        }
}

} // namespace velmorix::test
