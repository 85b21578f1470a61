#include "timeline_window.h"

#include "core/bounded_wait.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_context.h"
#include "features/messages/data/timeline_ingest.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

TimelineWindow::TimelineWindow(TimelineContext &context, TimelineIngest &ingest, Settings settings,
                               Hooks hooks)
    : m_context(context)
    , m_ingest(ingest)
    , m_settings(std::move(settings))
    , m_hooks(std::move(hooks))
    , m_firstShowings(TimelineIngest::rememberedLimit) {
    m_diskTimer.setSingleShot(true);
    connect(&m_diskTimer, &QTimer::timeout, this, &TimelineWindow::writeToDisk);
}

bool TimelineWindow::isLive(const Message &message) {
    return !message.deletedAt && !message.content.isTombstone() &&
           message.delivery != MessageDelivery::pending;
}

void TimelineWindow::setFollowsNewest(bool follows) {
    if (m_followsNewest == follows)
        return;
    m_followsNewest = follows;
    if (follows && m_byId.size() > m_settings.limit)
        m_context.notify();
}

void TimelineWindow::trim() {
    if (!m_followsNewest || m_loadingOlder)
        return;
    dropOldestPast(m_settings.limit);
}

void TimelineWindow::dropOldestPast(std::size_t keep) {
    if (m_byId.size() <= keep)
        return;
    // Only stored messages leave: pending and failed own ones sort last, and
    // a message without a sequence could not be found again by its place.
    const auto &ordered = m_byId.ordered();
    const std::size_t excess = ordered.size() - keep;
    std::size_t count = 0;
    while (count < excess && ordered[count].sequence &&
           ordered[count].delivery == MessageDelivery::stored)
        ++count;
    if (count == 0 || count == ordered.size())
        return;
    for (std::size_t i = 0; i < count; ++i) {
        const QString &id = ordered[i].id;
        m_firstShowings.remove(id);
        if (m_hooks.dropped)
            m_hooks.dropped(id);
        if (ordered[i].clientId)
            m_idByClientId.remove(*ordered[i].clientId);
    }
    m_byId.dropOldest(count);
    m_refillFrom = m_byId.ordered().front().id;
    m_olderCursor.reset();
}

void TimelineWindow::dropNewestPast(std::size_t keep) {
    if (m_byId.size() <= keep)
        return;
    const auto &ordered = m_byId.ordered();
    const std::size_t excess = ordered.size() - keep;
    std::size_t count = 0;
    while (count < excess) {
        const Message &message = ordered[ordered.size() - 1 - count];
        if (!message.sequence || message.delivery != MessageDelivery::stored)
            break;
        ++count;
    }
    if (count == 0 || count == ordered.size())
        return;
    std::vector<QString> ids;
    ids.reserve(count);
    for (std::size_t i = ordered.size() - count; i < ordered.size(); ++i) {
        ids.push_back(ordered[i].id);
        if (ordered[i].clientId)
            m_idByClientId.remove(*ordered[i].clientId);
    }
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        m_firstShowings.remove(*it);
        if (m_hooks.dropped)
            m_hooks.dropped(*it);
        m_byId.remove(*it);
    }
    m_newerRefillFrom = m_byId.ordered().back().id;
    m_newerCursor.reset();
}

bool TimelineWindow::beyondNewerGap(const Message &incoming) const {
    if (!hasNewer() || !incoming.sequence || m_byId.contains(incoming.id))
        return false;
    // The server's copy of an own send replaces the row that shows it.
    if (incoming.clientId &&
        (m_byId.contains(*incoming.clientId) || m_byId.hasClientId(*incoming.clientId)))
        return false;
    return *incoming.sequence > lastVisibleSequence();
}

void TimelineWindow::fail(const QString &text) {
    if (m_byId.empty())
        m_phase = TimelinePhase::failed;
    m_error = text;
    m_context.notify();
}

void TimelineWindow::forgetConfirmed() {
    std::vector<Message> unsent;
    for (const Message &message : m_byId.ordered()) {
        if (message.delivery != MessageDelivery::stored)
            unsent.push_back(message);
    }
    m_byId.clear();
    for (Message &message : unsent)
        m_byId.put(std::move(message));
    m_idByClientId.clear();
    m_olderCursor.reset();
    m_refillFrom.reset();
    m_newerRefillFrom.reset();
    m_newerCursor.reset();
    m_pastGap.clear();
    m_olderKnown = false;
}

void TimelineWindow::rememberOnDisk() {
    if (!m_context.cache() || m_context.disposed())
        return;
    m_diskDirty = true;
    if (!m_diskTimer.isActive())
        m_diskTimer.start(m_settings.cacheWriteDelay);
}

void TimelineWindow::cancelDiskWrite() {
    m_diskDirty = false;
    m_diskTimer.stop();
}

void TimelineWindow::finishDiskWrites() {
    if (m_diskDirty)
        writeToDisk();
    cancelDiskWrite();
}

void TimelineWindow::writeToDisk() {
    if (!m_diskDirty || !m_context.cache())
        return;
    m_diskDirty = false;
    // The cache keeps only the newest window, ordered as the timeline is, so
    // the newest stored messages are all it could keep of what is loaded.
    std::vector<Message> window;
    const auto &ordered = m_byId.ordered();
    for (auto it = ordered.rbegin();
         it != ordered.rend() && int(window.size()) < TimelineCache::defaultWindow; ++it) {
        if (!it->raw.isNull() && it->delivery == MessageDelivery::stored)
            window.push_back(*it);
    }
    std::reverse(window.begin(), window.end());
    fireAndForget(m_context.cache()->remember(m_context.chatId(), std::move(window),
                                              m_ingest.syncCursor(), m_context.now(),
                                              m_ingest.position()),
                  u"[timeline] cache write"_s);
}

std::int64_t TimelineWindow::lastVisibleSequence() const {
    const auto &ordered = m_byId.ordered();
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        if (it->sequence)
            return *it->sequence;
    }
    return 0;
}

std::optional<Message> TimelineWindow::messageById(const QString &id) const {
    if (const Message *message = m_byId.find(id))
        return *message;
    return std::nullopt;
}

bool TimelineWindow::holds(const QString &id) const {
    return m_byId.contains(id) || m_byId.hasClientId(id);
}

bool TimelineWindow::holdsMessage(const Message &message) const {
    if (m_byId.contains(message.id))
        return true;
    return message.clientId &&
           (m_byId.contains(*message.clientId) || m_idByClientId.contains(*message.clientId));
}

void TimelineWindow::rearmFirstShowings() {
    for (const QString &id : m_byId.idsByArrival()) {
        if (const Message *message = m_byId.find(id); message && isLive(*message))
            m_firstShowings.add(id);
    }
}

QCoro::Task<void> TimelineWindow::hydrate() {
    if (!m_context.cache() || m_context.disposed() || !m_byId.empty())
        co_return;
    QPointer<TimelineWindow> guard(this);
    const std::shared_ptr<TimelineCache> cache = m_context.cache();
    auto read = cache->read(m_context.chatId());
    std::optional<CachedTimeline> window = co_await std::move(read);
    if (!guard || m_context.disposed() || !m_byId.empty() || !window)
        co_return;
    const QString me = m_context.currentUserId();
    for (Message &message : window->messages) {
        // Only own messages may stand in for a pending row (see the merge).
        if (message.clientId && message.senderId == me)
            m_idByClientId.insert(*message.clientId, message.id);
        if (isLive(message))
            m_firstShowings.add(message.id);
        m_byId.put(std::move(message));
    }
    m_ingest.restore(window->cursor, window->sequence);
    m_phase = TimelinePhase::ready;
    m_context.notify();
}

QCoro::Task<void> TimelineWindow::load() {
    if (m_loading.isValid() && !m_loading.isFinished()) {
        m_reloadRequested = true;
        const SharedResult<void> running = m_loading;
        co_await running;
        co_return;
    }
    const SharedResult<void> flight = SharedResult<void>::start(loadFlight(QPointer(this)));
    if (!flight.isFinished())
        m_loading = flight;
    co_await flight;
}

QCoro::Task<void> TimelineWindow::loadFlight(QPointer<TimelineWindow> self) {
    std::exception_ptr failure;
    try {
        co_await self->runLoad();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->m_loading = {};
        if (self->m_reloadRequested && !self->m_context.disposed()) {
            self->m_reloadRequested = false;
            fireAndForget(self->load(), u"[timeline] load"_s);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> TimelineWindow::runLoad() {
    const auto token = m_context.sessionToken();
    if (!token || m_context.disposed())
        co_return;
    m_error.reset();
    if (m_byId.empty())
        m_phase = TimelinePhase::loading;
    m_context.notify();
    const bool emptyStart = m_byId.empty();
    m_ingest.beginHistoryLoad();
    QPointer<TimelineWindow> guard(this);
    std::exception_ptr other;
    try {
        auto request = m_context.api().history(m_context.chatId(), *token);
        MessagePage page = co_await std::move(request);
        if (!guard || m_context.disposed())
            co_return;
        QStringList firstPage;
        for (const Message &message : page.messages)
            firstPage << message.id;
        adopt(std::move(page.messages));
        // A cached window carries no older cursor, and hydration fills the
        // store before the first page arrives: the first page still gives it.
        // The walk back starts with that page: an older page that brings
        // only its messages again brings nothing.
        if (emptyStart || !m_olderKnown) {
            m_olderCursor = page.olderCursor;
            m_olderKnown = true;
            startOlderWalk();
            for (const QString &id : std::as_const(firstPage))
                m_olderWalk.note(id);
        }
        m_ingest.adoptHistoryPosition(page.chatSequence, page.chatCursor);
        if (m_hooks.peerReceipt)
            m_hooks.peerReceipt(page.peerReceipt);
        m_phase = TimelinePhase::ready;
        rememberOnDisk();
        m_context.notify();
    } catch (const MessagesSessionInvalidException &) {
        if (guard && !m_context.disposed()) {
            fail(u"Сессия истекла"_s);
            m_context.sessionInvalid();
        }
    } catch (const MessagesApiException &e) {
        if (guard && !m_context.disposed())
            fail(e.message());
    } catch (...) {
        other = std::current_exception();
    }
    if (guard && !m_context.disposed()) {
        m_ingest.finishHistoryLoad();
    }
    if (other)
        std::rethrow_exception(other);
}

void TimelineWindow::startOlderWalk() {
    m_olderWalk = PagingWalk(m_settings.olderPaging);
    m_olderWalk.restart(m_olderCursor);
    m_olderCut = false;
}

QCoro::Task<std::optional<MessagePage>> TimelineWindow::historyPage(QString token,
                                                                    std::optional<QString> cursor,
                                                                    std::optional<QString> around) {
    QPointer<TimelineWindow> guard(this);
    try {
        auto request =
            around ? m_context.api().history(m_context.chatId(), token, std::nullopt, *around)
                   : m_context.api().history(m_context.chatId(), token, cursor);
        MessagePage page = co_await std::move(request);
        if (!guard || m_context.disposed())
            co_return std::nullopt;
        co_return page;
    } catch (const MessagesSessionInvalidException &) {
        if (guard && !m_context.disposed())
            m_context.sessionInvalid();
    } catch (const MessagesApiException &e) {
        // Shown beside what is loaded; the next scroll asks the page again.
        if (guard && !m_context.disposed())
            m_error = e.message();
    }
    co_return std::nullopt;
}

QCoro::Task<void> TimelineWindow::loadOlder() {
    const auto token = m_context.sessionToken();
    if ((!m_olderCursor && !m_refillFrom) || m_loadingOlder || !token || m_context.disposed())
        co_return;
    m_loadingOlder = true;
    m_context.notify();
    co_await pageBetweenFlags(pageOlder(*token),
                              [](TimelineWindow &window) { window.m_loadingOlder = false; });
}

QCoro::Task<void> TimelineWindow::pageBetweenFlags(QCoro::Task<void> paging,
                                                   void (*lower)(TimelineWindow &)) {
    QPointer<TimelineWindow> guard(this);
    // Whatever ends the page, the flag drops: a window stuck "loading" would
    // never ask again.
    std::exception_ptr other;
    try {
        co_await std::move(paging);
    } catch (...) {
        other = std::current_exception();
    }
    if (guard && !guard->m_context.disposed()) {
        lower(*guard);
        guard->m_context.notify();
    }
    if (other)
        std::rethrow_exception(other);
}

QCoro::Task<void> TimelineWindow::pageOlder(QString token) {
    QPointer<TimelineWindow> guard(this);
    // After the window let older messages go, the page around the oldest
    // one kept brings them back and says where older history goes on: the
    // walk back starts again from there.
    if (m_refillFrom) {
        m_olderWalk = PagingWalk(m_settings.olderPaging);
        m_olderWalk.restart();
        m_olderCut = false;
    }
    // Scrolling back asks page after page; a server that keeps handing out
    // older pages is not asked as fast as it answers.
    if (const std::chrono::milliseconds wait = m_olderWalk.delayBeforeNext(); wait.count() > 0) {
        co_await delayFor(wait);
        if (!guard || m_context.disposed() || (!m_olderCursor && !m_refillFrom))
            co_return;
    }
    const std::optional<QString> refillFrom = m_refillFrom;
    auto request = historyPage(token, m_olderCursor, refillFrom);
    std::optional<MessagePage> page = co_await std::move(request);
    if (!guard || !page)
        co_return;
    // New to the walk, not to the window: a chat opened from a cached
    // window longer than a page meets the window's own messages on its
    // first older pages.
    bool added = false;
    for (const Message &message : page->messages)
        added = m_olderWalk.note(message.id) || added;
    adopt(std::move(page->messages));
    m_refillFrom.reset();
    m_olderCursor = page->olderCursor;
    // The person reads at the oldest end: the newest messages, farthest
    // from the rows on screen, leave.
    if (m_settings.boundedPagingBack && !m_followsNewest && !m_loadingNewer)
        dropNewestPast(m_settings.limit);
    // A page that hands back a cursor this walk already followed, or
    // that brought no message the walk had not seen, would be asked
    // again for as long as the chat stays open.
    if (!m_olderWalk.take(page->olderCursor, added) && page->olderCursor) {
        m_olderCursor.reset();
        m_olderCut = true;
        m_error = u"Не удалось загрузить историю полностью"_s;
    }
}

QCoro::Task<void> TimelineWindow::loadNewer() {
    const auto token = m_context.sessionToken();
    if (!hasNewer() || m_loadingNewer || !token || m_context.disposed())
        co_return;
    m_loadingNewer = true;
    m_pastGap.clear();
    m_context.notify();
    co_await pageBetweenFlags(pageNewer(*token), [](TimelineWindow &window) {
        window.m_loadingNewer = false;
        window.m_pastGap.clear();
    });
}

QCoro::Task<void> TimelineWindow::pageNewer(QString token) {
    QPointer<TimelineWindow> guard(this);
    const std::optional<QString> refillFrom = m_newerRefillFrom;
    const std::optional<QString> cursor = m_newerCursor;
    // The first page is the one around the newest message kept, as the
    // older side's refill; the pages after it follow its newer cursor.
    auto request = historyPage(token, cursor, refillFrom);
    std::optional<MessagePage> page = co_await std::move(request);
    // A reload or a dropped window while the page was on its way moved the
    // gap: the page no longer fits it.
    if (!guard || !page || m_newerRefillFrom != refillFrom || m_newerCursor != cursor)
        co_return;
    bool added = false;
    for (Message &message : page->messages) {
        const QString id = message.id;
        const bool known = m_byId.contains(id);
        merge(std::move(message));
        // Coming back into the window is no arrival.
        if (!known) {
            added = true;
            m_firstShowings.remove(id);
        }
    }
    m_newerRefillFrom.reset();
    m_newerCursor = page->newerCursor;
    // A page that brings nothing and points at itself again would be asked
    // for as long as the chat stays open.
    if (m_newerCursor && !added && m_newerCursor == cursor) {
        m_newerCursor.reset();
        m_error = u"Не удалось загрузить историю полностью"_s;
    }
    if (!hasNewer()) {
        // The gap is closed: what arrived past it meanwhile joins.
        for (Message &message : std::exchange(m_pastGap, {}))
            merge(std::move(message));
        rememberOnDisk();
    }
    // The person reads at the newer end of what is loaded: the oldest
    // messages, farthest from the rows on screen, leave.
    if (!m_followsNewest && !m_loadingOlder)
        dropOldestPast(m_settings.limit);
}

QCoro::Task<void> TimelineWindow::returnToNewest() {
    QPointer<TimelineWindow> guard(this);
    // A newer page on its way lands first; the newest page replaces it too.
    while (m_loadingNewer) {
        co_await delayFor(std::chrono::milliseconds(20));
        if (!guard || m_context.disposed())
            co_return;
    }
    const auto token = m_context.sessionToken();
    if (!hasNewer() || !token || m_context.disposed())
        co_return;
    m_loadingNewer = true;
    m_pastGap.clear();
    m_context.notify();
    co_await pageBetweenFlags(pageNewest(*token), [](TimelineWindow &window) {
        window.m_loadingNewer = false;
        window.m_pastGap.clear();
    });
}

QCoro::Task<void> TimelineWindow::pageNewest(QString token) {
    QPointer<TimelineWindow> guard(this);
    const std::optional<QString> refillFrom = m_newerRefillFrom;
    const std::optional<QString> cursor = m_newerCursor;
    auto request = historyPage(token, std::nullopt, std::nullopt);
    std::optional<MessagePage> page = co_await std::move(request);
    // A page around a message or a reload meanwhile moved the gap.
    if (!guard || !page || m_newerRefillFrom != refillFrom || m_newerCursor != cursor)
        co_return;
    // What arrived past the gap while the page was on its way is as new as
    // the page or newer: it stays.
    std::vector<Message> arrived = std::exchange(m_pastGap, {});
    QStringList ids;
    for (const Message &message : page->messages)
        ids << message.id;
    forgetConfirmed();
    for (Message &message : page->messages)
        merge(std::move(message));
    for (Message &message : arrived)
        merge(std::move(message));
    // Coming back into the window is no arrival.
    for (const QString &id : std::as_const(ids))
        m_firstShowings.remove(id);
    m_olderCursor = page->olderCursor;
    m_olderKnown = true;
    startOlderWalk();
    for (const QString &id : std::as_const(ids))
        m_olderWalk.note(id);
    rememberOnDisk();
}

QCoro::Task<bool> TimelineWindow::loadAround(QString messageId) {
    const auto token = m_context.sessionToken();
    if (!token || m_context.disposed())
        co_return false;
    if (m_byId.contains(messageId))
        co_return true;
    QPointer<TimelineWindow> guard(this);
    try {
        auto request = m_context.api().history(m_context.chatId(), *token, std::nullopt, messageId);
        MessagePage page = co_await std::move(request);
        if (!guard || m_context.disposed())
            co_return false;
        // The page stands where it belongs even past newer messages let go.
        for (Message &message : page.messages)
            merge(std::move(message));
        m_context.notify();
        co_return m_byId.contains(messageId);
    } catch (const MessagesSessionInvalidException &) {
        if (guard && !m_context.disposed())
            m_context.sessionInvalid();
    } catch (const MessagesApiException &) {
        // Not placed: false lets the caller take its other way to the message.
    }
    co_return false;
}

void TimelineWindow::adopt(std::vector<Message> messages) {
    for (Message &message : messages)
        adoptOne(std::move(message));
}

void TimelineWindow::adoptOne(Message incoming) {
    if (beyondNewerGap(incoming)) {
        // Lost neither way: a page on its way to close the gap may have been
        // cut before it; otherwise a later page brings it.
        if (m_loadingNewer)
            m_pastGap.push_back(std::move(incoming));
        return;
    }
    merge(std::move(incoming));
}

void TimelineWindow::merge(Message incoming) {
    // The server's copy of an own message replaces the row shown under its
    // client id. Only the user's own messages qualify, and only a row not yet
    // stored goes: a client id is chosen by the sender, so a peer naming a
    // visible message's id would otherwise hide it.
    const QString me = m_context.currentUserId();
    if (incoming.clientId && !incoming.clientId->isEmpty() && !me.isEmpty() &&
        incoming.senderId == me) {
        const QString &clientId = *incoming.clientId;
        if (const auto known = m_idByClientId.constFind(clientId);
            known != m_idByClientId.constEnd() && *known != incoming.id)
            m_byId.remove(*known);
        if (const Message *row = m_byId.find(clientId);
            row && clientId != incoming.id && row->delivery != MessageDelivery::stored)
            m_byId.remove(clientId);
        m_idByClientId.insert(clientId, incoming.id);
    }

    const Message *existing = m_byId.find(incoming.id);
    const bool incomingDeleted = incoming.isDeleted();
    // Tombstones are never revived.
    if (existing && existing->isDeleted() && !incomingDeleted)
        return;
    // Lower revisions are ignored; an equal one replaces.
    if (existing && incoming.revision < existing->revision)
        return;
    if (!existing && isLive(incoming))
        m_firstShowings.add(incoming.id);
    if (incomingDeleted)
        incoming.reactions = MessageReactions{{}, std::nullopt, true};
    else if (incoming.reactions)
        incoming.reactions =
            incoming.reactions->over(existing ? existing->reactions : std::nullopt);
    else if (existing)
        incoming.reactions = existing->reactions;
    // A server form without "thread" keeps the thread the store knew.
    const bool carriesThread = incoming.rawNamesThread || incoming.thread;
    if (!carriesThread && existing && existing->thread)
        incoming = incoming.withThread(existing->thread);
    const QString id = incoming.id;
    const bool sequenced = incoming.sequence.has_value();
    m_byId.put(std::move(incoming));
    if (sequenced && m_hooks.sequenced)
        m_hooks.sequenced(id);
    if (incomingDeleted) {
        redactQuotesOf(id);
        if (m_hooks.deleted)
            m_hooks.deleted(id);
    }
}

void TimelineWindow::redactQuotesOf(const QString &messageId) {
    std::vector<Message> redacted;
    for (const Message &message : m_byId.ordered()) {
        if (message.replyTo && message.replyTo->messageId == messageId &&
            message.replyTo->contentType != u"tombstone"_s)
            redacted.push_back(message.withDeletedReply());
    }
    for (Message &message : redacted)
        m_byId.put(std::move(message));
}

} // namespace velmorix
