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
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix::test {

class FakeSocketHub;
class FakeChatsBackend;
class FakeMessagesBackend;

// Who belongs to which chat. The chats fake answers it for the dev backend
// (ChatsMembership); tests may fill a StaticMembership directly.
class ChatMembership {
public:
    virtual ~ChatMembership() = default;
    [[nodiscard]] virtual bool isMember(const QString &chatId, const QString &userId) const = 0;
    [[nodiscard]] virtual QStringList membersOf(const QString &chatId) const = 0;
    [[nodiscard]] virtual bool isDirect(const QString &chatId) const = 0;
    // A new message `messageId`, the chat's event `sequence`, became the
    // chat's newest (for the chat list, whose row names it by that id).
    virtual void messagePosted(const QString &chatId, const QString &messageId,
                               const QString &senderId, const QString &preview, bool mention,
                               std::int64_t sequence) {
        Q_UNUSED(chatId)
        Q_UNUSED(messageId)
        Q_UNUSED(senderId)
        Q_UNUSED(preview)
        Q_UNUSED(mention)
        Q_UNUSED(sequence)
    }
    // `userId` read the chat up to `sequence`; `unread` messages of others
    // lie beyond it (for the member's row).
    virtual void chatRead(const QString &chatId, const QString &userId, std::int64_t sequence,
                          std::int64_t unread) {
        Q_UNUSED(chatId)
        Q_UNUSED(userId)
        Q_UNUSED(sequence)
        Q_UNUSED(unread)
    }
    // The message posted as the chat's event `sequence` now reads `preview`
    // (edited, or deleted: "Message deleted").
    virtual void messageChanged(const QString &chatId, std::int64_t sequence,
                                const QString &preview) {
        Q_UNUSED(chatId)
        Q_UNUSED(sequence)
        Q_UNUSED(preview)
    }
    // The messages fake counts the chats' events: `latest` answers a chat's
    // latest event sequence (empty when that fake goes).
    virtual void countEventsWith(std::function<std::int64_t(const QString &chatId)> latest) {
        Q_UNUSED(latest)
    }
    // The messages fake that the membership may tell of thread summaries;
    // null when it goes.
    virtual void attach(FakeMessagesBackend *messages) { Q_UNUSED(messages) }
};

class StaticMembership final : public ChatMembership {
public:
    void setChat(const QString &chatId, QStringList members, bool direct = false);
    [[nodiscard]] bool isMember(const QString &chatId, const QString &userId) const override;
    [[nodiscard]] QStringList membersOf(const QString &chatId) const override;
    [[nodiscard]] bool isDirect(const QString &chatId) const override;

private:
    QHash<QString, QStringList> m_members;
    QSet<QString> m_direct;
};

class ChatsMembership final : public ChatMembership {
public:
    explicit ChatsMembership(FakeChatsBackend &chats)
        : m_chats(chats) {}
    [[nodiscard]] bool isMember(const QString &chatId, const QString &userId) const override;
    [[nodiscard]] QStringList membersOf(const QString &chatId) const override;
    [[nodiscard]] bool isDirect(const QString &chatId) const override;
    void messagePosted(const QString &chatId, const QString &messageId, const QString &senderId,
                       const QString &preview, bool mention, std::int64_t sequence) override;
    void countEventsWith(std::function<std::int64_t(const QString &chatId)> latest) override;
    void chatRead(const QString &chatId, const QString &userId, std::int64_t sequence,
                  std::int64_t unread) override;
    void messageChanged(const QString &chatId, std::int64_t sequence,
                        const QString &preview) override;
    // A thread's summary reaches its root message; only messages of the
    // conversation may start threads.
    void attach(FakeMessagesBackend *messages) override;

private:
    FakeChatsBackend &m_chats;
    FakeMessagesBackend *m_messages = nullptr;
};

// The message endpoints with real behaviour: per-chat event logs with
// contiguous sequences, history and sync pages, idempotent sends per sender,
// replies, forwards, edits, deletions to tombstones, pins, one reaction per
// user, delivered and read markers that never go down, receipts, search and
// link previews of the pages it serves itself ("/pages/<name>"). Every change
// publishes its chat event to the subscribed sockets of members.
class FakeMessagesBackend final {
public:
    static constexpr int maxPins = 50;
    // Chats with more recipients get receipt counts without the people.
    static constexpr int receiptDetailsLimit = 50;
    static constexpr qsizetype maxSnippetBytes = 65536;

    FakeMessagesBackend(FakeBackend &backend, FakeAuthBackend &auth, ChatMembership &membership,
                        FakeSocketHub *hub = nullptr, Clock clock = systemClock());
    ~FakeMessagesBackend();
    FakeMessagesBackend(const FakeMessagesBackend &) = delete;
    FakeMessagesBackend &operator=(const FakeMessagesBackend &) = delete;

    // The picture of a GIF asset that a send names: its address and size,
    // or none for an asset the provider does not know.
    struct GifMedia {
        QUrl url;
        int width = 0;
        int height = 0;
    };
    using GifLookup = std::function<std::optional<GifMedia>(const QString &assetId)>;
    // Without a lookup a sent GIF names "/v1/gifs/<asset>.gif", which nothing
    // here serves.
    void setGifLookup(GifLookup lookup) { m_gifLookup = std::move(lookup); }

    // A page served at "/pages/<name>" that link previews may describe.
    void addPage(const QString &name, const QString &title, const QString &description);
    // The page's picture (PNG), served at "/pages/<name>/image.png" and named
    // in its previews.
    void setPageImage(const QString &name, QByteArray png);
    [[nodiscard]] QUrl pageUrl(const QString &name) const;

    // Sends a text as `senderId` (seeding and tests); answers the message.
    Json post(const QString &chatId, const QString &senderId, const QString &text,
              std::optional<QString> replyTo = std::nullopt,
              std::optional<Json> annotations = std::nullopt);
    // Sends an attachment as `senderId` (seeding): `type` "image", "video"
    // or "file", `file` the uploads fake's attachment object.
    Json postAttachment(const QString &chatId, const QString &senderId, const QString &type,
                        const Json &file);
    // Sends any content object ({type, version, data, fallback}) as
    // `senderId` (seeding GIFs, snippets, albums and notices). `replyTo`, a
    // reply object stored as given, may quote a message that is gone; it is
    // set after the creation event went out, so it is for seeding only.
    Json postContent(const QString &chatId, const QString &senderId, Json content,
                     std::optional<Json> replyTo = std::nullopt);
    // Sends a content object under a given message id (the gazebo fake's
    // invitations name their message).
    Json postWithId(const QString &chatId, const QString &senderId, const QString &messageId,
                    Json content);
    // The chat row's preview of a content: the fallback, but for pictures,
    // videos and files, which read "Фото", "Видео" or the file name, then
    // " · " and the caption.
    [[nodiscard]] static QString rowPreviewOf(const Json &content);
    void react(const QString &chatId, const QString &messageId, const QString &userId,
               const QString &emoji);
    void pinMessage(const QString &chatId, const QString &messageId, const QString &userId);
    // Sets the summary of the thread started from a message and publishes
    // the updated message.
    void setThreadSummary(const QString &chatId, const QString &messageId, const Json &summary);
    // A stored message that is neither deleted nor a system notice.
    [[nodiscard]] bool isLiveMessage(const QString &chatId, const QString &messageId) const;
    // Raises a member's delivered marker, and with `read` the read one, as
    // their reports would; markers never go down.
    void markSeen(const QString &chatId, const QString &userId, std::int64_t sequence, bool read);
    // Drops a message from the chat's history, as a retention purge would:
    // replies keep quoting it, and a window around it is "message_not_found".
    void forget(const QString &chatId, const QString &messageId);

    [[nodiscard]] std::int64_t chatSequence(const QString &chatId) const;
    [[nodiscard]] QList<Json> events(const QString &chatId) const;
    // The next event of the chat is not sent to the socket at `position`
    // among the hub's clients.
    void withholdNextEvent(const QString &chatId, int position);
    // The next sync of the chat answers resetRequired.
    void requireReset(const QString &chatId) { m_resetRequired.insert(chatId); }
    // Sends refused with this answer until cleared: an error fails them,
    // FakeResponse::neverAnswer() stalls them, dropConnection() drops them,
    // each before anything is stored.
    std::optional<FakeResponse> failSends;
    // Sends stored and published, then answered with this instead of the
    // message (dropConnection(): the answer is lost on the way back).
    std::optional<FakeResponse> answerAppliedSends;
    // The uploads fake's attachment of the sender (by e-mail) for an id; when
    // set, attachment sends carry the uploaded file's description and an
    // unknown id is refused.
    std::function<std::optional<Json>(const QString &account, const QString &attachmentId)>
        attachments;

    // Messages, events, markers, pins, reactions and idempotency keys, as JSON.
    [[nodiscard]] Json snapshot() const;
    // Throws FormatException on a malformed snapshot, leaving the state as it was.
    void restore(const Json &snapshot);
    // Called after every change (the dev backend saves then).
    std::function<void()> onChanged;

    // The same state as rows of the tables "messages", "events", "pins",
    // "reactions", "markers", "keys" and "meta": {"table", "key" (text),
    // "value"}. takeChangedRows gives the rows that changed since the last
    // take (or restoreRows), a null value for a row that went, so that a
    // store writes a send's rows and not the whole history.
    [[nodiscard]] QList<Json> takeChangedRows();
    // Rebuilds the state from every stored row. Throws FormatException,
    // leaving the state as it was.
    void restoreRows(const QList<Json> &rows);
    // The next take gives every row, as for an empty store.
    void forgetStoredRows() {
        m_storedRows.clear();
        m_everythingChanged = true;
    }

private:
    struct Chat {
        std::int64_t sequence = 0;
        QList<Json> messages; // server objects without reactions, by sequence
        QList<Json> events;
        QList<Json> pins; // {"messageId","chatId","sequence","preview","pinnedAt","pinnedBy"}
        QHash<QString, QList<QPair<QString, QString>>> reactions; // message → (user, emoji)
        QHash<QString, std::int64_t> delivered;                   // user → sequence
        QHash<QString, std::int64_t> read;
    };
    struct Caller {
        QString userId;
        QString name;
        QString email;
    };

    void installRoutes();
    void installCommandRoutes();
    void installQueryRoutes();
    // A chat's attachments catalogue (fake_messages_catalogue.cpp).
    void installCatalogueRoute();

    std::optional<Caller> callerOf(const RecordedRequest &request, FakeResponse &failure) const;
    // The chat of the path when the caller is a member, else the failure.
    Chat *memberChat(const RecordedRequest &request, const Caller &caller, FakeResponse &failure);
    Json *findMessage(Chat &chat, const QString &messageId);
    [[nodiscard]] Json render(const QString &chatId, const Json &message,
                              const QString &viewerId) const;
    [[nodiscard]] Json reactionsFor(const Chat &chat, const QString &messageId,
                                    const std::optional<QString> &viewerId) const;
    // Appends the chat's next event and publishes it.
    std::int64_t publish(const QString &chatId, const QString &type, const Json &data);
    FakeResponse createMessage(const RecordedRequest &request, bool forward);
    Json newMessage(const QString &chatId, const Caller &sender, const QString &id,
                    std::optional<QString> clientId, Json content, std::optional<QString> replyTo,
                    std::optional<Json> forward);
    Json withLinkPreview(const Json &content) const;
    [[nodiscard]] QString nameOf(const QString &userId) const;
    QString nextId(const char *prefix);
    void changed();
    // Every row of the state, by "<table>|<key>".
    [[nodiscard]] QHash<QString, Json> rows() const;
    // A change of the chat that `data` (a published event's) names.
    void touch(const QString &chatId, const Json &data);
    // The rows of the touched chats, messages and keys that differ from
    // the stored ones.
    QList<Json> takeTouchedRows();

    FakeBackend &m_backend;
    FakeAuthBackend &m_auth;
    ChatMembership &m_membership;
    FakeSocketHub *m_hub;
    Clock m_clock;
    QHash<QString, Chat> m_chats;
    QHash<QString, QString> m_sends;         // "<user>|<message or client id>" → message id
    QHash<QString, Json> m_edits;            // "<user>|<edit id>" → answered message
    QHash<QString, std::int64_t> m_withheld; // "<chat>|<position>" → pending
    QSet<QString> m_resetRequired;
    GifLookup m_gifLookup;
    QHash<QString, QPair<QString, QString>> m_pages; // name → (title, description)
    QHash<QString, QByteArray> m_pageImages;         // name → PNG
    [[nodiscard]] Json pageImageJson(const QString &name) const;
    QHash<QString, QByteArray> m_storedRows; // "<table>|<key>" → value as taken
    // Until the first take (or restoreRows) every row counts as changed.
    bool m_everythingChanged = true;
    QSet<QString> m_dirtyChats;
    QHash<QString, QSet<QString>> m_dirtyMessages; // chat → message ids
    QSet<QString> m_dirtyKeys;                     // "send|<key>", "edit|<key>"
    QHash<QString, std::int64_t> m_savedEvents;    // chat → last event sequence taken
    std::int64_t m_counter = 0;
};

} // namespace velmorix::test
