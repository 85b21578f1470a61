/*
 * Makes, caches and takes down the home screen's per-chat stores, draft texts and draft
 * synchronisers. A lookup tries its map first and then makes the object; stores and texts that
 * leave a map wait in a retiring list until one queued flush disposes them. Synchronisers are
 * counted instead: a flush drops those that only the map still holds. Callbacks that may outlive
 * this owner check m_alive before touching it, and disposal takes the readers of a draft text
 * before the text.
 */
#include "features/home/data/home_chat_objects.h"

#include "core/ui/qml_ownership.h"

#include <QTimer>

namespace velmorix {

// This default and the ones below answer nothing, so a factory has to implement only the pure
// virtual calls.
std::unique_ptr<ForwardStore> HomeChatStoreFactory::makeForward(Message, QString,
                                                                ForwardStore::OpenTimeline) {
    return nullptr;
}

QCoro::Task<std::optional<QString>>
HomeChatStoreFactory::forwardDropped(ChatListItem, DraggedMessage, ForwardStore::OpenTimeline) {
    co_return std::nullopt;
}

std::unique_ptr<MessageSearchStore> HomeChatStoreFactory::makeMessageSearch() {
    return nullptr;
}

std::unique_ptr<ChatAttachmentStore> HomeChatStoreFactory::makeAttachments(QString,
                                                                           std::function<void()>) {
    return nullptr;
}

std::unique_ptr<GroupStore> HomeChatStoreFactory::makeGroup(QString, std::function<void()>) {
    return nullptr;
}

std::unique_ptr<GroupThreadsStore> HomeChatStoreFactory::makeThreads(QString) {
    return nullptr;
}

std::unique_ptr<BotsApi> HomeChatStoreFactory::makeBots(BotsApi::WorkspaceIdGetter) {
    return nullptr;
}

std::unique_ptr<AvatarUploaderHandle> HomeChatStoreFactory::makeChatAvatarUploader() {
    return nullptr;
}

std::unique_ptr<WorkspaceInvitesStore> HomeChatStoreFactory::makeGuestInvites(QString) {
    return nullptr;
}

QCoro::Task<std::vector<Message>> HomeChatStoreFactory::historyAround(QString, QString, QString) {
    co_return {};
}

HomeDraftSync::HomeDraftSync(DraftComposerText *composer, QObject *timeline,
                             std::unique_ptr<DraftReplyTarget> reply,
                             std::unique_ptr<DraftSync> sync)
    : m_composer(composer)
    , m_timeline(timeline)
    , m_reply(std::move(reply))
    , m_sync(std::move(sync)) {
}

HomeDraftSync::~HomeDraftSync() {
    // Harmless after an explicit dispose, which leaves m_sync empty.
    dispose();
}

bool HomeDraftSync::over(const DraftComposerText *composer, const QObject *timeline) const {
    // A disposed synchroniser matches nothing. The members are guarded pointers that turn null
    // with their objects, so a new composer at a deleted one's address does not match.
    return m_sync && m_composer == composer && m_timeline == timeline;
}

void HomeDraftSync::dispose() {
    // It saves what is unsaved and frees itself once its sends settle; the
    // reply target it read is gone after that.
    if (m_sync)
        DraftSync::dispose(std::move(m_sync));
    m_reply.reset();
}

namespace {

// Every store this owner makes may reach QML through an invokable: it stays
// C++'s.
std::shared_ptr<HomeChatObjects::Held> hold(std::unique_ptr<HomeChatStore> made) {
    keptByCpp(made->object());
    return std::make_shared<HomeChatObjects::Held>(HomeChatObjects::Held{std::move(made)});
}

} // namespace

void HomeChatObjects::Held::dispose() {
    if (disposed)
        return;
    // Set before the call, so a store that leads back here while disposing is not disposed twice.
    disposed = true;
    store->dispose();
}

HomeChatObjects::HomeChatObjects(QObject *context)
    : m_context(context) {
}

HomeChatObjects::~HomeChatObjects() {
    *m_alive = false;
    // The flag is cleared by now, so a flush still queued, or a hold released later by a pane,
    // leaves this object alone.
    disposeAll();
}

QObject *HomeChatObjects::timelineFor(const QString &chatId) {
    if (const auto found = m_timelines.constFind(chatId); found != m_timelines.cend())
        return (*found)->store->object();
    if (!m_factory)
        return nullptr;
    m_factory->subscribeToChat(chatId);
    std::unique_ptr<HomeChatStore> made = m_factory->makeTimeline(chatId);
    // A failed attempt is not cached, so the next call asks the factory again.
    if (!made)
        return nullptr;
    auto held = hold(std::move(made));
    m_timelines.insert(chatId, held);
    return held->store->object();
}

QObject *HomeChatObjects::openTimeline(const QString &chatId) const {
    const auto found = m_timelines.constFind(chatId);
    return found == m_timelines.cend() ? nullptr : (*found)->store->object();
}

QObject *HomeChatObjects::uploadsFor(const QString &chatId) {
    if (const auto found = m_uploads.constFind(chatId); found != m_uploads.cend())
        return (*found)->store->object();
    if (!m_factory)
        return nullptr;
    std::unique_ptr<HomeChatStore> made = m_factory->makeUploads(chatId);
    if (!made)
        return nullptr;
    auto held = hold(std::move(made));
    m_uploads.insert(chatId, held);
    return held->store->object();
}

DraftText *HomeChatObjects::draftFor(const QString &chatId) {
    // The index operator adds an empty entry, filled at once below. A draft needs no factory, so
    // this lookup always answers an object.
    auto &draft = m_drafts[chatId];
    if (!draft)
        draft = std::shared_ptr<DraftText>(keptByCpp(new DraftText()));
    return draft.get();
}

QObject *HomeChatObjects::mentionDraftFor(const QString &chatId) {
    if (const auto found = m_mentionDrafts.constFind(chatId); found != m_mentionDrafts.cend())
        return (*found)->store->object();
    if (!m_factory)
        return nullptr;
    // Going through draftFor makes the text if needed, so the mention draft and the composer share
    // one object.
    std::unique_ptr<HomeChatStore> made = m_factory->makeMentionDraft(chatId, draftFor(chatId));
    if (!made)
        return nullptr;
    auto held = hold(std::move(made));
    m_mentionDrafts.insert(chatId, held);
    return held->store->object();
}

std::shared_ptr<HomeDraftSync> HomeChatObjects::draftSyncFor(const QString &chatId,
                                                             DraftComposerText *composer,
                                                             QObject *timeline,
                                                             const DraftSyncMaker &make) {
    std::shared_ptr<HomeDraftSync> kept = m_draftSyncs.value(chatId);
    if (!kept || !kept->over(composer, timeline)) {
        // One made over other objects goes with its last hold.
        kept = make ? std::shared_ptr<HomeDraftSync>(make()) : nullptr;
        if (!kept) {
            // An entry over other objects is dropped too, or a later call could find it where no
            // new one could be made.
            m_draftSyncs.remove(chatId);
            return nullptr;
        }
        m_draftSyncs.insert(chatId, kept);
    }
    // The hold keeps the synchroniser alive and, as it goes, asks for the
    // flush that disposes a synchroniser nobody holds any more.
    HomeDraftSync *shared = kept.get();
    // The returned pointer has a count of its own, and its deleter owns one reference to the real
    // synchroniser. Each call thus adds one to the count that flush reads.
    return {shared, [kept = std::move(kept), this,
                     alive = std::weak_ptr<bool>(m_alive)](HomeDraftSync *) mutable {
                // Let go before scheduling, so the flush sees the lower count. If the map has
                // replaced this synchroniser meanwhile, the last reference may go here, and the
                // destructor disposes it at once.
                kept.reset();
                if (const auto still = alive.lock(); still && *still)
                    scheduleFlush();
            }};
}

void HomeChatObjects::closeChat(const QString &chatId) {
    if (m_factory)
        m_factory->unsubscribeFromChat(chatId);
    // Taking a missing chat gives null, which is skipped. As the entry leaves the map now,
    // reopening the chat in the same turn makes a new store while the old one waits.
    if (auto timeline = m_timelines.take(chatId))
        retire(std::move(timeline));
    if (auto uploads = m_uploads.take(chatId))
        retire(std::move(uploads));
}

void HomeChatObjects::forgetChat(const QString &chatId) {
    if (auto mentions = m_mentionDrafts.take(chatId))
        retire(std::move(mentions));
    if (auto draft = m_drafts.take(chatId))
        retire(std::move(draft));
}

void HomeChatObjects::releaseStores(bool drafts) {
    // The map is emptied before the factory is called, so a call back into this object cannot
    // change the hash being walked.
    const auto timelines = std::exchange(m_timelines, {});
    for (auto it = timelines.cbegin(); it != timelines.cend(); ++it) {
        if (m_factory)
            m_factory->unsubscribeFromChat(it.key());
        retire(it.value());
    }
    for (const auto &uploads : std::exchange(m_uploads, {}))
        retire(uploads);
    // Stopping here keeps the texts the user has typed while the services are switched.
    if (!drafts)
        return;
    for (const auto &mentions : std::exchange(m_mentionDrafts, {}))
        retire(mentions);
    for (const auto &draft : std::exchange(m_drafts, {}))
        retire(draft);
}

// Each map is emptied before its entries are disposed, so a lookup made from a dispose does not
// find an object on its way out. Panes may still hold a synchroniser afterwards; its sync() then
// answers null.
void HomeChatObjects::disposeAll() {
    // Before the drafts they read.
    for (const auto &sync : std::exchange(m_draftSyncs, {}))
        sync->dispose();
    for (const auto &mentions : std::exchange(m_mentionDrafts, {}))
        mentions->dispose();
    for (const auto &draft : std::exchange(m_drafts, {}))
        draft->dispose();
    for (const auto &timeline : std::exchange(m_timelines, {}))
        timeline->dispose();
    for (const auto &uploads : std::exchange(m_uploads, {}))
        uploads->dispose();
    // Disposes what earlier retire calls left waiting, without the queued turn.
    flush();
}

void HomeChatObjects::retire(std::shared_ptr<Held> held) {
    m_retiringStores.push_back(std::move(held));
    scheduleFlush();
}

void HomeChatObjects::retire(std::shared_ptr<DraftText> draft) {
    m_retiringDrafts.push_back(std::move(draft));
    scheduleFlush();
}

void HomeChatObjects::scheduleFlush() {
    // One queued turn serves everything retired before it runs. With no context object nothing is
    // queued, and the lists wait for disposeAll.
    if (m_flushScheduled || !m_context)
        return;
    m_flushScheduled = true;
    // A queued turn: the pane that drew these stores is gone by then.
    QTimer::singleShot(0, m_context, [this, alive = std::weak_ptr<bool>(m_alive)] {
        // The lambda holds a bare this, valid only while the flag can be locked and is true.
        if (const auto still = alive.lock(); still && *still)
            flush();
    });
}

void HomeChatObjects::flush() {
    // Cleared first, so something retired during the disposals below can queue a new flush; the
    // lists being walked were already swapped out and would miss it.
    m_flushScheduled = false;
    // Mention drafts listen to the draft texts: they go first.
    for (const auto &held : std::exchange(m_retiringStores, {}))
        held->dispose();
    for (const auto &draft : std::exchange(m_retiringDrafts, {}))
        draft->dispose();
    // Disposed once out of the map: a save may notify listeners that ask
    // for another synchroniser.
    std::vector<std::shared_ptr<HomeDraftSync>> unheld;
    for (auto it = m_draftSyncs.begin(); it != m_draftSyncs.end();) {
        // With two panes on a chat the count is 3, one for the map and one per hold. Once both
        // panes have let go it is 1, and the synchroniser can leave. A pane that took a new hold
        // before this turn keeps it at 2, so it stays.
        if (it->use_count() == 1) {
            unheld.push_back(std::move(*it));
            it = m_draftSyncs.erase(it);
        } else {
            ++it;
        }
    }
    // The last references go here, and the destructors dispose the synchronisers, which saves
    // unsaved edits.
    unheld.clear();
}

} // namespace velmorix
