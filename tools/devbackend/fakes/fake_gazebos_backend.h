#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_socket_hub.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix::test {

class FakeChatsBackend;

// Where tickets send the client and how they are signed; the media server
// stand-in that checks them comes with the media room.
struct FakeGazebosSettings {
    QString mediaUrl = QStringLiteral("ws://127.0.0.1:8788");
    QString mediaApiKey = QStringLiteral("devkey");
    QByteArray mediaSecret = "devsecret-devsecret-devsecret-00";
    std::chrono::seconds ticketLifetime{600};
    // How long a new recording's transcript and summary stay pending after
    // they are first asked for.
    std::chrono::seconds processingTime{60};
    // A signed playback address of a session's audio and when it expires;
    // none: the playback endpoint answers that the recording is unavailable.
    std::function<std::pair<QString, Instant>(const QString &sessionId)> playbackAddress;
};

// The gazebo endpoints with real behaviour, per workspace ("X-Workspace-Id")
// over the accounts of a FakeAuthBackend: gazebos and their commands (command
// ids answer the first result again; another body is a conflict), one event
// log per account that the sync feed pages through, presence with one
// revision counter per workspace, media tickets, recording sessions while
// anyone sits in a recorded gazebo. Live changes go out through the socket
// hub. Group gazebos need the chats fake and are seen by the group's members.
class FakeGazebosBackend final {
public:
    using Settings = FakeGazebosSettings;

    FakeGazebosBackend(FakeBackend &backend, FakeAuthBackend &auth, FakeSocketHub &hub,
                       Clock clock = systemClock(), Settings settings = {});

    void setChats(FakeChatsBackend *chats) { m_chats = chats; }
    // Posts the "gazebo_invitation" message into the pair's direct chat; the
    // messages fake installs it. Without one no message is written.
    void setInvitationPoster(std::function<void(const Json &message)> poster) {
        m_invitationPoster = std::move(poster);
    }

    // A workspace gazebo made directly (demo data, tests); answers its id.
    QString addGazebo(const QString &workspaceId, const QString &title, int position = 0,
                      bool recordingEnabled = false);
    // A group chat's gazebo made directly (demo data, tests); answers its id.
    QString addGroupGazebo(const QString &workspaceId, const QString &chatId, const QString &title,
                           bool recordingEnabled = false);
    // Sets the status ("active", "disabled") directly.
    void setStatus(const QString &gazeboId, const QString &status);
    // `count` ended sessions of the gazebo, an hour apart before `newest`,
    // already processed unless `pendingNewest` leaves the newest to process.
    void addRecordedSessions(const QString &gazeboId, int count, Instant newest,
                             bool pendingNewest = false);
    [[nodiscard]] int sessionCount(const QString &gazeboId) const;
    // The sound of every recorded session: a WAV whose tones follow the
    // speech of the transcripts and run on silent after it.
    [[nodiscard]] static QByteArray sessionAudio();
    [[nodiscard]] std::optional<Json> gazebo(const QString &id) const;
    [[nodiscard]] QStringList gazeboIds() const;
    // The gazebo of a group chat, as a chat row carries it; none without one.
    [[nodiscard]] std::optional<Json> gazeboOfChat(const QString &chatId) const;
    // Presence follows the media server from now on: a ticket no longer
    // seats its holder, `followMediaRoom` says who is in a room.
    void setPresenceFromMedia(bool on) { m_presenceFromMedia = on; }
    // Who is connected to the gazebo's media room (user id, display name);
    // joins and leaves go out as presence events.
    void followMediaRoom(const QString &gazeboId,
                         const QList<std::pair<QString, QString>> &present);
    // Who sits in the gazebo, as participant objects.
    [[nodiscard]] QList<Json> participants(const QString &gazeboId) const;
    [[nodiscard]] std::int64_t lastSequence(const QString &userId,
                                            const QString &workspaceId) const;

    // Test hooks.
    // The account's events up to `sequence` are pruned: an older cursor must reset.
    void pruneLog(const QString &userId, const QString &workspaceId, std::int64_t sequence);
    // The next sync requests get these answers instead, in order.
    void answerNextSyncWith(std::vector<FakeResponse> responses);
    // While held, live list events for the user are kept back.
    void holdLiveEvents(const QString &userId, bool hold);
    // Sends the held events: reversed and/or twice when asked.
    void releaseHeld(const QString &userId, bool reversed = false, bool repeat = false);

    // Gazebos, command ids, event logs, counters and recording sessions, as
    // JSON; presence is left out (a restart empties the rooms).
    [[nodiscard]] Json snapshot() const;
    // Throws FormatException on a malformed snapshot, leaving the state.
    void restore(const Json &snapshot);

private:
    struct Participant {
        QString userId;
        QString name;
        QString sid;
        Instant joinedAt;
    };
    struct RecordingSession {
        QString id;
        QString gazeboId;
        Instant startedAt;
        std::optional<Instant> endedAt;
        // Transcript and summary are ready; else they are once
        // `processingTime` has passed since each was first asked for.
        bool processed = false;
        std::optional<Instant> transcriptAskedAt;
        std::optional<Instant> summaryAskedAt;
    };
    struct Log {
        std::int64_t nextSequence = 1;
        std::int64_t prunedThrough = 0;
        QList<Json> events;
    };
    struct Invitation {
        QString id;
        QString workspaceId;
        QString gazeboId;
        QString chatId;
        QString messageId;
        QString inviterId;
        QString recipientId;
        QString state;
        Instant expiresAt;
    };
    struct Caller {
        FakeAuthBackend::Account account;
        QString workspaceId;
    };
    struct Stored {
        QString workspaceId;
        Json wire;
    };

    void installRoutes();
    void installRecordingRoutes();
    [[nodiscard]] RecordingSession *sessionOf(const RecordedRequest &request, const Caller &caller);
    [[nodiscard]] Json transcriptOf(const RecordingSession &session) const;
    [[nodiscard]] Json summaryOf(const RecordingSession &session) const;
    void announceSummary(const QString &gazeboId, const QString &sessionId);
    // Seats a person in the gazebo: the same person leaves another room first.
    void seat(Stored &gazebo, const QString &userId, const QString &name, bool leaveOthers);
    void installInvitationRoutes();
    [[nodiscard]] Json invitationJson(const Invitation &invitation) const;
    std::optional<Caller> callerOf(const RecordedRequest &request, FakeResponse &failure) const;
    // The gazebo of the path when the caller may see it.
    Stored *visible(const RecordedRequest &request, const Caller &caller);
    Stored *find(const QString &id);
    [[nodiscard]] bool canSee(const QString &userId, const Stored &gazebo) const;
    // The users who see the gazebo.
    [[nodiscard]] QStringList audienceOf(const Stored &gazebo) const;

    // Command ids: the first answer of an id and body repeats.
    FakeResponse once(const Caller &caller, const RecordedRequest &request,
                      const std::function<FakeResponse()> &run);
    // Applies the body's fields to `wire`; an error answer when one is bad.
    [[nodiscard]] std::optional<FakeResponse> applyFields(const Json &body, Json &wire) const;
    FakeResponse syncAnswer(const Caller &caller, const RecordedRequest &request);
    FakeResponse ticketFor(const Caller &caller, Stored &gazebo);
    void leave(const QString &workspaceId, const QString &gazeboId, const QString &userId);

    // A list event to every account that sees (or saw) the gazebo.
    void publishUpsert(const Stored &gazebo);
    void publishRemoved(const QString &workspaceId, const QString &gazeboId,
                        const QStringList &userIds);
    void appendEvent(const QString &userId, const QString &workspaceId, Json event);
    void publishPresence(const QString &workspaceId, const QString &type, const QString &gazeboId,
                         const Participant &participant);
    [[nodiscard]] Json participantJson(const Participant &participant) const;
    // Starts a session when someone sits in a recorded gazebo, ends it when
    // the room empties; publishes the new state.
    void updateRecording(Stored &gazebo);

    FakeBackend &m_backend;
    FakeAuthBackend &m_auth;
    FakeSocketHub &m_hub;
    FakeChatsBackend *m_chats = nullptr;
    Clock m_clock;
    Settings m_settings;

    QList<Stored> m_gazebos;
    QHash<QString, std::pair<QByteArray, FakeResponse>> m_commands;
    QHash<QString, Log> m_logs; // "workspace:user"
    QHash<QString, QList<Participant>> m_rooms;
    QHash<QString, std::int64_t> m_presenceRevisions;  // per workspace
    QHash<QString, std::int64_t> m_recordingRevisions; // per gazebo
    QList<RecordingSession> m_sessions;
    QList<Invitation> m_invitations;
    std::function<void(const Json &)> m_invitationPoster;
    std::vector<FakeResponse> m_syncOverrides;
    QHash<QString, QList<Json>> m_held;
    QSet<QString> m_holding;
    bool m_presenceFromMedia = false;
    // Context of the summary announcements, gone with this fake.
    std::unique_ptr<QObject> m_timers = std::make_unique<QObject>();
};

} // namespace velmorix::test
