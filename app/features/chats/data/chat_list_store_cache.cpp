// The per-account cache: read once to show the list early, written through
// on every change, settled against the backend's full list after a load.

#include "chat_list_store.h"

#include "chat_list_store_private.h"
#include "features/cache/chat_list_cache.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// Bounds the settlement walk. Reaching the bound leaves `ranOut` false, so nothing is pruned.
constexpr int settlementPageLimit = 1000;

} // namespace

void ChatListStore::useCache(std::shared_ptr<ChatListCache> cache) {
    if (cache == m_cache)
        return;
    m_cache = std::move(cache);
    // What was scheduled for the cache before belongs to another account.
    if (m_pendingWrite && m_pendingWrite->cache != m_cache)
        m_pendingWrite.reset();
    // Rows already held go to the newly attached cache. An empty list writes nothing, so `hydrate`
    // can still read what that cache holds.
    if (m_cache && !m_rows.empty())
        writeWholeList();
}

QCoro::Task<void> ChatListStore::hydrate() {
    if (!m_cache || m_disposed || !m_rows.empty())
        co_return;
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    // The local share keeps this cache alive across the wait, even if `useCache` swaps the member
    // meanwhile.
    std::shared_ptr<ChatListCache> cache = m_cache;
    auto reading = cache->read();
    std::optional<CachedChatList> cached = co_await std::move(reading);
    // The rows are tested again because a load may have filled them during the read, and those
    // must not be replaced by cached ones. `stale` comes before any member access, since the store
    // may be gone by then.
    if (!cached || stale(self, generation) || !m_rows.empty())
        co_return;
    // Cached rows come in list order: the sorted view is built as they go in.
    // The spent rule reads only the row's own chat, so noting its revision
    // just before is as good as noting every row's first.
    for (ChatListItem &row : cached->items) {
        noteSpentFromCache(row);
        row = withoutSpentDraft(std::move(row));
    }
    m_rows.replaceAllInOrder(std::move(cached->items));
    // The position is taken together with the rows it belongs to, so a later catch-up continues
    // from the point they reflect.
    m_accountCursor = cached->cursor;
    m_accountSequence = cached->sequence;
    notify();
}

// Records ids only; the rows are read at the flush, so several changes to one chat in a turn
// become one write of its latest state. With neither id given, just the position is written.
void ChatListStore::writeChange(const std::optional<QString> &upsertedId,
                                const std::optional<QString> &removedId) {
    if (!m_cache)
        return;
    scheduleFlush();
    if (upsertedId)
        m_pendingWrite->upserted.insert(*upsertedId);
    if (removedId)
        m_pendingWrite->removed.insert(*removedId);
    m_pendingWrite->position = true;
}

void ChatListStore::writeWholeList() {
    if (!m_cache)
        return;
    scheduleFlush();
    m_pendingWrite->whole = true;
}

void ChatListStore::scheduleFlush() {
    if (m_pendingWrite)
        return;
    m_pendingWrite = std::make_unique<PendingWrite>();
    m_pendingWrite->cache = m_cache;
    // Runs once control is back in the event loop, gathering all changes of the current turn; the
    // timer is dropped if the store is destroyed first.
    QTimer::singleShot(0, this, &ChatListStore::flushWrites);
}

void ChatListStore::flushWrites() {
    // Taking the batch out first lets any later change start a new one.
    std::unique_ptr<PendingWrite> pending = std::move(m_pendingWrite);
    // Dropped when another cache (or none) was attached meanwhile: one
    // account's rows never land in the next account's cache.
    if (!pending || m_disposed || !m_cache || pending->cache != m_cache)
        return;
    const Instant fetchedAt = now();
    std::shared_ptr<ChatListCache> cache = m_cache;
    if (pending->whole) {
        std::vector<ChatListItem> rows;
        rows.reserve(m_rows.size());
        for (const ChatListItem &row : m_rows.inOrder())
            rows.push_back(withSpentMark(row));
        // A list cursor means the server has more pages, so these rows are just part of the list;
        // without one they go as the complete snapshot.
        if (m_listCursor)
            fireAndForget(
                cache->writePage(std::move(rows), m_accountCursor, fetchedAt, m_accountSequence),
                u"chat list cache"_s);
        else
            fireAndForget(cache->writeSnapshot(std::move(rows), m_accountCursor, fetchedAt,
                                               m_accountSequence),
                          u"chat list cache"_s);
    }
    // A whole write with no recorded change ends here, its position already sent with the rows.
    if (pending->upserted.isEmpty() && pending->removed.isEmpty() && !pending->position)
        return;
    std::vector<ChatListItem> changed;
    if (!pending->whole)
        for (const QString &chatId : std::as_const(pending->upserted))
            if (const ChatListItem *row = m_rows.find(chatId))
                changed.push_back(withSpentMark(*row));
    std::vector<QString> removedIds;
    // The present state decides, not the order of changes. A chat removed and added back before
    // the flush is in both sets: it is found above and written, and skipped here.
    for (const QString &chatId : std::as_const(pending->removed))
        if (!contains(chatId))
            removedIds.push_back(chatId);
    fireAndForget(cache->applyChanges(std::move(changed), std::move(removedIds), m_accountCursor,
                                      fetchedAt, m_accountSequence),
                  u"chat list cache"_s);
}

QCoro::Task<void> ChatListStore::forgetCachedList() {
    if (!m_cache)
        co_return;
    // A batch left pending would write rows back after the cache was emptied. Its timer still
    // fires, finds no batch and returns.
    m_pendingWrite.reset();
    std::shared_ptr<ChatListCache> cache = m_cache;
    auto forgetting = cache->forget();
    co_await std::move(forgetting);
}

// Walks the pages after the loaded ones into the cache without adding them to the rows, then drops
// chats that the full list no longer has, from both the cache and the rows.
QCoro::Task<void> ChatListStore::settleCache(QSet<QString> firstPageIds) {
    const std::optional<QString> tok = token();
    if (!m_cache || !m_listCursor || !tok || m_disposed)
        co_return;
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    std::shared_ptr<ChatListCache> cache = m_cache;
    // Ids held at the start; a row missing from this set at the end arrived during the walk.
    QSet<QString> before;
    before.reserve(int(m_rows.size()));
    for (const auto &[id, row] : m_rows.byId())
        before.insert(id);

    // Must live until the overlay is read for pruning below.
    OverlayScope overlay(this);
    QSet<QString> collected;
    QString cursor = *m_listCursor;
    bool ranOut = false;
    for (int pages = 0; pages < settlementPageLimit; ++pages) {
        ChatListPage page;
        try {
            auto request = m_api->list(*tok, false, cursor);
            page = co_await std::move(request);
        } catch (const ChatsApiException &) {
            // Pages written so far stay in the cache, but an incomplete walk prunes nothing.
            co_return;
        }
        if (stale(self, generation))
            co_return;
        std::vector<ChatListItem> rows;
        for (ChatListItem &row : withOverlay(std::move(page.items))) {
            collected.insert(row.id());
            rows.push_back(withSpentMark(withFresherDraft(std::move(row))));
        }
        auto writing = cache->writePage(std::move(rows), m_accountCursor, now(), m_accountSequence);
        co_await std::move(writing);
        if (stale(self, generation))
            co_return;
        // A server repeating its cursor would keep the walk on one page.
        if (page.nextCursor == cursor)
            co_return;
        if (!page.nextCursor) {
            ranOut = true;
            break;
        }
        cursor = *page.nextCursor;
    }
    // An id can be called absent only after the last page was read.
    if (!ranOut || m_cache != cache)
        co_return;

    QSet<QString> kept = firstPageIds;
    kept.unite(collected);
    for (const auto &[id, row] : m_rows.byId())
        if (!before.contains(id))
            kept.insert(id);
    // Runs after the unions so that a departure wins: a chat collected from page 2 that leaves
    // while page 3 is fetched has an empty overlay entry and is not kept.
    for (auto it = m_overlay.cbegin(); it != m_overlay.cend(); ++it)
        if (!it->has_value())
            kept.remove(it.key());
    auto pruning = cache->pruneTo(std::vector<QString>(kept.cbegin(), kept.cend()));
    co_await std::move(pruning);
    if (stale(self, generation))
        co_return;
    // Ids are gathered first because taking rows out would disturb the iteration.
    QStringList gone;
    for (const auto &[id, row] : m_rows.byId())
        if (!kept.contains(id))
            gone.append(id);
    for (const QString &id : std::as_const(gone))
        m_rows.take(id);
    notify(std::move(gone));
}

} // namespace velmorix
