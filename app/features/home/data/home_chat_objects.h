#pragma once

#include "features/bots/data/bots_api.h"
#include "features/chats/data/chat_attachment_store.h"
#include "features/chats/data/draft_sync.h"
#include "features/chats/data/group_store.h"
#include "features/chats/data/group_threads_store.h"
#include "features/chats/domain/chat_list_item.h"
#include "features/messages/data/draft_text.h"
#include "features/messages/data/forward_store.h"
#include "features/messages/data/message_search_store.h"
#include "features/attachments/domain/avatar_uploader.h"
#include "features/workspace/data/workspace_invites_store.h"

#include <QCoroTask>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmorix {

// One per-chat store the home screen owns (a timeline store, an upload store,
// a mention draft): disposed once by its owner, then deleted.
class HomeChatStore {
public:
    virtual ~HomeChatStore() = default;
    // What the conversation pane is handed.
    [[nodiscard]] virtual QObject *object() const = 0;
    virtual void dispose() = 0;
};

// Makes the per-chat stores over the signed-in account's services. The
// composition root provides it; tests hand in fakes.
class HomeChatStoreFactory : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A new timeline store for the chat, already hydrating and loading; none
    // while the services it needs are missing.
    [[nodiscard]] virtual std::unique_ptr<HomeChatStore> makeTimeline(const QString &chatId) = 0;
    // None without an uploads interface.
    [[nodiscard]] virtual std::unique_ptr<HomeChatStore> makeUploads(const QString &chatId) = 0;
    // The mention draft over the chat's composer text.
    [[nodiscard]] virtual std::unique_ptr<HomeChatStore> makeMentionDraft(const QString &chatId,
                                                                          DraftText *text) = 0;
    // A forward store for a message of `sourceChatId`; none without the
    // messages interface.
    [[nodiscard]] virtual std::unique_ptr<ForwardStore>
    makeForward(Message message, QString sourceChatId, ForwardStore::OpenTimeline openTimeline);
    // Forwards a message dragged out of a conversation to `row` in one
    // direct request: the toast to show, or none when the message is no
    // longer in its open source chat or the messages interface is missing.
    virtual QCoro::Task<std::optional<QString>>
    forwardDropped(ChatListItem row, DraggedMessage dragged,
                   ForwardStore::OpenTimeline openTimeline);
    // The workspace's message search; none without the messages interface.
    [[nodiscard]] virtual std::unique_ptr<MessageSearchStore> makeMessageSearch();
    // One page of a chat's history around a message, one message long;
    // empty without the messages interface.
    virtual QCoro::Task<std::vector<Message>> historyAround(QString chatId, QString messageId,
                                                            QString token);
    // A chat's media and files catalogue calling `onLost` when access ends;
    // none without the chats interface.
    [[nodiscard]] virtual std::unique_ptr<ChatAttachmentStore>
    makeAttachments(QString chatId, std::function<void()> onLost);
    // A group's store calling `onAccessLost` when the user lost the group.
    [[nodiscard]] virtual std::unique_ptr<GroupStore> makeGroup(QString chatId,
                                                                std::function<void()> onAccessLost);
    [[nodiscard]] virtual std::unique_ptr<GroupThreadsStore> makeThreads(QString chatId);
    // A bots interface over an HTTP client of its own.
    [[nodiscard]] virtual std::unique_ptr<BotsApi> makeBots(BotsApi::WorkspaceIdGetter workspaceId);
    // An uploader for a group's picture; none without uploads.
    [[nodiscard]] virtual std::unique_ptr<AvatarUploaderHandle> makeChatAvatarUploader();
    // The store of a private group's guest invitations, over the account's
    // invite-link cache; none without the chats interface.
    [[nodiscard]] virtual std::unique_ptr<WorkspaceInvitesStore> makeGuestInvites(QString chatId);
    virtual void subscribeToChat(const QString &chatId) = 0;
    virtual void unsubscribeFromChat(const QString &chatId) = 0;

Q_SIGNALS:
    // The timeline-cache services were attached, released or switched: every
    // store made earlier uses the old ones.
    void servicesChanged();
};

// One chat's draft synchroniser with the reply target it reads. Every pane
// on the chat shares it (the conversation page and the page behind an
// information page work on the same composer): one synchroniser restores,
// saves and clears the draft, so two panes never refill the composer from a
// stale server draft nor save over each other's text. Disposing it saves
// unsaved edits once.
class HomeDraftSync final {
public:
    HomeDraftSync(DraftComposerText *composer, QObject *timeline,
                  std::unique_ptr<DraftReplyTarget> reply, std::unique_ptr<DraftSync> sync);
    ~HomeDraftSync();
    HomeDraftSync(const HomeDraftSync &) = delete;
    HomeDraftSync &operator=(const HomeDraftSync &) = delete;

    // None once disposed.
    [[nodiscard]] DraftSync *sync() const { return m_sync.get(); }
    // Whether it works on these objects (a chat's drafts or timeline made
    // again need a synchroniser of their own).
    [[nodiscard]] bool over(const DraftComposerText *composer, const QObject *timeline) const;
    void dispose();

private:
    QPointer<DraftComposerText> m_composer;
    QPointer<QObject> m_timeline;
    std::unique_ptr<DraftReplyTarget> m_reply;
    std::unique_ptr<DraftSync> m_sync;
};

// The home screen's per-chat objects: one timeline store, upload store,
// draft text and mention draft per chat, made on first use and kept while
// the screen lives. Whatever a pane may still draw is disposed and deleted
// on a later turn of the event loop, after the frame.
class HomeChatObjects final {
public:
    explicit HomeChatObjects(QObject *context);
    ~HomeChatObjects();
    HomeChatObjects(const HomeChatObjects &) = delete;
    HomeChatObjects &operator=(const HomeChatObjects &) = delete;

    void setFactory(HomeChatStoreFactory *factory) { m_factory = factory; }
    [[nodiscard]] HomeChatStoreFactory *factory() const { return m_factory; }

    // The chat's timeline store, made (and the chat subscribed) on first use;
    // null without a factory or while it cannot make one.
    QObject *timelineFor(const QString &chatId);
    // The cached timeline store only.
    [[nodiscard]] QObject *openTimeline(const QString &chatId) const;
    QObject *uploadsFor(const QString &chatId);
    DraftText *draftFor(const QString &chatId);
    QObject *mentionDraftFor(const QString &chatId);
    // A hold on the chat's draft synchroniser over `composer` and `timeline`:
    // the one already held by another pane, else `make`'s. When the last hold
    // goes it is disposed on a later turn, so a pane made in the same turn
    // for the same chat takes it over.
    using DraftSyncMaker = std::function<std::unique_ptr<HomeDraftSync>()>;
    std::shared_ptr<HomeDraftSync> draftSyncFor(const QString &chatId, DraftComposerText *composer,
                                                QObject *timeline, const DraftSyncMaker &make);

    // The chat ended for the user: unsubscribed, its stores go after the
    // frame; its drafts stay.
    void closeChat(const QString &chatId);
    // Access to the chat was revoked: its drafts go after the frame.
    void forgetChat(const QString &chatId);
    // The services behind the stores changed: every timeline and upload store
    // goes after the frame and its chat is unsubscribed; with `drafts` the
    // drafts and mention drafts go too. All are made again on next use.
    void releaseStores(bool drafts);
    // The screen closes: draft synchronisers (saving what is unsaved),
    // mention drafts, drafts, timeline stores, then upload stores are
    // disposed at once, in that order.
    void disposeAll();

    [[nodiscard]] int timelineCount() const { return int(m_timelines.size()); }
    [[nodiscard]] int draftCount() const { return int(m_drafts.size()); }
    [[nodiscard]] QStringList timelineChats() const { return m_timelines.keys(); }
    [[nodiscard]] int draftSyncCount() const { return int(m_draftSyncs.size()); }

    // Owns one store and disposes it exactly once.
    struct Held {
        std::unique_ptr<HomeChatStore> store;
        bool disposed = false;
        void dispose();
    };

private:
    void retire(std::shared_ptr<Held> held);
    void retire(std::shared_ptr<DraftText> draft);
    void scheduleFlush();
    void flush();

    QPointer<QObject> m_context;
    QPointer<HomeChatStoreFactory> m_factory;
    QHash<QString, std::shared_ptr<Held>> m_timelines;
    QHash<QString, std::shared_ptr<Held>> m_uploads;
    QHash<QString, std::shared_ptr<Held>> m_mentionDrafts;
    QHash<QString, std::shared_ptr<DraftText>> m_drafts;
    // Each entry is also held by its panes; once only this map holds it, the
    // next flush disposes it.
    QHash<QString, std::shared_ptr<HomeDraftSync>> m_draftSyncs;
    std::vector<std::shared_ptr<Held>> m_retiringStores;
    std::vector<std::shared_ptr<DraftText>> m_retiringDrafts;
    bool m_flushScheduled = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmorix
