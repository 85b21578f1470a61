#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "core/json.h"
#include "core/net/paging_walk.h"
#include "features/attachments/domain/attachment.h"
#include "features/chats/domain/chat_pages.h"
#include "features/messages/data/messages_api_values.h"
#include "features/messages/data/timeline_context.h"
#include "features/messages/data/timeline_edits.h"
#include "features/messages/data/timeline_index.h"
#include "features/messages/data/timeline_ingest.h"
#include "features/messages/data/timeline_pins.h"
#include "features/messages/data/timeline_reactions.h"
#include "features/messages/data/timeline_read_state.h"
#include "features/messages/data/timeline_sends.h"
#include "features/messages/data/timeline_window.h"
#include "features/messages/domain/annotations.h"
#include "features/messages/domain/message.h"
#include "features/messages/domain/message_envelopes.h"
#include "features/messages/domain/reaction_catalogue.h"
#include "features/notifications/message_sounds.h"
#include "features/realtime/realtime_connection.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class MessageOutboxRuntime;
class MessagesApi;
class OutboxCache;
class TimelineCache;

// What the store runs on besides its inputs; tests and benchmarks shorten it.
struct TimelineStoreEnvironment {
    // Cache writes wait this long so that a burst of events costs one write
    // of the latest state.
    std::chrono::milliseconds cacheWriteDelay{250};
    Clock clock;
    // While the person follows the newest end, the store keeps at most this
    // many messages; older ones come back from the server on scroll-back.
    std::size_t windowLimit = 500;
    // The same limit while the person pages back: the newest messages leave
    // and come back from the server when scrolled down to, so memory follows
    // the window, not how far back the person read.
    bool boundedPagingBack = true;
    // Live frames that arrive closer together than this are told to the
    // listeners together, once per frame of the screen.
    std::chrono::milliseconds liveNotifyInterval{16};
    // The walk back through older history; a person scrolling back waits
    // little between pages.
    PagingLimits olderPaging{.maxPages = 1000,
                             .eagerPages = 8,
                             .backoffBase = std::chrono::milliseconds(100),
                             .backoffCeiling = std::chrono::milliseconds(500)};
    // The walk through the chat's sync pages after a gap.
    PagingLimits recoveryPaging{.maxPages = 200};
};

// The observable store of one open chat: its loaded messages and pins, paged
// from the messages interface, restored from the account's timeline cache,
// kept current from the realtime connection in strict sequence order and
// healed through the chat sync endpoint when a gap shows. Every message that
// reaches it (pages, events, answers to own sends) goes through one merge.
//
// Realtime frames are applied synchronously, in arrival order; listeners are
// told once per turn of the event loop (`changed`), and during a flood of
// live frames once per frame of the screen. While the person reads at the
// newest end the store keeps a bounded window of messages. After `dispose`
// the store notifies nobody and every late answer is dropped.
//
// The store only joins its parts, which each own their state: the window of
// loaded messages, the ingest of chat events, own sends, the read side,
// edits, pins and reactions. Of its own it keeps the change notices, the
// effect of each chat event and who is known to be a member.
class TimelineStore final : public QObject, private TimelineIngest::Host {
    Q_OBJECT
public:
    static constexpr int rememberedLimit = TimelineIngest::rememberedLimit;

    struct Inputs {
        MessagesApi *api = nullptr;
        std::shared_ptr<TimelineCache> cache;
        QString chatId;
        // The signed-in user's id; empty when unknown.
        std::function<QString()> currentUserId;
        std::shared_ptr<MessageOutboxRuntime> durableOutbox;
        // The display name of a user, for the local sender of own rows.
        std::function<std::optional<QString>(const QString &userId)> nameOf;
        // The chat list's catch-up after an own message was committed.
        std::function<void()> onChatActivity;
        // The chat list's read state after an accepted read report.
        std::function<void(const ReadState &)> onReadState;
        std::function<void()> onSessionInvalid;
        std::shared_ptr<OutboxCache> outboxCache;
        // None: the store keeps a catalogue of its own with the default list.
        ReactionCatalogue *reactionCatalogue = nullptr;
        RealtimeConnection *realtime = nullptr;
        std::function<std::optional<QString>()> sessionToken;
        MessageSounds *sounds = nullptr;
        // Without a durable outbox: true while older unsent messages of the
        // chat wait in a cache file that cannot be written now. A newer send
        // would overtake them, so it is refused and the person told.
        std::function<bool(const QString &chatId)> olderSendsWaiting;
    };

    explicit TimelineStore(Inputs inputs, TimelineStoreEnvironment environment = {},
                           QObject *parent = nullptr);
    ~TimelineStore() override;

    // Views.
    [[nodiscard]] const QString &chatId() const { return m_context.chatId(); }
    // In timeline order; equal positions keep the order they were added in.
    [[nodiscard]] const std::vector<Message> &messages() const { return m_window->messages(); }
    [[nodiscard]] std::int64_t lastVisibleSequence() const {
        return m_window->lastVisibleSequence();
    }
    [[nodiscard]] std::vector<PinnedMessage> pins() const { return m_pinned->sorted(); }
    [[nodiscard]] TimelinePhase phase() const { return m_window->phase(); }
    [[nodiscard]] const std::optional<QString> &error() const { return m_window->error(); }
    [[nodiscard]] bool hasOlder() const { return m_window->hasOlder(); }
    // The walk back through older history was cut short by a server whose
    // pages repeated or never ended: what shows is not the whole history.
    [[nodiscard]] bool olderHistoryCut() const { return m_window->olderHistoryCut(); }
    [[nodiscard]] bool loadingOlder() const { return m_window->loadingOlder(); }
    // Newer messages left memory while the person read far back.
    [[nodiscard]] bool hasNewer() const { return m_window->hasNewer(); }
    [[nodiscard]] bool loadingNewer() const { return m_window->loadingNewer(); }
    [[nodiscard]] const std::optional<Message> &replyTarget() const {
        return m_sends->replyTarget();
    }
    [[nodiscard]] std::int64_t receiptsRevision() const { return m_readState->receiptsRevision(); }
    // Moves with every change but the arrival of live messages (which only
    // add rows at the newest end and drop the oldest past the window): what
    // a row offers may have changed, not only which rows there are.
    [[nodiscard]] std::uint64_t stateRevision() const { return m_stateRevision; }
    [[nodiscard]] ReactionCatalogue *reactionCatalogue() const { return m_reactionCatalogue; }
    [[nodiscard]] bool isDisposed() const { return m_context.disposed(); }

    // Loading (TimelineWindow). Hydration restores the cached window, then
    // the own sends that wait.
    QCoro::Task<void> hydrate();
    QCoro::Task<void> load() { return m_window->load(); }
    QCoro::Task<void> loadOlder() { return m_window->loadOlder(); }
    QCoro::Task<void> loadNewer() { return m_window->loadNewer(); }
    // Far back, the newest messages come back in one page instead of page by page.
    QCoro::Task<void> returnToNewest() { return m_window->returnToNewest(); }
    QCoro::Task<bool> loadAround(QString messageId) {
        return m_window->loadAround(std::move(messageId));
    }
    QCoro::Task<void> loadPins() { return m_pinned->load(); }

    [[nodiscard]] std::optional<Message> messageById(const QString &id) const {
        return m_window->messageById(id);
    }
    [[nodiscard]] bool holds(const QString &id) const { return m_window->holds(id); }
    [[nodiscard]] bool isMine(const Message &message) const;
    [[nodiscard]] bool isGuestAuthor(const Message &message) const;
    [[nodiscard]] bool knowsAsGuest(const QString &userId) const;
    void rearmFirstShowings() { m_window->rearmFirstShowings(); }
    bool takeFreshArrival(const QString &messageId) {
        return m_window->takeFreshArrival(messageId);
    }
    // Whether the person reads at the newest end. Only then do the oldest
    // messages past the window leave memory: rows being read stay (paging
    // back lets the newest ones go instead).
    void setFollowsNewest(bool follows) { m_window->setFollowsNewest(follows); }
    [[nodiscard]] bool followsNewest() const { return m_window->followsNewest(); }

    void dispose();

    // Own sends (TimelineSends). Durable mode has an outbox runtime;
    // direct mode sends straight to the messages interface.
    [[nodiscard]] bool isDurable() const { return m_sends->isDurable(); }
    [[nodiscard]] QString newClientId() const { return m_sends->newClientId(); }
    void replyTo(const Message &message) { m_sends->replyTo(message); }
    void cancelReply() { m_sends->cancelReply(); }
    void restoreReplyTo(const QString &messageId) { m_sends->restoreReplyTo(messageId); }
    QCoro::Task<bool> send(QString text, QString clientId, std::vector<MentionSpan> mentions,
                           bool suppressLinkPreview) {
        return m_sends->send(std::move(text), std::move(clientId), std::move(mentions),
                             suppressLinkPreview);
    }
    QString beginAttachmentSend(Attachment attachment, std::optional<QString> caption,
                                std::vector<MentionSpan> mentions, std::optional<QString> albumId,
                                bool suppressLinkPreview, QString clientId) {
        return m_sends->beginAttachmentSend(std::move(attachment), std::move(caption),
                                            std::move(mentions), std::move(albumId),
                                            suppressLinkPreview, std::move(clientId));
    }
    QCoro::Task<bool> sendAttachment(Attachment attachment, std::optional<QString> caption,
                                     std::vector<MentionSpan> mentions,
                                     std::optional<QString> dependsOn,
                                     std::optional<QString> albumId,
                                     std::optional<QString> existingId, bool suppressLinkPreview,
                                     QString clientId) {
        return m_sends->sendAttachment(
            std::move(attachment), std::move(caption), std::move(mentions), std::move(dependsOn),
            std::move(albumId), std::move(existingId), suppressLinkPreview, std::move(clientId));
    }
    void failPendingAttachment(const QString &rowId) { m_sends->failPendingAttachment(rowId); }
    QCoro::Task<bool> sendGif(QString assetId, QString fallback, QString provider) {
        return m_sends->sendGif(std::move(assetId), std::move(fallback), std::move(provider));
    }
    QCoro::Task<bool> sendSnippet(CodeSnippet snippet) {
        return m_sends->sendSnippet(std::move(snippet));
    }
    // True once the forward is stored for the outbox, or in direct mode once
    // its row is shown and its delivery ran (a failed delivery shows as a
    // failed row).
    QCoro::Task<bool> forward(Message message, ForwardMode mode) {
        return m_sends->forward(std::move(message), mode);
    }
    QCoro::Task<std::optional<LinkPreviewMetadata>> previewLink(QString url);

    // Pending sends (TimelineSends).
    QCoro::Task<void> restoreOutbox() { return m_sends->restoreOutbox(); }
    [[nodiscard]] std::optional<QString> failureReason(const Message &message) const {
        return m_sends->failureReason(message);
    }
    [[nodiscard]] bool canRetry(const Message &message) const { return m_sends->canRetry(message); }
    QCoro::Task<bool> retry(Message message) { return m_sends->retry(std::move(message)); }
    QCoro::Task<void> flush() { return m_sends->flush(); }
    void discard(const Message &message) { m_sends->discard(message); }

    // Read marks and receipts (TimelineReadState).
    QCoro::Task<void> markReadUpTo(std::int64_t sequence) {
        return m_readState->markReadUpTo(sequence);
    }
    [[nodiscard]] MessageReceipt receiptOf(const Message &message) const {
        return m_readState->receiptOf(message);
    }
    // Without a session fails at once with "Сессия истекла".
    QCoro::Task<ReceiptSummary> receiptSummaryFor(QString messageId) {
        return m_readState->receiptSummaryFor(std::move(messageId));
    }

    // Edits and deletions (TimelineEdits).
    QCoro::Task<EditOutcome> editMessage(Message message, std::vector<MentionSpan> mentions,
                                         QString text) {
        return m_edits->editMessage(std::move(message), std::move(mentions), std::move(text));
    }
    [[nodiscard]] bool isEditing(const Message &message) const {
        return m_edits->isEditing(message);
    }
    // None when done or refused, else the failure text.
    QCoro::Task<std::optional<QString>> deleteMessage(Message message) {
        return m_edits->deleteMessage(std::move(message));
    }
    [[nodiscard]] bool isDeleting(const Message &message) const {
        return m_edits->isDeleting(message);
    }

    // Reactions (TimelineReactions) and pins (TimelinePins). Applied at once and
    // rolled back when the server refuses.
    [[nodiscard]] bool canReactTo(const Message &message) const {
        return TimelineReactions::canReactTo(message);
    }
    [[nodiscard]] QStringList reactionChoices() const;
    QCoro::Task<void> react(QString messageId, QString emoji) {
        return m_reactions->react(std::move(messageId), std::move(emoji));
    }
    // None when done or nothing to do, else the failure text.
    QCoro::Task<std::optional<QString>> pin(Message message);
    QCoro::Task<std::optional<QString>> unpin(Message message);
    QCoro::Task<std::optional<QString>> unpinById(QString messageId);
    [[nodiscard]] bool isPinned(const QString &messageId) const {
        return m_pinned->isPinned(messageId);
    }

Q_SIGNALS:
    void changed();
    // The signed-in user's standing in the chat may have changed.
    void standingChanged();

private:
    friend class TimelineStoreTestAccess;

    [[nodiscard]] QString currentUserId() const { return m_context.currentUserId(); }
    [[nodiscard]] std::optional<QString> sessionToken() const { return m_context.sessionToken(); }
    // The messages interface; raises MessagesApiException once it is gone.
    [[nodiscard]] MessagesApi &api() const { return m_context.api(); }
    void notify();
    // A live frame's change: told at most once per `liveNotifyInterval`.
    void notifyLive() override;
    void postNotification();
    void deliverNotification();
    void rememberOnDisk() override { m_window->rememberOnDisk(); }
    void cancelDiskWrite() override { m_window->cancelDiskWrite(); }

    // The effects of chat events.
    void applyEffect(const TimelineEvent &event, bool live) override;
    bool applyMembership(const TimelineEvent &event);
    bool applyPin(const TimelineEvent &event);
    bool applyReaction(const TimelineEvent &event);
    bool applyThread(const TimelineEvent &event);
    void applyMessageEvent(const TimelineEvent &event, Message message, bool live);
    QCoro::Task<void> reload() override { return m_window->load(); }
    void forgetConfirmed() override;
    void connectionRegained(bool becameReady) override;

    // What every part shares; first, so that it outlives them.
    TimelineContext m_context;
    QPointer<ReactionCatalogue> m_reactionCatalogue;
    QPointer<MessageSounds> m_sounds;
    TimelineStoreEnvironment m_env;

    // The parts.
    std::unique_ptr<TimelineIngest> m_ingest;
    std::unique_ptr<TimelineWindow> m_window;
    std::unique_ptr<TimelineSends> m_sends;
    std::unique_ptr<TimelineReadState> m_readState;
    std::unique_ptr<TimelineEdits> m_edits;
    std::unique_ptr<TimelinePins> m_pinned;
    std::unique_ptr<TimelineReactions> m_reactions;
    // Who is known to be a member rather than a guest.
    QSet<QString> m_knownMembers;

    ReactionCatalogue *m_ownCatalogue = nullptr;
    bool m_notifyPosted = false;
    std::uint64_t m_stateRevision = 0;
    QTimer m_liveNotifyTimer;
    std::chrono::steady_clock::time_point m_lastNotification;
};

} // namespace velmorix
