/*
 * Turns a chat's events into one gapless sequence and hands each to the host for its effect. Live
 * frames pass through ingest, which applies the next one in line, drops old ones and buffers those
 * that came too early; a hole starts recover, which walks the sync pages from the stored cursor.
 * Both paths end in applyEvent, which moves the chat position. Where syncing cannot close the
 * hole, the host reloads the newest page, and history loads report back through
 * adoptHistoryPosition and finishHistoryLoad. After a suspension the coroutines check that the
 * object and its context still live before going on.
 */
#include "timeline_ingest.h"

#include "core/async.h"
#include "core/bounded_wait.h"
#include "core/diagnostics/diagnostic_record.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_context.h"
#include "features/messages/domain/message_envelopes.h"
#include "features/realtime/realtime_connection.h"
#include "features/realtime/socket_event.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

TimelineIngest::TimelineIngest(TimelineContext &context, Host &host, RealtimeConnection *realtime,
                               PagingLimits recoveryPaging)
    : m_context(context)
    , m_host(host)
    , m_realtime(realtime)
    , m_recoveryPaging(recoveryPaging) {
    if (m_realtime) {
        m_eventSubscription =
            connect(m_realtime, &RealtimeConnection::eventReceived, this, &TimelineIngest::onEvent);
        m_statusSubscription = connect(m_realtime, &RealtimeConnection::changed, this,
                                       &TimelineIngest::onRealtimeStatus);
        // The connection may already be ready, and the signal tells of changes from here on, so
        // the present state is read once.
        m_realtimeReady = m_realtime->status() == RealtimeStatus::ready;
        m_chatConfirmed =
            m_realtimeReady && m_realtime->subscribedChats().contains(m_context.chatId());
    }
}

void TimelineIngest::dispose() {
    for (auto *subscription : {&m_eventSubscription, &m_statusSubscription}) {
        disconnect(*subscription);
        *subscription = {};
    }
}

// A position without a cursor still orders live events, but a gap then leads to a reload instead
// of a sync.
void TimelineIngest::restore(std::optional<QString> cursor, std::optional<std::int64_t> sequence) {
    m_syncCursor = std::move(cursor);
    m_chatPosition = sequence;
}

void TimelineIngest::adoptHistoryPosition(std::optional<std::int64_t> sequence,
                                          const std::optional<QString> &cursor) {
    // The -1 lets a first page at sequence 0 count. An equal position is accepted too, which
    // refreshes the cursor; a page behind the store changes neither, so the cursor never comes
    // from an older page than the position.
    if (sequence && *sequence >= m_chatPosition.value_or(-1)) {
        m_chatPosition = sequence;
        if (cursor)
            m_syncCursor = cursor;
    }
    // A page that gives no position lets ingest apply events as they arrive, as long as no
    // position is known.
    m_unsequenced = !sequence;
}

void TimelineIngest::finishHistoryLoad() {
    m_loadingHistory = false;
    const bool gap = drainBuffer();
    m_context.notify();
    // The flags are read after notify, so a load or recovery under way by then is not doubled.
    if (gap && !m_recovering && !m_loadingHistory)
        startRecovery();
}

// With no position and m_unsequenced false, ingest buffers new events until a history page says
// where the chat stands.
void TimelineIngest::forget() {
    m_syncCursor.reset();
    m_chatPosition.reset();
    m_unsequenced = false;
    m_buffer.clear();
    m_seenEventIds.clear();
}

TimelineEvent TimelineEvent::from(ChatEvent event) {
    return TimelineEvent{std::move(event.id), std::move(event.type), event.version, event.sequence,
                         std::make_shared<const Json>(std::move(event.data))};
}

void TimelineIngest::onEvent(const SocketEvent &frame) {
    if (m_context.disposed())
        return;
    const auto scopeType = frame.scopeType();
    if (!scopeType || *scopeType != u"chat")
        return;
    const auto scopeId = frame.scopeId();
    if (!scopeId || *scopeId != m_context.chatId())
        return;
    auto id = frame.id();
    const auto sequence = frame.sequence();
    // Without an id an event cannot be recognised when repeated, and without a sequence it cannot
    // be ordered.
    if (!id || !sequence)
        return;
    const Json &data = frame.data();
    ingest(TimelineEvent{std::move(*id), frame.type(), frame.version().value_or(1), *sequence,
                         frame.sharedMember(&data)});
}

// At position 10, event 9 is just remembered, 11 is applied, and 13 is buffered and starts a
// recovery for 11 and 12.
void TimelineIngest::ingest(TimelineEvent event) {
    if (m_seenEventIds.contains(event.id))
        return;
    if (m_chatPosition) {
        const std::int64_t position = *m_chatPosition;
        if (event.sequence <= position) {
            remember(event.id);
            return;
        }
        // During a recovery or a load even the next event in line waits, because the pages being
        // fetched may carry it and move the position themselves.
        if (m_recovering || m_loadingHistory || event.sequence > position + 1) {
            m_buffer.push_back(std::move(event));
            if (!m_recovering && !m_loadingHistory)
                startRecovery();
            return;
        }
        applyEvent(event, true);
        m_host.notifyLive();
        return;
    }
    // No page has yet said where the chat stands, so it is unknown whether this event is already
    // part of the history being loaded.
    if (!m_unsequenced) {
        m_buffer.push_back(std::move(event));
        return;
    }
    // This sets the position from the event, so the following events go through the strict
    // ordering above.
    applyEvent(event, true);
    m_host.notifyLive();
}

// At position 10, a buffer of 13, 11, 12, 12 sorts to 11, 12, 12, 13: the second 12 is just
// remembered and the rest are applied, ending at 13. With 11 and 13 alone, 13 stays and a gap is
// reported.
bool TimelineIngest::drainBuffer() {
    if (m_buffer.empty())
        return false;
    // Sorting first lets one pass suffice, since each applied event can make its successor the
    // next in line.
    std::stable_sort(
        m_buffer.begin(), m_buffer.end(),
        [](const TimelineEvent &a, const TimelineEvent &b) { return a.sequence < b.sequence; });
    std::vector<TimelineEvent> stayed;
    for (TimelineEvent &event : m_buffer) {
        if (!m_chatPosition) {
            stayed.push_back(std::move(event));
        } else if (event.sequence <= *m_chatPosition) {
            remember(event.id);
        } else if (event.sequence == *m_chatPosition + 1) {
            applyEvent(event, true);
        } else {
            stayed.push_back(std::move(event));
        }
    }
    m_buffer = std::move(stayed);
    // Leftovers count as a gap only against a known position, and not after a history page that
    // came without one.
    return !m_buffer.empty() && m_chatPosition && !m_unsequenced;
}

void TimelineIngest::remember(const QString &eventId) {
    m_seenEventIds.add(eventId);
}

// Does not check the order itself; callers pass the next event in line, or the first one when no
// position is known. The disk write is requested last, when the position already covers the
// effect.
void TimelineIngest::applyEvent(const TimelineEvent &event, bool live) {
    m_host.applyEffect(event, live);
    m_chatPosition = event.sequence;
    remember(event.id);
    m_host.rememberOnDisk();
}

void TimelineIngest::startRecovery() {
    fireAndForget(recover(), u"[timeline] recovery"_s);
}

QCoro::Task<void> TimelineIngest::recover() {
    if (m_recovering || m_context.disposed())
        co_return;
    auto token = m_context.sessionToken();
    if (!token)
        co_return;
    // The object may be destroyed while the coroutine is suspended; the pointer then turns null,
    // and no member may be touched.
    QPointer<TimelineIngest> guard(this);
    if (!m_syncCursor) {
        co_await m_host.reload();
        co_return;
    }
    // Kept to tell at the end whether this pass moved the chat at all.
    const std::optional<std::int64_t> start = m_chatPosition;
    m_recovering = true;
    m_context.notify();

    enum class Outcome { complete, reload, reset, refused, sessionInvalid, failed, cut };
    Outcome outcome = Outcome::complete;
    std::exception_ptr other;
    QString cursor = *m_syncCursor;
    // A server whose pages keep saying there is more, at cursors this walk
    // already followed or without moving the chat on, must neither keep the
    // store asking for ever nor be asked as fast as it answers.
    PagingWalk walk(m_recoveryPaging);
    walk.restart(cursor);
    try {
        while (true) {
            if (const std::chrono::milliseconds wait = walk.delayBeforeNext(); wait.count() > 0) {
                co_await delayFor(wait);
                if (!guard || m_context.disposed())
                    co_return;
                // The session may have changed during the wait, so the token is read anew. Without
                // one the walk ends as if complete, and the buffer is still drained below.
                token = m_context.sessionToken();
                if (!token)
                    break;
            }
            const std::optional<std::int64_t> before = m_chatPosition;
            auto request = m_context.api().sync(m_context.chatId(), cursor, *token);
            ChatRecoveryPage page = co_await std::move(request);
            if (!guard || m_context.disposed())
                co_return;
            if (page.resetRequired) {
                outcome = Outcome::reset;
                break;
            }
            // At position 20, a page with 20, 21 and 23 has 20 remembered and 21 applied, and 23
            // shows a hole inside the page itself, which calls for a reload.
            for (ChatEvent &event : page.events) {
                const std::int64_t position = m_chatPosition.value_or(-1);
                if (event.sequence > position) {
                    if (event.sequence != position + 1) {
                        outcome = Outcome::reload;
                        break;
                    }
                    applyEvent(TimelineEvent::from(std::move(event)), false);
                } else {
                    remember(event.id);
                }
            }
            // The break above leaves just the inner loop, so the outcome is tested again here.
            if (outcome == Outcome::reload)
                break;
            // The server claims a position past the events it delivered.
            if (m_chatPosition.value_or(-1) < page.sequence) {
                outcome = Outcome::reload;
                break;
            }
            // Stored after the whole page is applied. If the walk stops midway, the next one
            // repeats this page, and the events already applied fall at or below the position and
            // are skipped.
            m_syncCursor = page.nextCursor;
            m_host.rememberOnDisk();
            if (!page.hasMore)
                break;
            if (!walk.take(page.nextCursor, m_chatPosition != before)) {
                outcome = Outcome::cut;
                break;
            }
            cursor = page.nextCursor;
            token = m_context.sessionToken();
            if (!token)
                break;
        }
    } catch (const MessagesRecoveryImpossibleException &) {
        // C++ allows no co_await inside a catch handler, so the handlers note the outcome and the
        // awaiting work follows after them.
        outcome = Outcome::refused;
    } catch (const MessagesSessionInvalidException &) {
        outcome = Outcome::sessionInvalid;
    } catch (const MessagesApiException &) {
        outcome = Outcome::failed;
    } catch (...) {
        other = std::current_exception();
    }
    if (!guard || m_context.disposed())
        co_return;

    // The flag is released and the buffer drained before rethrowing; left set, it would hold back
    // live events and block further recoveries.
    if (other) {
        m_recovering = false;
        drainBuffer();
        m_context.notify();
        std::rethrow_exception(other);
    }
    if (outcome == Outcome::reset) {
        co_await hardReset();
        co_return;
    }
    if (outcome == Outcome::refused) {
        // The server no longer knows the cursor: start over from the newest page.
        m_recovering = false;
        // The buffered events are dropped in favour of the fresh page; the drain after the reload
        // handles those that arrive meanwhile.
        m_buffer.clear();
        co_await m_host.reload();
        if (!guard || m_context.disposed())
            co_return;
        drainBuffer();
        m_context.notify();
        co_return;
    }
    if (outcome == Outcome::sessionInvalid)
        m_context.sessionInvalid();
    if (outcome == Outcome::cut)
        recordRecoveryCut(walk);
    // Checked again, since reporting the invalid session may have disposed the context.
    if (!guard || m_context.disposed())
        co_return;
    // Cleared before draining and notifying, so that whoever is notified sees the recovery as
    // finished.
    m_recovering = false;
    const bool gap = drainBuffer();
    m_context.notify();
    if (outcome == Outcome::reload) {
        // The drain has applied what it could; what is left lies beyond the hole and gives way to
        // the reloaded page.
        m_buffer.clear();
        co_await m_host.reload();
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

void TimelineIngest::recordRecoveryCut(const PagingWalk &walk) const {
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
    // The position is an empty QVariant when the chat has none, which keeps it distinct from
    // position 0.
    DiagnosticFacts facts{
        {u"chat"_s, m_context.chatId()},
        {u"reason"_s, reason},
        {u"pages"_s, walk.pages()},
        {u"position"_s, m_chatPosition ? QVariant::fromValue(*m_chatPosition) : QVariant()}};
    fireAndForget(DiagnosticRecord::write(u"timeline.recovery_cut"_s, std::move(facts)),
                  u"[timeline] diagnostics"_s);
}

// Used when the server asks for a reset: confirmed messages, position, cursor, buffer and seen ids
// go first, then the cached copy, and the newest page is loaded into the empty state.
QCoro::Task<void> TimelineIngest::hardReset() {
    QPointer<TimelineIngest> guard(this);
    m_recovering = false;
    m_host.forgetConfirmed();
    forget();
    if (const std::shared_ptr<TimelineCache> cache = m_context.cache()) {
        // A write still waiting could put the old window back after the cache has forgotten it.
        m_host.cancelDiskWrite();
        auto forgetting = cache->forget(m_context.chatId());
        co_await std::move(forgetting);
        if (!guard || m_context.disposed())
            co_return;
    }
    co_await m_host.reload();
    if (!guard || m_context.disposed())
        co_return;
    m_recovering = false;
    drainBuffer();
    m_context.notify();
}

void TimelineIngest::onRealtimeStatus() {
    if (m_context.disposed() || !m_realtime)
        return;
    const bool ready = m_realtime->status() == RealtimeStatus::ready;
    // Confirmation counts only while the connection is ready, so a disconnect resets it and the
    // next subscription is new again.
    const bool confirmed = ready && m_realtime->subscribedChats().contains(m_context.chatId());
    const bool newlyConfirmed = confirmed && !m_chatConfirmed;
    m_chatConfirmed = confirmed;
    if (ready == m_realtimeReady) {
        // The page loaded on becoming ready may precede the server taking
        // the subscription; an event published in between reaches no socket
        // and would stay missing until a later one shows the gap.
        if (newlyConfirmed)
            m_host.connectionRegained(false);
        return;
    }
    m_realtimeReady = ready;
    if (!ready) {
        // The position stays, so events missed while offline show up as a gap once later ones
        // arrive.
        m_buffer.clear();
        return;
    }
    // When readiness and the subscription come in one change, the host gets this single call and
    // not the other one as well.
    m_host.connectionRegained(true);
}

} // namespace velmorix
