/*
 * Carries the chat list between memory and its cache. On the way in, hydrate fills a list that is
 * still empty; on the way out, row changes gather in one pending write that is flushed from the
 * event loop. A longer pass, settle, reads the remaining server pages into the cache and then
 * prunes what the server no longer lists. Writes carry the host's current position, and hydrate
 * and settle check the generation after their waits, so results for an outdated list are dropped.
 */
#include "chat_list_cache_link.h"

#include "core/async.h"
#include "core/ui/startup_trace.h"
#include "features/cache/chat_list_cache.h"
#include "features/chats/data/chat_list_context.h"
#include "features/chats/data/chat_list_drafts.h"
#include "features/chats/data/chats_api.h"

#include <QPointer>
#include <QTimer>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

constexpr int settlementPageLimit = 1000;

} // namespace

ChatListCacheLink::ChatListCacheLink(ChatListContext &context, ChatListDrafts &drafts, Host &host)
    : m_context(context)
    , m_drafts(drafts)
    , m_host(host) {
}

ChatListCacheLink::~ChatListCacheLink() = default;

void ChatListCacheLink::use(std::shared_ptr<ChatListCache> cache) {
    if (cache == m_cache)
        return;
    m_cache = std::move(cache);
    // What was scheduled for the cache before belongs to another account.
    if (m_pending && m_pending->cache != m_cache)
        m_pending.reset();
    // Rows loaded before this cache was attached are not in any pending write, so all of them are
    // written.
    if (m_cache && !m_context.rows.empty())
        writeWholeList();
}

QCoro::Task<void> ChatListCacheLink::hydrate() {
    if (!m_cache || m_context.disposed() || !m_context.rows.empty())
        co_return;
    QPointer<ChatListCacheLink> self(this);
    const int generation = m_context.generation();
    std::shared_ptr<ChatListCache> cache = m_cache;
    startupMark("chat list cache read asked");
    auto reading = cache->read();
    std::optional<CachedChatList> cached = co_await std::move(reading);
    // The trace shows -1 when there is no cached list and 0 when there is an empty one.
    startupMark("chat list cache read", cached ? static_cast<long long>(cached->items.size()) : -1);
    // Rows that arrived during the read are newer than the cached ones, so the cached list is
    // discarded.
    if (!cached || !self || m_context.outdated(generation) || !m_context.rows.empty())
        co_return;
    // Cached rows come in list order: the sorted view is built as they go in.
    // The spent rule reads only the row's own chat, so noting its revision
    // just before is as good as noting every row's first.
    for (ChatListItem &row : cached->items) {
        m_drafts.noteSpentFromCache(row);
        row = m_drafts.withoutSpentDraft(std::move(row));
    }
    m_context.rows.replaceAllInOrder(std::move(cached->items));
    // The position belongs to the rows just put in and is restored with them, before listeners
    // hear of either.
    m_host.restorePosition(cached->cursor, cached->sequence);
    m_context.notify();
    startupMark("chat list cache shown");
}

void ChatListCacheLink::writeChange(const std::optional<QString> &upsertedId,
                                    const std::optional<QString> &removedId) {
    if (!m_cache)
        return;
    // Comes first because it creates the pending write that the lines below fill.
    scheduleFlush();
    if (upsertedId)
        m_pending->upserted.insert(*upsertedId);
    if (removedId)
        m_pending->removed.insert(*removedId);
    // Set even without ids, so a call with neither still saves the position.
    m_pending->position = true;
}

void ChatListCacheLink::writeWholeList() {
    if (!m_cache)
        return;
    scheduleFlush();
    m_pending->whole = true;
}

void ChatListCacheLink::scheduleFlush() {
    // One flush serves all changes made before the event loop runs: ten calls in a row lead to one
    // timer.
    if (m_pending)
        return;
    m_pending = std::make_unique<PendingWrite>();
    m_pending->cache = m_cache;
    QTimer::singleShot(0, this, &ChatListCacheLink::flush);
}

void ChatListCacheLink::flush() {
    // Moved out first, so a change made from here on schedules a flush of its own. A timer left
    // over from a discarded write may find nothing here.
    std::unique_ptr<PendingWrite> pending = std::move(m_pending);
    // Dropped when another cache (or none) was attached meanwhile: one
    // account's rows never land in the next account's cache.
    if (!pending || m_context.disposed() || !m_cache || pending->cache != m_cache)
        return;
    const Instant fetchedAt = m_context.now();
    const Position at = m_host.position();
    std::shared_ptr<ChatListCache> cache = m_cache;
    if (pending->whole) {
        std::vector<ChatListItem> rows;
        rows.reserve(m_context.rows.size());
        for (const ChatListItem &row : m_context.rows.inOrder())
            rows.push_back(m_drafts.withSpentMark(row));
        // A list cursor means that more pages remain, so the rows are written as a page and not as
        // a snapshot of the complete list.
        if (at.listCursor)
            fireAndForget(
                cache->writePage(std::move(rows), at.accountCursor, fetchedAt, at.accountSequence),
                u"chat list cache"_s);
        else
            fireAndForget(cache->writeSnapshot(std::move(rows), at.accountCursor, fetchedAt,
                                               at.accountSequence),
                          u"chat list cache"_s);
    }
    if (pending->upserted.isEmpty() && pending->removed.isEmpty() && !pending->position)
        return;
    std::vector<ChatListItem> changed;
    // A whole write has already included the changed rows, so only removals and the position are
    // left to send.
    if (!pending->whole)
        for (const QString &chatId : std::as_const(pending->upserted))
            if (const ChatListItem *row = m_context.rows.find(chatId))
                changed.push_back(m_drafts.withSpentMark(*row));
    std::vector<QString> removedIds;
    for (const QString &chatId : std::as_const(pending->removed))
        if (!m_context.rows.contains(chatId))
            removedIds.push_back(chatId);
    fireAndForget(cache->applyChanges(std::move(changed), std::move(removedIds), at.accountCursor,
                                      fetchedAt, at.accountSequence),
                  u"chat list cache"_s);
}

QCoro::Task<void> ChatListCacheLink::forget() {
    if (!m_cache)
        co_return;
    // Dropped first, or the waiting flush would write the rows back after the cache was emptied.
    m_pending.reset();
    std::shared_ptr<ChatListCache> cache = m_cache;
    auto forgetting = cache->forget();
    co_await std::move(forgetting);
}

QCoro::Task<void> ChatListCacheLink::settle(QSet<QString> firstPageIds) {
    const std::optional<QString> tok = m_context.token();
    const std::optional<QString> listCursor = m_host.position().listCursor;
    if (!m_cache || !listCursor || !tok || m_context.disposed())
        co_return;
    QPointer<ChatListCacheLink> self(this);
    const int generation = m_context.generation();
    std::shared_ptr<ChatListCache> cache = m_cache;
    // The ids known at the start let the end tell which rows arrived during the pass.
    QSet<QString> before;
    before.reserve(int(m_context.rows.size()));
    for (const auto &[id, row] : m_context.rows.byId())
        before.insert(id);

    // Records changes made while the pages are read. They are laid over each page, which may be
    // older than they are, and consulted again before pruning.
    ChatListContext::OverlayScope overlay(m_context, this);
    QSet<QString> collected;
    QString cursor = *listCursor;
    bool ranOut = false;
    for (int pages = 0; pages < settlementPageLimit; ++pages) {
        ChatListPage page;
        try {
            auto request = m_context.api()->list(*tok, false, cursor);
            page = co_await std::move(request);
        } catch (const ChatsApiException &) {
            // Pages written so far stay in the cache, but an incomplete pass must not prune.
            co_return;
        }
        if (!self || m_context.outdated(generation))
            co_return;
        std::vector<ChatListItem> rows;
        for (ChatListItem &row : m_context.withOverlay(std::move(page.items))) {
            collected.insert(row.id());
            rows.push_back(m_drafts.withSpentMark(m_drafts.withFresherDraft(std::move(row))));
        }
        // Asked again for each page, because events may have moved the position during the
        // request.
        const Position at = m_host.position();
        auto writing = cache->writePage(std::move(rows), at.accountCursor, m_context.now(),
                                        at.accountSequence);
        co_await std::move(writing);
        if (!self || m_context.outdated(generation))
            co_return;
        // A cursor that repeats would never reach the end, so the pass stops without pruning.
        if (page.nextCursor == cursor)
            co_return;
        if (!page.nextCursor) {
            ranOut = true;
            break;
        }
        cursor = *page.nextCursor;
    }
    // Pruning needs the full list: a pass stopped by the page limit would delete chats it never
    // reached.
    if (!ranOut || m_cache != cache)
        co_return;

    // Kept are the first page, the pages read and the rows added meanwhile, less those removed
    // meanwhile. With A and B on the first page, C read, D added and B removed, the result is A, C
    // and D.
    QSet<QString> kept = firstPageIds;
    kept.unite(collected);
    for (const auto &[id, row] : m_context.rows.byId())
        if (!before.contains(id))
            kept.insert(id);
    const ChatListContext::Overlay &changed = m_context.overlay();
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        if (!it->has_value())
            kept.remove(it.key());
    auto pruning = cache->pruneTo(std::vector<QString>(kept.cbegin(), kept.cend()));
    co_await std::move(pruning);
    if (!self || m_context.outdated(generation))
        co_return;
    // The ids are gathered before any row is taken, since taking rows changes the map being
    // walked.
    QStringList gone;
    for (const auto &[id, row] : m_context.rows.byId())
        if (!kept.contains(id))
            gone.append(id);
    for (const QString &id : std::as_const(gone))
        m_context.rows.take(id);
    m_context.notify(std::move(gone));
}

} // namespace velmorix
