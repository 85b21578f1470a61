#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix::test {

// The chats and people endpoints with real behaviour, over the accounts of a
// FakeAuthBackend and per workspace ("X-Workspace-Id"): direct chats (one per
// pair), groups and channels with members and roles, each member's pin, mute,
// archive, unread and read state, group events as system previews, and the
// account log that the chat list catches up from. Installs its routes on a
// FakeBackend; tests may still override single routes there.
class FakeChatsBackend final {
public:
    struct Member {
        QString userId;
        QString role = QStringLiteral("member"); // "owner", "admin", "member"
        Instant joinedAt;
        bool pinned = false;
        bool muted = false;
        std::optional<Instant> muteUntil;
        bool archived = false;
        std::int64_t preferencesVersion = 0;
        std::int64_t unreadCount = 0;
        std::int64_t mentionCount = 0;
        std::int64_t lastReadSequence = 0;
        // A thread's notification mode for this member.
        QString notify = QStringLiteral("all");
    };

    struct Chat {
        QString id;
        QString workspaceId;
        QString type;  // "direct", "group", "channel"
        QString title; // groups and channels; a direct chat shows the other's name
        std::optional<QString> description;
        QString accessType = QStringLiteral("private");
        QList<Member> members;
        Instant createdAt;
        Instant lastActivityAt;
        std::int64_t lastSequence = 0;
        Json lastMessage; // null without one
        // Threads ("thread"): the parent chat and message, who started it,
        // and whether it is closed. Its members are its followers; every
        // member of the parent may read it.
        QString parentChatId;
        QString rootMessageId;
        QString createdBy;
        bool closed = false;
        std::int64_t replyCount = 0;
        std::optional<Instant> lastReplyAt;
        // A thread's latest repliers, newest first, at most three.
        QStringList lastAuthors;
        // Groups: the photo, as the path the app downloads it from.
        std::optional<QString> avatarUrl;

        [[nodiscard]] const Member *member(const QString &userId) const;
        [[nodiscard]] Member *member(const QString &userId);
    };

    FakeChatsBackend(FakeBackend &backend, FakeAuthBackend &auth, Clock clock = systemClock());

    // The direct chat of two workspace members, made when missing; answers
    // its id.
    QString ensureDirect(const QString &workspaceId, const QString &userA, const QString &userB);
    // A group ("group") or channel ("channel") owned by `ownerId`, with the
    // others as members.
    QString createGroup(const QString &workspaceId, const QString &ownerId, const QString &title,
                        const QStringList &memberIds, const QString &type = QStringLiteral("group"),
                        const QString &accessType = QStringLiteral("private"));
    // A message becomes the chat's newest: unread (and a mention when
    // `mention`) for everyone but the sender, who has read the chat by
    // writing. An empty sender is a system event, which counts as read.
    // `sequence` is the message's place among the chat's events when these
    // are counted elsewhere (see `eventSequence`).
    // `messageId` names the message when the messages fake made it, so
    // that the row's last message is that message.
    void postMessage(const QString &chatId, const QString &senderId, const QString &preview,
                     bool mention = false, std::optional<std::int64_t> sequence = std::nullopt,
                     const QString &messageId = QString());
    // The member read the chat up to `sequence`, leaving `unread` messages:
    // their row follows (the marker never goes down) and goes to them.
    void markRead(const QString &chatId, const QString &userId, std::int64_t sequence,
                  std::int64_t unread);
    // The chat's newest message, when it is the one posted as `sequence`,
    // now reads `preview`; the members get the row again.
    void replacePreview(const QString &chatId, std::int64_t sequence, const QString &preview);
    // A system notice of a group event: `data` is the notice's content data
    // ({"event", "actor", "subject"}), `preview` its English row preview,
    // which the client renders in its own words. Posted through
    // `onSystemNotice` into the conversation when set, else as the row only.
    void postNotice(const QString &chatId, const Json &data, const QString &preview);
    std::function<void(const QString &chatId, const Json &data, const QString &preview)>
        onSystemNotice;
    // The gazebo of a group chat, for its row ({} or null: none).
    std::function<Json(const QString &chatId)> gazeboOf;
    // A thread on `rootMessageId` of `parentChatId`, started and followed by
    // `createdBy`; closed when `closed`. Answers its id, or an empty text when
    // the parent is unknown.
    QString createThread(const QString &parentChatId, const QString &rootMessageId,
                         const QString &createdBy, const QString &title, bool closed = false);
    // Closes a thread as its author would (seeding); its followers hear of it.
    void closeThread(const QString &threadId);
    // Adds a member (a guest who accepted an invite); answers false when the
    // chat is unknown, true also when they already were one.
    bool addMember(const QString &chatId, const QString &userId);

    [[nodiscard]] const Chat *chat(const QString &id) const;
    [[nodiscard]] QList<Chat> chatsIn(const QString &workspaceId) const;
    [[nodiscard]] std::optional<QString>
    directChatOf(const QString &workspaceId, const QString &userA, const QString &userB) const;
    // The chat as `userId` sees it in the chat list.
    [[nodiscard]] Json rowFor(const Chat &chat, const QString &userId) const;
    // The chat's last message as `userId` sees it: their own carries its
    // receipt, "read" once another member read up to it, else "sent".
    [[nodiscard]] static Json lastMessageFor(const Chat &chat, const QString &userId);

    // The one way changes reach an account: appends an event of `type` to the
    // log of (user, workspace) with the next sequence. Later areas (messages,
    // drafts) append their own events through it.
    void appendToLog(const QString &userId, const QString &workspaceId, const QString &type,
                     Json data);
    // The account's events, oldest first (only those still kept).
    [[nodiscard]] QList<Json> accountLog(const QString &userId, const QString &workspaceId) const;
    [[nodiscard]] std::int64_t accountSequence(const QString &userId,
                                               const QString &workspaceId) const;
    // Forgets the account's events up to `sequence`: cursors before it need a
    // reset.
    void pruneLog(const QString &userId, const QString &workspaceId, std::int64_t sequence);
    // Events kept per account; older ones are pruned.
    int logLimit = 1000;
    // Called with every event appended, and with the notices that only go
    // live ("chat.access_revoked", without a sequence), so that a realtime
    // hub can forward them to the account's sockets in that workspace. The
    // event is the log's own: a listener copies what it keeps.
    std::function<void(const QString &userId, const QString &workspaceId, const Json &event)>
        onAccountEvent;

    // A user's presence changed: "chat.member_presence.changed" with `data`
    // to the members of every group and channel the user is in.
    void announcePresence(const QString &userId, const Json &data);

    // A member leaves the chat as if an admin removed them.
    void removeFromChat(const QString &chatId, const QString &userId);

    // A chat's latest event sequence, when another fake keeps the chats'
    // events (the messages fake sets it): rows then take their sequences
    // from those events, and a notice of this fake, which adds no event,
    // never claims one the chat's history does not have. Unset, this fake
    // counts the messages posted here.
    std::function<std::int64_t(const QString &chatId)> eventSequence;

    // A thread's summary as its root message carries it: {id, title,
    // replyCount, lastReplyAt, lastAuthors, archived}.
    [[nodiscard]] static Json threadSummaryOf(const Chat &thread);
    // Called whenever a thread's summary changes (created, renamed, closed,
    // reopened, replied to), so that the messages fake updates the root.
    std::function<void(const QString &parentChatId, const QString &rootMessageId,
                       const Json &summary)>
        onThreadSummary;
    // Whether a message exists in a chat and may start a thread; none takes
    // every root.
    std::function<bool(const QString &chatId, const QString &messageId)> mayStartThread;

    // Bots that groups may add, by id, with their names.
    QHash<QString, QString> bots;

    // Test hooks of the catch-up endpoint: the next answers ask for a reset,
    // or say there is more while handing back the cursor they were asked with.
    int resetNextSyncs = 0;
    int stallNextSyncs = 0;
    // How long every catch-up answer takes.
    std::chrono::milliseconds syncDelay{0};
    // Draft writes: how long each answer takes, and how many of the next
    // ones fail with HTTP 500 (changing nothing).
    std::chrono::milliseconds draftDelay{0};
    int failNextDrafts = 0;

    // Chats, logs, answered command ids and the id counter, as JSON.
    [[nodiscard]] Json snapshot() const;
    // Throws FormatException on a malformed snapshot, leaving the state as it was.
    void restore(const Json &snapshot);

    // The same state as rows, {"table", "key" (text), "value"}, of the
    // tables "chats" (by chat id), "logs" (an account log's counters, by
    // "<user id>|<workspace id>"), "log_events" (by "<user id>|<workspace
    // id>|<sequence>"), "commands", "drafts" and "meta". takeChangedRows
    // gives the rows that differ from those stored (a null value for a row
    // that went): with `everything` every row is looked at, otherwise only
    // the chats and logs changed by messages, reads and published rows since
    // the last take, which is what message traffic changes.
    [[nodiscard]] static const QStringList &rowTables();
    [[nodiscard]] QList<Json> takeChangedRows(bool everything);
    // The snapshot that stored rows make, for restore. Throws FormatException.
    [[nodiscard]] static Json snapshotOfRows(const QList<Json> &rows);
    // The rows the store holds, which later takes compare with.
    void setStoredRows(const QList<Json> &rows);

private:
    struct Log {
        std::int64_t nextSequence = 1;
        std::int64_t prunedThrough = 0; // events up to here are gone
        QList<Json> events;
    };
    struct Caller {
        FakeAuthBackend::Account account;
        QString workspaceId;
    };

    void installChatRoutes();
    void installCommandRoutes();
    // Drafts and threads (fake_chats_threads.cpp).
    void installDraftRoutes();
    void installThreadRoutes();
    FakeResponse draftCommand(const RecordedRequest &request, bool save);
    FakeResponse threadCommand(const RecordedRequest &request, const QString &action);
    FakeResponse startThreadCommand(const RecordedRequest &request);
    FakeResponse notifyCommand(const RecordedRequest &request);
    void threadSummaryChanged(const Chat &thread);
    // Group administration (fake_chats_groups.cpp).
    void installGroupRoutes();
    // A group event of `type` to the sockets of every member (and `extra`).
    void publishGroupEvent(const Chat &chat, const QString &type, const Json &data,
                           const QStringList &extra = {});
    // "thread.state.updated" with the thread as `userId` sees it.
    void publishThreadState(const Chat &thread, const QString &userId);
    [[nodiscard]] bool isParentMember(const Chat &thread, const QString &userId) const;

    // The signed-in member of the requested workspace, or the error answer.
    std::optional<Caller> callerOf(const RecordedRequest &request, FakeResponse &failure) const;
    // The chat named in the path when the caller is a member of it.
    Chat *visibleChat(const RecordedRequest &request, const Caller &caller);
    [[nodiscard]] QList<FakeAuthBackend::Account> membersOf(const QString &workspaceId) const;
    [[nodiscard]] const FakeAuthBackend::Account *accountById(const QString &userId) const;
    // A person from another workspace who joined through a guest invite.
    [[nodiscard]] bool isGuest(const Chat &chat, const QString &userId) const;
    [[nodiscard]] QString nameOf(const QString &userId) const;
    [[nodiscard]] Json detailsFor(const Chat &chat, const QString &userId) const;

    // The changed chat's row to each given member (all members when empty).
    void publishRow(const Chat &chat, const QStringList &userIds = {});
    void publishRemoval(const QString &chatId, const QString &workspaceId, const QString &userId,
                        bool refreshArchive = false);
    // "chat.access_revoked" with `reason`, live only.
    void announceRevocation(const QString &chatId, const QString &workspaceId,
                            const QString &userId, const QString &reason);
    Chat &newChat(const QString &workspaceId, const QString &type);
    [[nodiscard]] qsizetype indexOf(const QString &id) const;
    QList<Chat>::iterator findChat(const QString &id);
    [[nodiscard]] static Json chatJson(const Chat &chat);
    void removeChat(const QString &chatId);
    QString nextId(const char *prefix);
    FakeResponse remember(const QString &userId, const QString &commandId, FakeResponse answer);
    std::optional<FakeResponse> answered(const QString &userId, const QString &commandId) const;
    FakeResponse preferenceCommand(const RecordedRequest &request, bool pin);

    FakeBackend &m_backend;
    FakeAuthBackend &m_auth;
    Clock m_clock;
    QList<Chat> m_chats;
    QHash<QString, Log> m_logs;              // by "<user id>|<workspace id>"
    QHash<QString, FakeResponse> m_commands; // by "<user id>|<command id>"
    // Each user's server draft per chat, by "<user id>|<chat id>": its
    // revision and the draft object (null once cleared).
    struct Draft {
        std::int64_t revision = 0;
        Json draft;
    };
    QHash<QString, Draft> m_drafts;
    std::int64_t m_counter = 0;
    // Chat id → position in m_chats; rebuilt when stale.
    mutable QHash<QString, qsizetype> m_index;
    // What changed since the last take of rows, and what the store holds.
    QSet<QString> m_dirtyChats;
    QSet<QString> m_dirtyLogs;
    QHash<QString, QByteArray> m_storedRows; // "<table>|<key>" → value, but log events
    struct StoredLog {
        std::int64_t nextSequence = 1;
        std::int64_t prunedThrough = 0;
    };
    QHash<QString, StoredLog> m_storedLogs;
};

} // namespace velmorix::test
