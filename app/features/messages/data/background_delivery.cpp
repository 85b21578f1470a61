/*
 * Turns changes of the chat list into delivery reports, one chat after another. A change restarts
 * a timer; when it fires, chats still worth reporting are queued, and a single drain passes them
 * on one by one, first making sure the cache covers the chat's last sequence and then reporting
 * it. Two per-run maps, settled and deferred, keep a chat from being tried again until its
 * sequence grows. The object can be stopped or destroyed during an await, so resumed steps check
 * the generation before touching members.
 */
#include "background_delivery.h"

#include "features/chats/data/chat_list_store.h"
#include "features/messages/data/messages_api.h"

using namespace Qt::StringLiterals;

namespace velmorix {

BackgroundDelivery::BackgroundDelivery(Inputs inputs, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // A timeout set up in an earlier run must not collect for the current one, hence the
        // generation stored when the timer was started.
        if (m_running && m_timerGeneration == m_generation)
            collect(m_generation);
    });
}

std::unique_ptr<BackgroundDelivery>
BackgroundDelivery::startFor(ChatListStore *chatList, MessagesApi *api,
                             std::shared_ptr<TimelineCache> cache,
                             std::function<std::optional<QString>()> sessionToken,
                             std::function<std::optional<QString>()> currentUserId) {
    Inputs inputs;
    inputs.chatList = chatList;
    inputs.api = api;
    inputs.cache = std::move(cache);
    inputs.sessionToken = std::move(sessionToken);
    inputs.currentUserId = std::move(currentUserId);
    auto delivery = std::make_unique<BackgroundDelivery>(std::move(inputs));
    delivery->start();
    return delivery;
}

BackgroundDelivery::~BackgroundDelivery() {
    dispose();
}

bool BackgroundDelivery::stale(const QPointer<BackgroundDelivery> &self, std::uint64_t generation) {
    // The null check has to come first, because the generation can only be read from an object
    // that still exists.
    return !self || self->m_generation != generation;
}

std::optional<std::int64_t> BackgroundDelivery::settledAt(const QString &chatId) const {
    const auto it = m_settled.constFind(chatId);
    return it != m_settled.constEnd() ? std::optional(*it) : std::nullopt;
}

std::optional<std::int64_t> BackgroundDelivery::deferredAt(const QString &chatId) const {
    const auto it = m_deferred.constFind(chatId);
    return it != m_deferred.constEnd() ? std::optional(*it) : std::nullopt;
}

void BackgroundDelivery::start() {
    if (m_running || !m_inputs.chatList)
        return;
    m_running = true;
    ++m_generation;
    m_listening = connect(m_inputs.chatList, &ChatListStore::changed, this,
                          &BackgroundDelivery::onChatListChanged);
    // The first pass runs at once, so chats already in the list need no change signal and no
    // settle delay.
    collect(m_generation);
}

QCoro::Task<void> BackgroundDelivery::stop() {
    if (!m_running)
        co_return;
    m_running = false;
    // Steps still waiting on an await see the new number when they resume and return without
    // writing into the maps cleared below.
    ++m_generation;
    disconnect(m_listening);
    m_timer.stop();
    m_queue.clear();
    m_queued.clear();
    m_settled.clear();
    m_deferred.clear();
    if (m_draining.isValid() && !m_draining.isFinished()) {
        // Awaits a copy and uses no member afterwards, because the destructor also comes through
        // here and the object may be gone on resumption.
        const SharedResult<void> draining = m_draining;
        co_await draining;
    }
}

void BackgroundDelivery::dispose() {
    fireAndForget(stop(), u"[delivery] stop"_s);
}

void BackgroundDelivery::onChatListChanged() {
    if (!m_running)
        return;
    m_timerGeneration = m_generation;
    // Restarting a running timer pushes the timeout back, so a burst of changes leads to one
    // collect.
    m_timer.start(m_inputs.settleDelay);
}

bool BackgroundDelivery::wants(const ChatListItem &chat) const {
    const auto sequence = chat.lastSequence();
    if (!sequence || *sequence == 0)
        return false;
    // With 10 settled, a last sequence of 10 is skipped and 11 is wanted again; the deferred map
    // works the same way.
    if (const auto settled = settledAt(chat.id()); settled && *settled >= *sequence)
        return false;
    if (const auto deferred = deferredAt(chat.id()); deferred && *deferred >= *sequence)
        return false;
    return true;
}

void BackgroundDelivery::collect(std::uint64_t generation) {
    if (generation != m_generation || !m_inputs.chatList)
        return;
    for (const ChatListItem &chat : m_inputs.chatList->items()) {
        // m_queued mirrors the ids in the queue, so repeated collects add no chat twice.
        if (wants(chat) && !m_queued.contains(chat.id())) {
            m_queue.push_back(chat.id());
            m_queued.insert(chat.id());
        }
    }
    // A running drain takes the new chats as it goes.
    if (!isDraining() && !m_queue.empty())
        m_draining = SharedResult<void>::start(drain(generation));
}

QCoro::Task<void> BackgroundDelivery::drain(std::uint64_t generation) {
    QPointer<BackgroundDelivery> self(this);
    while (!stale(self, generation) && !m_queue.empty()) {
        const QString chatId = m_queue.front();
        m_queue.pop_front();
        // Removed before delivery, so a change that arrives meanwhile can queue the same chat
        // again.
        m_queued.remove(chatId);
        try {
            auto delivering = deliver(chatId, generation);
            co_await std::move(delivering);
        } catch (...) {
            // Nothing of a background report reaches the user.
        }
    }
}

QCoro::Task<void> BackgroundDelivery::deliver(QString chatId, std::uint64_t generation) {
    QPointer<BackgroundDelivery> self(this);
    const std::shared_ptr<TimelineCache> cache = m_inputs.cache;
    const std::optional<ChatListItem> chat = m_inputs.chatList->byId(chatId);
    const std::optional<std::int64_t> claim = chat ? chat->lastSequence() : std::nullopt;
    if (!claim || *claim == 0 || !cache)
        co_return;

    auto reading = cache->deliveredMarker(chatId);
    const std::optional<std::int64_t> marker = co_await std::move(reading);
    if (stale(self, generation))
        co_return;
    // stop() clears m_settled but not the cache's marker, so a marker of 12 against a claim of 10
    // settles the chat with no request.
    if (marker.value_or(0) >= *claim) {
        m_settled.insert(chatId, *claim);
        co_return;
    }
    auto windowRead = cache->read(chatId);
    std::optional<CachedTimeline> window = co_await std::move(windowRead);
    if (stale(self, generation))
        co_return;
    if (window && window->sequence.value_or(0) >= *claim) {
        auto reporting = report(chatId, std::move(*window), generation);
        co_await std::move(reporting);
        co_return;
    }

    const auto token = m_inputs.sessionToken ? m_inputs.sessionToken() : std::nullopt;
    // Without a token, or when the request fails, the chat enters neither map and stays wanted at
    // the next collect.
    if (!token)
        co_return;
    std::optional<MessagePage> page;
    try {
        auto request = m_inputs.api->history(chatId, *token);
        page = co_await std::move(request);
    } catch (...) {
        co_return;
    }
    if (stale(self, generation) || !m_inputs.chatList->contains(chatId))
        co_return;
    if (page->messages.empty()) {
        m_settled.insert(chatId, *claim);
        m_deferred.remove(chatId);
        co_return;
    }
    const Instant fetchedAt = systemClock()();
    auto writing =
        cache->remember(chatId, page->messages, page->chatCursor, fetchedAt, page->chatSequence);
    co_await std::move(writing);
    if (stale(self, generation))
        co_return;
    // The chat can also vanish while the page is being written, in which case the fresh entry is
    // removed again.
    if (!m_inputs.chatList->contains(chatId)) {
        auto forgetting = cache->forget(chatId);
        co_await std::move(forgetting);
        co_return;
    }
    auto reread = cache->read(chatId);
    window = co_await std::move(reread);
    if (stale(self, generation))
        co_return;
    // The page may be newer than the claim: claim 10 and page sequence 12 require the cache to
    // have reached 12.
    const std::int64_t target = page->chatSequence.value_or(*claim);
    if (window && !window->messages.empty() && window->sequence && *window->sequence >= target) {
        m_deferred.remove(chatId);
        auto reporting = report(chatId, std::move(*window), generation);
        co_await std::move(reporting);
        co_return;
    }
    // Fetched but still not covered, so the chat waits until its last sequence exceeds this claim
    // instead of being fetched on each change.
    m_deferred.insert(chatId, *claim);
}

QCoro::Task<void> BackgroundDelivery::report(QString chatId, CachedTimeline window,
                                             std::uint64_t generation) {
    QPointer<BackgroundDelivery> self(this);
    const std::shared_ptr<TimelineCache> cache = m_inputs.cache;
    if (!window.sequence)
        co_return;
    const Message *newest = nullptr;
    for (auto it = window.messages.rbegin(); it != window.messages.rend(); ++it) {
        if (it->sequence) {
            newest = &*it;
            break;
        }
    }
    if (!newest)
        co_return;
    const std::int64_t windowSequence = *window.sequence;
    const auto userId = m_inputs.currentUserId ? m_inputs.currentUserId() : std::nullopt;
    // The user's own newest message needs no server report; raising the local marker is enough.
    if (userId && newest->senderId == *userId) {
        auto raising = cache->rememberDelivered(chatId, windowSequence);
        co_await std::move(raising);
        if (!stale(self, generation))
            m_settled.insert(chatId, windowSequence);
        co_return;
    }
    const auto token = m_inputs.sessionToken ? m_inputs.sessionToken() : std::nullopt;
    if (!token)
        co_return;
    std::optional<std::int64_t> raised;
    try {
        auto request = m_inputs.api->markDelivered(chatId, *newest->sequence, *token);
        const std::int64_t answered = co_await std::move(request);
        // An answer of 8 for a window at 10 gives 10, so the marker is not set below the cached
        // window here.
        raised = std::max(answered, windowSequence);
    } catch (const MessagesReadAheadException &e) {
        raised = e.availableSequence();
    } catch (...) {
        co_return;
    }
    if (stale(self, generation))
        co_return;
    auto raising = cache->rememberDelivered(chatId, *raised);
    co_await std::move(raising);
    // Settles at the window's sequence even when the marker was set lower, so this run does not
    // repeat the report until a newer sequence.
    if (!stale(self, generation))
        m_settled.insert(chatId, windowSequence);
}

} // namespace velmorix
