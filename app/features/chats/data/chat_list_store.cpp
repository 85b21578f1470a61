#include "chat_list_store.h"

#include "chat_list_store_private.h"
#include "core/bounded_wait.h"
#include "core/identity/random_client_id.h"
#include "features/realtime/realtime_connection.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmorix {

QString toText(ChatListPhase phase) {
    switch (phase) {
    case ChatListPhase::idle:
        return u"ChatListPhase.idle"_s;
    case ChatListPhase::loading:
        return u"ChatListPhase.loading"_s;
    case ChatListPhase::syncing:
        return u"ChatListPhase.syncing"_s;
    case ChatListPhase::live:
        return u"ChatListPhase.live"_s;
    case ChatListPhase::failed:
        return u"ChatListPhase.failed"_s;
    }
    return {};
}

QString toText(ChatDepartureReason reason) {
    switch (reason) {
    case ChatDepartureReason::removed:
        return u"ChatDepartureReason.removed"_s;
    case ChatDepartureReason::deleted:
        return u"ChatDepartureReason.deleted"_s;
    case ChatDepartureReason::moved:
        return u"ChatDepartureReason.moved"_s;
    case ChatDepartureReason::unavailable:
        return u"ChatDepartureReason.unavailable"_s;
    }
    return {};
}

QString ChatDeparture::toString() const {
    return u"ChatDeparture(%1, %2)"_s.arg(chatId, toText(reason));
}

QString ChatMove::toString() const {
    return u"ChatMove(%1 → %2)"_s.arg(chatId, workspaceId);
}

namespace {

// What two notices concern together: none (anything may have changed) wins.
std::optional<QStringList> joined(std::optional<QStringList> a,
                                  const std::optional<QStringList> &b) {
    if (!a || !b)
        return std::nullopt;
    for (const QString &id : *b)
        if (!a->contains(id))
            a->append(id);
    return a;
}

} // namespace

ChatListStore::OverlayScope::OverlayScope(ChatListStore *store)
    : m_store(store) {
    ++store->m_overlayDepth;
}

ChatListStore::OverlayScope::~OverlayScope() {
    if (!m_store)
        return;
    if (--m_store->m_overlayDepth == 0)
        m_store->m_overlay.clear();
}

ChatListStore::ChatListStore(ChatsApi *api, std::function<void()> revalidate,
                             RealtimeConnection *realtime, TokenGetter token,
                             ChatListEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_revalidate(std::move(revalidate))
    , m_realtime(realtime)
    , m_token(std::move(token))
    , m_clock(environment.clock ? std::move(environment.clock) : systemClock())
    , m_commandId(environment.commandId ? std::move(environment.commandId)
                                        : std::function<QString()>(randomClientId))
    , m_listWalk(environment.listPaging)
    , m_syncWalk(environment.syncPaging)
    , m_loadRetryBase(environment.loadRetryBase)
    , m_loadRetryCeiling(environment.loadRetryCeiling)
    , m_loadRetryDelay(environment.loadRetryBase)
    , m_liveNotifyInterval(environment.liveNotifyInterval) {
    m_liveNotify.setSingleShot(true);
    connect(&m_liveNotify, &QTimer::timeout, this, &ChatListStore::deliverLive);
    m_loadRetry.setSingleShot(true);
    connect(&m_loadRetry, &QTimer::timeout, this, [this] {
        if (!m_disposed && m_phase == ChatListPhase::failed)
            fireAndForget(load(), u"chat list retry"_s);
    });
    if (realtime) {
        m_eventConnection = connect(realtime, &RealtimeConnection::eventReceived, this,
                                    &ChatListStore::handleEvent);
        m_statusConnection =
            connect(realtime, &RealtimeConnection::changed, this, &ChatListStore::handleStatus);
        m_realtimeWasReady = realtime->status() == RealtimeStatus::ready;
    }
}

ChatListStore::~ChatListStore() {
    // Whoever still waits for draft writes to settle is not left hanging;
    // they find the store disposed.
    m_disposed = true;
    releaseSettleWaiters();
}

bool ChatListStore::stale(const QPointer<ChatListStore> &self, int generation) {
    return !self || self->m_disposed || self->m_generation != generation;
}

std::optional<QString> ChatListStore::token() const {
    return m_token ? m_token() : std::nullopt;
}

Instant ChatListStore::now() const {
    return m_clock();
}

void ChatListStore::notify(std::optional<QStringList> chats) {
    if (m_disposed)
        return;
    // Live changes waiting for their frame go with this notice, in order.
    if (m_livePending) {
        chats = joined(std::move(chats), m_liveChats);
        m_livePending = false;
        m_liveChats.reset();
        m_liveNotify.stop();
    }
    m_lastNotification = std::chrono::steady_clock::now();
    // Kept through nested notices: a listener's slot may notify again.
    const std::optional<QStringList> outer = std::exchange(m_changedChats, std::move(chats));
    Q_EMIT changed();
    m_changedChats = outer;
}

void ChatListStore::notifyLive(const std::optional<QStringList> &chats) {
    if (m_disposed)
        return;
    if (m_livePending) {
        m_liveChats = joined(std::move(m_liveChats), chats);
        return;
    }
    m_livePending = true;
    m_liveChats = chats;
    const auto since = std::chrono::steady_clock::now() - m_lastNotification;
    m_liveNotify.start(since >= m_liveNotifyInterval ? std::chrono::milliseconds(0)
                                                     : std::chrono::ceil<std::chrono::milliseconds>(
                                                           m_liveNotifyInterval - since));
}

void ChatListStore::deliverLive() {
    if (!m_livePending)
        return;
    m_livePending = false;
    notify(std::exchange(m_liveChats, std::nullopt));
}

// Views.

ChatRows ChatListStore::items() const {
    return m_rows.inOrder();
}

std::optional<ChatListItem> ChatListStore::byId(const QString &chatId) const {
    if (const ChatListItem *row = m_rows.find(chatId))
        return *row;
    if (const auto held = m_held.constFind(chatId); held != m_held.constEnd())
        return *held;
    return std::nullopt;
}

bool ChatListStore::contains(const QString &chatId) const {
    return m_rows.contains(chatId);
}

std::int64_t ChatListStore::totalUnread() const {
    return m_rows.unreadTotal();
}

std::int64_t ChatListStore::totalMentions() const {
    return m_rows.mentionTotal();
}

std::optional<QString> ChatListStore::parentTitleOf(const QString &chatId) const {
    if (const auto row = byId(chatId))
        return row->title();
    if (const auto title = m_parentTitles.constFind(chatId); title != m_parentTitles.constEnd())
        return *title;
    return std::nullopt;
}

// Rows.

void ChatListStore::overlayRecord(const QString &chatId, std::optional<ChatListItem> row) {
    if (m_overlayDepth > 0)
        m_overlay.insert(chatId, std::move(row));
}

std::vector<ChatListItem> ChatListStore::withOverlay(std::vector<ChatListItem> rows) const {
    if (m_overlay.isEmpty())
        return rows;
    std::vector<ChatListItem> result;
    result.reserve(rows.size());
    for (ChatListItem &row : rows) {
        const auto recorded = m_overlay.constFind(row.id());
        if (recorded == m_overlay.constEnd())
            result.push_back(std::move(row));
        else if (recorded->has_value())
            result.push_back(**recorded);
    }
    return result;
}

// Loading.

QCoro::Task<void> ChatListStore::load() {
    return runLoad();
}

QCoro::Task<void> ChatListStore::runLoad() {
    if (m_disposed)
        co_return;
    const std::optional<QString> tok = token();
    if (!tok)
        co_return;
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    const quint64 serial = ++m_loadSerial;
    m_phase = ChatListPhase::loading;
    notify(QStringList{});
    try {
        auto request = m_api->list(*tok);
        ChatListPage page = co_await std::move(request);
        if (stale(self, generation))
            co_return;
        QSet<QString> firstPageIds;
        std::vector<ChatListItem> taken;
        taken.reserve(page.items.size());
        m_listWalk.restart();
        for (ChatListItem &row : page.items) {
            m_listWalk.note(row.id());
            firstPageIds.insert(row.id());
            if (!m_access.isRevoked(row.id()))
                taken.push_back(withFresherDraft(withFresherRead(std::move(row))));
        }
        // A page with more after it lands on the rows already shown (the
        // cache's, at start): listeners redraw its rows alone.
        std::optional<QStringList> pageRows;
        if (!page.nextCursor) {
            m_rows.replaceAll(std::move(taken));
        } else {
            pageRows.emplace();
            pageRows->reserve(qsizetype(taken.size()));
            for (ChatListItem &row : taken) {
                pageRows->append(row.id());
                m_rows.put(std::move(row));
            }
        }
        m_listCursor = page.nextCursor;
        const bool cut = !m_listWalk.take(page.nextCursor, !page.items.empty()) && page.nextCursor;
        if (cut)
            m_listCursor.reset();
        m_accountCursor = page.accountCursor;
        m_accountSequence = page.accountSequence;
        m_events.forgetSeen();
        // The rows besides the page's are the cache's own (hydrated, or
        // written through since): only the page's are written again.
        if (pageRows)
            for (const QString &chatId : std::as_const(*pageRows))
                writeChange(chatId, std::nullopt);
        else
            writeWholeList();
        m_loadRetry.stop();
        m_loadRetryDelay = m_loadRetryBase;
        m_phase = ChatListPhase::syncing;
        notify(std::move(pageRows));
        if (cut)
            announcePagingCut();
        SharedResult<void> run = catchUp();
        co_await run;
        // A reset during the catch-up reloaded the list, settlement included.
        if (stale(self, generation) || m_loadSerial != serial)
            co_return;
        auto settlement = settleCache(std::move(firstPageIds));
        co_await std::move(settlement);
    } catch (const ChatsSessionInvalidException &) {
        if (stale(self, generation))
            co_return;
        m_phase = ChatListPhase::failed;
        notify(QStringList{});
        if (m_revalidate)
            m_revalidate();
    } catch (const ChatsApiException &) {
        if (stale(self, generation))
            co_return;
        m_phase = ChatListPhase::failed;
        notify(QStringList{});
        // Nothing else loads the list again until the window is activated.
        retryLoadLater();
    }
}

void ChatListStore::retryLoadLater() {
    if (m_disposed || m_loadRetry.isActive())
        return;
    m_loadRetry.start(m_loadRetryDelay);
    m_loadRetryDelay = std::min(m_loadRetryDelay * 2, m_loadRetryCeiling);
}

QCoro::Task<void> ChatListStore::loadMore() {
    if (!m_loadMoreRun || m_loadMoreRun->isFinished())
        m_loadMoreRun = SharedResult<void>::start(runLoadMore());
    SharedResult<void> run = *m_loadMoreRun;
    co_await run;
}

QCoro::Task<void> ChatListStore::runLoadMore() {
    if (m_disposed || !m_listCursor)
        co_return;
    const std::optional<QString> tok = token();
    if (!tok)
        co_return;
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    m_loadingMore = true;
    notify(QStringList{});
    // A server that keeps handing out pages is not asked as fast as it
    // answers.
    if (const std::chrono::milliseconds wait = m_listWalk.delayBeforeNext(); wait.count() > 0) {
        co_await delayFor(wait);
        if (stale(self, generation))
            co_return;
        if (!m_listCursor) {
            m_loadingMore = false;
            notify();
            co_return;
        }
    }
    std::exception_ptr failure;
    bool cut = false;
    // The rows the page put: listeners redraw those alone.
    QStringList pageRows;
    {
        OverlayScope overlay(this);
        try {
            auto request = m_api->list(*tok, false, m_listCursor);
            ChatListPage page = co_await std::move(request);
            if (!stale(self, generation)) {
                bool added = false;
                for (const ChatListItem &row : page.items)
                    added = m_listWalk.note(row.id()) || added;
                cut = !m_listWalk.take(page.nextCursor, added) && page.nextCursor;
                if (cut)
                    page.nextCursor.reset();
                for (ChatListItem &row : withOverlay(std::move(page.items))) {
                    const QString chatId = row.id();
                    if (m_access.isRevoked(chatId))
                        continue;
                    m_access.grant(chatId);
                    const ChatListItem *listed = m_rows.find(chatId);
                    if (listed && listed->lastSequence() && row.lastSequence() &&
                        *row.lastSequence() < *listed->lastSequence())
                        continue;
                    m_rows.put(withFresherDraft(withFresherRead(std::move(row))));
                    pageRows.append(chatId);
                }
                m_listCursor = page.nextCursor;
                if (!m_accountCursor)
                    m_accountCursor = page.accountCursor;
                // Every other row reached the cache as it changed: a page with
                // more after it writes its own rows, where the whole list would
                // write every page again on each page of a long walk. The page
                // that ends the list makes the cache exactly the list.
                if (m_listCursor) {
                    writeChange(std::nullopt, std::nullopt);
                    for (const QString &chatId : std::as_const(pageRows))
                        writeChange(chatId, std::nullopt);
                } else {
                    writeWholeList();
                }
            }
        } catch (const ChatsSessionInvalidException &) {
            if (self && !m_disposed && m_revalidate)
                m_revalidate();
        } catch (const ChatsApiException &) {
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!stale(self, generation)) {
        m_loadingMore = false;
        notify(std::move(pageRows));
        if (cut)
            announcePagingCut();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void ChatListStore::announcePagingCut() {
    if (!m_disposed)
        Q_EMIT pagingCut(u"Не удалось загрузить список чатов полностью"_s);
}

QCoro::Task<void> ChatListStore::loadAllPages() {
    QPointer<ChatListStore> self(this);
    while (self && !m_disposed && m_listCursor) {
        const std::optional<QString> before = m_listCursor;
        auto page = loadMore();
        co_await std::move(page);
        if (!self || m_listCursor == before)
            co_return;
    }
}

void ChatListStore::applyReadState(const ReadState &readState) {
    const ChatListItem *found = m_rows.find(readState.chatId);
    if (!found)
        return;
    if (found->lastReadSequence().value_or(-1) >= readState.lastReadSequence)
        return;
    ChatListItem::Changes changes;
    changes.lastReadSequence = readState.lastReadSequence;
    changes.unreadCount = readState.unreadCount;
    changes.mentionCount = readState.mentionCount;
    m_rows.put(found->copyWith(changes));
    // Counts of one row: no other row, thread or title changes.
    notify(QStringList{readState.chatId});
}

ChatListItem ChatListStore::withFresherRead(ChatListItem arriving) const {
    // A row the server built before it took this device's read report would
    // bring back the badge of a chat already read here.
    const ChatListItem *listed = m_rows.find(arriving.id());
    if (!listed)
        return arriving;
    const std::optional<std::int64_t> localRead = listed->lastReadSequence();
    if (!localRead || *localRead <= arriving.lastReadSequence().value_or(-1))
        return arriving;
    ChatListItem::Changes changes;
    changes.lastReadSequence = *localRead;
    // Counts are the server's to tell, except that nothing is unread up to
    // the newest message.
    if (arriving.lastSequence() && *arriving.lastSequence() <= *localRead) {
        changes.unreadCount = 0;
        changes.mentionCount = 0;
    }
    return arriving.copyWith(changes);
}

void ChatListStore::clear() {
    ++m_generation;
    m_loadRetry.stop();
    m_loadRetryDelay = m_loadRetryBase;
    m_rows.clear();
    m_held.clear();
    m_mine.clear();
    m_mineRun.reset();
    m_mineRunGeneration = -1;
    m_mineOverlay.reset();
    m_parentTitles.clear();
    m_parentReads.clear();
    m_events.clear();
    m_spentDrafts.clear();
    m_overlay.clear();
    m_access.clear();
    m_listCursor.reset();
    m_listWalk.restart();
    m_syncWalk.restart();
    m_accountCursor.reset();
    m_accountSequence.reset();
    m_createError.reset();
    m_creating = false;
    // A page load cut off by the clear would otherwise leave the paging row
    // spinning until the next page load.
    m_loadingMore = false;
    // Runs of the old generation drop their results: a later load or page
    // must not join them, or it would end without a result (a list left
    // syncing for good).
    m_catchUpRun.reset();
    ++m_catchUpSerial;
    m_loadMoreRun.reset();
    m_phase = ChatListPhase::idle;
    notify();
}

void ChatListStore::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_loadRetry.stop();
    m_liveNotify.stop();
    m_livePending = false;
    disconnect(m_eventConnection);
    disconnect(m_statusConnection);
    m_pendingWrite.reset();
    releaseSettleWaiters();
}

} // namespace velmorix
