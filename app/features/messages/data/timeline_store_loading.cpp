/*
 * Fills the timeline from the disk cache and from the server. hydrate puts in the cached window
 * and then restores the outbox, load fetches the newest page, loadOlder walks back page by page,
 * and loadAround fetches the surroundings of one message. The store can be destroyed while a
 * request is out, so after a suspension its members are touched only behind a QPointer check.
 * Server pages go through adopt, which merges them with rows already shown.
 */
#include "timeline_store.h"

#include "core/bounded_wait.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/messages_api.h"

using namespace Qt::StringLiterals;

namespace velmorix {

QCoro::Task<void> TimelineStore::hydrate() {
    QPointer<TimelineStore> guard(this);
    std::exception_ptr failure;
    try {
        co_await hydrateTimeline();
    } catch (...) {
        // The error is kept and rethrown at the end, so a failed cache read does not stop the
        // outbox from being restored. The await has to stand outside the handler because C++
        // forbids co_await in a catch block.
        failure = std::current_exception();
    }
    if (guard)
        co_await restoreOutbox();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> TimelineStore::hydrateTimeline() {
    if (!m_context.cache() || m_context.disposed() || !m_byId.empty())
        co_return;
    QPointer<TimelineStore> guard(this);
    const std::shared_ptr<TimelineCache> cache = m_context.cache();
    auto read = cache->read(m_context.chatId());
    std::optional<CachedTimeline> window = co_await std::move(read);
    // The store is checked for emptiness again because a server page may have arrived during the
    // read, and older cached rows must not overwrite it.
    if (!guard || m_context.disposed() || !m_byId.empty() || !window)
        co_return;
    const QString me = currentUserId();
    for (Message &message : window->messages) {
        // Only own messages may stand in for a pending row (see the merge).
        if (message.clientId && message.senderId == me)
            m_idByClientId.insert(*message.clientId, message.id);
        if (isLive(message))
            m_firstShowings.add(message.id);
        m_byId.put(std::move(message));
    }
    // The cursor and sequence describe the window just put in, so they are restored together with
    // it.
    m_ingest->restore(window->cursor, window->sequence);
    m_phase = TimelinePhase::ready;
    notify();
}

QCoro::Task<void> TimelineStore::load() {
    // Only one load runs at a time. A call during a running load waits for that one and asks for
    // another: three such calls lead to a single extra load. The waiting callers return when the
    // running load ends, not after the extra one.
    if (m_loading.isValid() && !m_loading.isFinished()) {
        m_reloadRequested = true;
        const SharedResult<void> running = m_loading;
        co_await running;
        co_return;
    }
    const SharedResult<void> flight = SharedResult<void>::start(loadFlight(QPointer(this)));
    // A load can end before start returns, for example without a session token. Its clean-up has
    // then already run, so the finished handle is not stored.
    if (!flight.isFinished())
        m_loading = flight;
    co_await flight;
}

QCoro::Task<void> TimelineStore::loadFlight(QPointer<TimelineStore> self) {
    std::exception_ptr failure;
    try {
        co_await self->runLoad();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // The handle must be cleared before load is called again. Otherwise that call would find
        // this flight still unfinished, join it and only set the flag once more.
        self->m_loading = {};
        if (self->m_reloadRequested && !self->m_context.disposed()) {
            self->m_reloadRequested = false;
            fireAndForget(self->load(), u"[timeline] load"_s);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> TimelineStore::runLoad() {
    const auto token = sessionToken();
    if (!token || m_context.disposed())
        co_return;
    m_error.reset();
    // A reload keeps the phase as it is while rows are shown; only an empty timeline goes to
    // loading.
    if (m_byId.empty())
        m_phase = TimelinePhase::loading;
    notify();
    const bool emptyStart = m_byId.empty();
    // Opened before the request goes out and closed by finishHistoryLoad below, after a handled
    // failure as well as after success.
    m_ingest->beginHistoryLoad();
    QPointer<TimelineStore> guard(this);
    std::exception_ptr other;
    try {
        auto request = api().history(m_context.chatId(), *token);
        MessagePage page = co_await std::move(request);
        if (!guard || m_context.disposed())
            co_return;
        adopt(std::move(page.messages));
        // A cached window carries no older cursor, and hydration fills the
        // store before the first page arrives: the first page still gives it.
        if (emptyStart || !m_olderKnown) {
            m_olderCursor = page.olderCursor;
            m_olderKnown = true;
            startOlderWalk();
        }
        // The position is taken over only once the page's messages are in the store.
        m_ingest->adoptHistoryPosition(page.chatSequence, page.chatCursor);
        m_readState->adoptPeerReceipt(page.peerReceipt);
        m_phase = TimelinePhase::ready;
        rememberOnDisk();
        notify();
    } catch (const MessagesSessionInvalidException &) {
        if (guard && !m_context.disposed()) {
            fail(u"Сессия истекла"_s);
            m_context.sessionInvalid();
        }
    } catch (const MessagesApiException &e) {
        if (guard && !m_context.disposed())
            fail(e.message());
    } catch (...) {
        // Kept until the history load has been closed, then passed on to the caller.
        other = std::current_exception();
    }
    if (guard && !m_context.disposed()) {
        m_ingest->finishHistoryLoad();
    }
    if (other)
        std::rethrow_exception(other);
}

void TimelineStore::startOlderWalk() {
    // A new walk knows none of the ids and cursors of the one before.
    m_olderWalk = PagingWalk(m_env.olderPaging);
    m_olderWalk.restart(m_olderCursor);
    m_olderCut = false;
}

QCoro::Task<void> TimelineStore::loadOlder() {
    const auto token = sessionToken();
    // A second call during a running one returns at once without waiting for it. Either an older
    // cursor or a refill point is enough to go on.
    if ((!m_olderCursor && !m_refillFrom) || m_loadingOlder || !token || m_context.disposed())
        co_return;
    m_loadingOlder = true;
    notify();
    QPointer<TimelineStore> guard(this);
    std::exception_ptr other;
    // After the window let older messages go, the page around the oldest
    // one kept brings them back and says where older history goes on: the
    // walk back starts again from there.
    if (m_refillFrom) {
        m_olderWalk = PagingWalk(m_env.olderPaging);
        m_olderWalk.restart();
        m_olderCut = false;
    }
    // Scrolling back asks page after page; a server that keeps handing out
    // older pages is not asked as fast as it answers.
    if (const std::chrono::milliseconds wait = m_olderWalk.delayBeforeNext(); wait.count() > 0) {
        co_await delayFor(wait);
        if (!guard || m_context.disposed())
            co_return;
        // Both starting points may have been cleared during the wait, and then there is nothing
        // left to ask for.
        if (!m_olderCursor && !m_refillFrom) {
            m_loadingOlder = false;
            notify();
            co_return;
        }
    }
    // Copied after the wait so that the request uses the current values. The refill point goes
    // first; the cursor is dereferenced only without one, when the checks above guarantee that it
    // is set.
    const std::optional<QString> refillFrom = m_refillFrom;
    const std::optional<QString> cursor = m_olderCursor;
    try {
        auto request = refillFrom
                           ? api().history(m_context.chatId(), *token, std::nullopt, *refillFrom)
                           : api().history(m_context.chatId(), *token, *cursor);
        MessagePage page = co_await std::move(request);
        if (!guard || m_context.disposed())
            co_return;
        bool added = false;
        for (const Message &message : page.messages) {
            // note runs for each message, even once added is true, so that the walk records every
            // id. The lookup must come before adopt, after which new messages would look already
            // held. A page with one held and one new, unseen message gives added as true.
            const bool unseen = m_olderWalk.note(message.id);
            added = added || (unseen && !m_byId.contains(message.id));
        }
        adopt(std::move(page.messages));
        // Cleared only after a page has arrived, so a failed request leaves the refill point for
        // the next try.
        m_refillFrom.reset();
        m_olderCursor = page.olderCursor;
        // A page that hands back a cursor this walk already followed, or
        // that brought no message the walk had not seen, would be asked
        // again for as long as the chat stays open.
        if (!m_olderWalk.take(page.olderCursor, added) && page.olderCursor) {
            m_olderCursor.reset();
            m_olderCut = true;
            m_error = u"Не удалось загрузить историю полностью"_s;
        }
    } catch (const MessagesSessionInvalidException &) {
        if (guard && !m_context.disposed())
            m_context.sessionInvalid();
    } catch (const MessagesApiException &e) {
        if (guard && !m_context.disposed())
            m_error = e.message();
    } catch (...) {
        other = std::current_exception();
    }
    if (guard && !m_context.disposed()) {
        m_loadingOlder = false;
        notify();
    }
    if (other)
        std::rethrow_exception(other);
}

QCoro::Task<bool> TimelineStore::loadAround(QString messageId) {
    const auto token = sessionToken();
    if (!token || m_context.disposed())
        co_return false;
    // A message already held needs no request.
    if (m_byId.contains(messageId))
        co_return true;
    QPointer<TimelineStore> guard(this);
    try {
        auto request = api().history(m_context.chatId(), *token, std::nullopt, messageId);
        MessagePage page = co_await std::move(request);
        if (!guard || m_context.disposed())
            co_return false;
        adopt(std::move(page.messages));
        notify();
        // True only if the message is now in the store. The older cursor is not touched, so
        // scrolling back continues from where it was, and an API failure gives false without
        // setting m_error.
        co_return m_byId.contains(messageId);
    } catch (const MessagesSessionInvalidException &) {
        if (guard && !m_context.disposed())
            m_context.sessionInvalid();
    } catch (const MessagesApiException &) {
    }
    co_return false;
}

} // namespace velmorix
