/*
 * Closes gaps in the chat by walking the server's sync pages from the saved cursor and applying
 * events in unbroken sequence. When the walk cannot close the gap, it loads the newest page or
 * resets the chat, keeping only unsent rows. Live events set aside in a buffer are drained once
 * recovery ends, and a gap found then may start another pass. Changes of the realtime connection
 * trigger a fresh load, a delivered report and a retry of failed messages.
 */
#include "timeline_store.h"

#include "core/bounded_wait.h"
#include "core/diagnostics/diagnostic_record.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/messages_api.h"
#include "features/realtime/realtime_connection.h"

using namespace Qt::StringLiterals;

namespace velmorix {

void TimelineStore::startRecovery() {
    fireAndForget(recover(), u"[timeline] recovery"_s);
}

// Runs one recovery at a time. The loop and its handlers only set an outcome, and the steps that
// follow from it come after the try block, since co_await is not allowed inside a handler.
QCoro::Task<void> TimelineStore::recover() {
    if (m_recovering || m_disposed)
        co_return;
    auto token = sessionToken();
    if (!token)
        co_return;
    QPointer<TimelineStore> guard(this);
    // Without a cursor there is nothing to continue from, so the newest page is loaded.
    if (!m_syncCursor) {
        co_await load();
        co_return;
    }
    // Kept to see at the end whether this pass moved the chat on at all.
    const std::optional<std::int64_t> start = m_chatPosition;
    m_recovering = true;
    notify();

    enum class Outcome { complete, reload, reset, refused, sessionInvalid, failed, cut };
    Outcome outcome = Outcome::complete;
    std::exception_ptr other;
    QString cursor = *m_syncCursor;
    // A server whose pages keep saying there is more, at cursors this walk
    // already followed or without moving the chat on, must neither keep the
    // store asking for ever nor be asked as fast as it answers.
    PagingWalk walk(m_env.recoveryPaging);
    walk.restart(cursor);
    try {
        while (true) {
            if (const std::chrono::milliseconds wait = walk.delayBeforeNext(); wait.count() > 0) {
                co_await delayFor(wait);
                if (!guard || m_disposed)
                    co_return;
                // Read again because the session may have changed during the wait. Without one the
                // walk ends quietly and keeps what it has applied.
                token = sessionToken();
                if (!token)
                    break;
            }
            const std::optional<std::int64_t> before = m_chatPosition;
            auto request = api().sync(m_chatId, cursor, *token);
            ChatRecoveryPage page = co_await std::move(request);
            if (!guard || m_disposed)
                co_return;
            if (page.resetRequired) {
                outcome = Outcome::reset;
                break;
            }
            for (ChatEvent &event : page.events) {
                // At position 7, event 8 is applied, but 11 straight after it means that 9 and 10
                // are absent, so a reload is chosen. Event 6 is only remembered by id. With no
                // position yet, -1 makes 0 the first sequence accepted.
                const std::int64_t position = m_chatPosition.value_or(-1);
                if (event.sequence > position) {
                    if (event.sequence != position + 1) {
                        outcome = Outcome::reload;
                        break;
                    }
                    applyEvent(fromChatEvent(std::move(event)), false);
                } else {
                    remember(event.id);
                }
            }
            // The break above left only the loop over events; this one ends the walk before the
            // cursor is saved.
            if (outcome == Outcome::reload)
                break;
            // The server claims a position past the events it delivered.
            if (m_chatPosition.value_or(-1) < page.sequence) {
                outcome = Outcome::reload;
                break;
            }
            // Saved only once the whole page is applied. Saved earlier, a walk broken off midway
            // would later continue past events that never arrived.
            m_syncCursor = page.nextCursor;
            rememberOnDisk();
            if (!page.hasMore)
                break;
            if (!walk.take(page.nextCursor, m_chatPosition != before)) {
                outcome = Outcome::cut;
                break;
            }
            cursor = page.nextCursor;
            token = sessionToken();
            if (!token)
                break;
        }
    } catch (const MessagesRecoveryImpossibleException &) {
        outcome = Outcome::refused;
    } catch (const MessagesSessionInvalidException &) {
        outcome = Outcome::sessionInvalid;
    } catch (const MessagesApiException &) {
        outcome = Outcome::failed;
    } catch (...) {
        other = std::current_exception();
    }
    if (!guard || m_disposed)
        co_return;

    if (other) {
        // The flag is cleared and the buffer drained before the error is thrown, or the store
        // would go on as if still recovering.
        m_recovering = false;
        drainBuffer();
        notify();
        std::rethrow_exception(other);
    }
    if (outcome == Outcome::reset) {
        co_await hardReset();
        co_return;
    }
    if (outcome == Outcome::refused) {
        // The server no longer knows the cursor: start over from the newest page.
        m_recovering = false;
        // The buffered events belong to the state being given up; those that arrive during the
        // load are drained after it.
        m_buffer.clear();
        co_await load();
        if (!guard || m_disposed)
            co_return;
        drainBuffer();
        notify();
        co_return;
    }
    if (outcome == Outcome::sessionInvalid && m_onSessionInvalid)
        m_onSessionInvalid();
    if (outcome == Outcome::cut)
        recordRecoveryCut(walk);
    if (!guard || m_disposed)
        co_return;
    m_recovering = false;
    // True when the buffer shows that events are still absent before the ones it holds.
    const bool gap = drainBuffer();
    notify();
    if (outcome == Outcome::reload) {
        m_buffer.clear();
        co_await load();
        co_return;
    }
    // Another pass only when this one moved: a server that answers without
    // progress must not keep the store looping. A walk that was cut leaves
    // the gap to the next live event or the next reconnection, as a failed
    // page does.
    if (gap && outcome != Outcome::cut && !m_recovering && !m_loadingHistory &&
        m_chatPosition != start)
        startRecovery();
}

// Writes down why the walk was cut, after how many pages and at which position, without making
// recovery wait for the write.
void TimelineStore::recordRecoveryCut(const PagingWalk &walk) const {
    QString reason;
    switch (walk.cut()) {
    case PagingCut::repeatedCursor:
        reason = u"repeated_cursor"_s;
        break;
    case PagingCut::emptyPage:
        reason = u"no_progress"_s;
        break;
    case PagingCut::pageLimit:
        reason = u"page_limit"_s;
        break;
    case PagingCut::none:
        reason = u"unknown"_s;
        break;
    }
    DiagnosticFacts facts{
        {u"chat"_s, m_chatId},
        {u"reason"_s, reason},
        {u"pages"_s, walk.pages()},
        {u"position"_s, m_chatPosition ? QVariant::fromValue(*m_chatPosition) : QVariant()}};
    fireAndForget(DiagnosticRecord::write(u"timeline.recovery_cut"_s, std::move(facts)),
                  u"[timeline] diagnostics"_s);
}

// Drops the server's part of the chat in memory and on disk, then loads it anew.
QCoro::Task<void> TimelineStore::hardReset() {
    QPointer<TimelineStore> guard(this);
    m_recovering = false;
    hardResetConfirmed();
    if (m_cache) {
        // A write still waiting could put the old timeline back after the cache has forgotten it.
        cancelDiskWrite();
        const std::shared_ptr<TimelineCache> cache = m_cache;
        auto forget = cache->forget(m_chatId);
        co_await std::move(forget);
        if (!guard || m_disposed)
            co_return;
    }
    co_await load();
    if (!guard || m_disposed)
        co_return;
    m_recovering = false;
    drainBuffer();
    notify();
}

// Clears what came from the server and keeps rows that are not stored, since the server could not
// give those back. Cursor and position go together, so a later recovery without them turns into a
// load.
void TimelineStore::hardResetConfirmed() {
    m_deleting.clear();
    m_editing.clear();
    m_editIds.clear();
    // Copied out before the index is cleared, then put back.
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
    m_olderKnown = false;
    m_syncCursor.reset();
    m_chatPosition.reset();
    m_unsequenced = false;
    m_buffer.clear();
    m_seenEventIds.clear();
    m_pins.clear();
    ++m_pinsGeneration;
    m_pinsTouched.reset();
    m_loadingPins = false;
    // Started last, when the old pins and their state are already cleared.
    fireAndForget(loadPins(), u"[timeline] pins"_s);
}

// Tells two things apart: the connection being ready, and the server having this chat among its
// subscriptions, which may come later.
void TimelineStore::onRealtimeStatus() {
    if (m_disposed || !m_realtime)
        return;
    const bool ready = m_realtime->status() == RealtimeStatus::ready;
    const bool confirmed = ready && m_realtime->subscribedChats().contains(m_chatId);
    const bool newlyConfirmed = confirmed && !m_chatConfirmed;
    // Stored before the early return below, so that one confirmation causes one load.
    m_chatConfirmed = confirmed;
    if (ready == m_realtimeReady) {
        // The page loaded on becoming ready may precede the server taking
        // the subscription; an event published in between reaches no socket
        // and would stay missing until a later one shows the gap.
        if (newlyConfirmed && m_phase == TimelinePhase::ready)
            fireAndForget(load(), u"[timeline] load"_s);
        return;
    }
    m_realtimeReady = ready;
    if (!ready) {
        // Events buffered before the break no longer join up with what follows; the load on the
        // next connection replaces them.
        m_buffer.clear();
        return;
    }
    // A position refused on the old connection may be reported again on the new one.
    m_deliveredFailedAt = 0;
    reportDelivered();
    if (m_phase == TimelinePhase::ready)
        fireAndForget(load(), u"[timeline] load"_s);
    // Failed rows get another try now that the server can be reached.
    fireAndForget(flush(), u"[timeline] flush"_s);
}

} // namespace velmorix
