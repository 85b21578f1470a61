#include "chat_list_sync.h"

#include "core/bounded_wait.h"
#include "core/checked_number.h"
#include "core/diagnostics/diagnostic_record.h"
#include "core/errors.h"
#include "core/json_type_error.h"
#include "features/chats/data/chat_access_ledger.h"
#include "features/chats/data/chat_list_cache_link.h"
#include "features/chats/data/chat_list_context.h"
#include "features/chats/data/chats_api.h"
#include "features/realtime/realtime_connection.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

const QString upserted = u"chat.list_item.upserted"_s;
const QString removed = u"chat.list_item.removed"_s;
const QString threadState = u"thread.state.updated"_s;
const QString accessRevokedType = u"chat.access_revoked"_s;

// Lets a failure of a run nobody waits for reach the log.
QCoro::Task<void> awaitRun(SharedResult<void> run) {
    co_await run;
}

} // namespace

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

ChatListSync::ChatListSync(ChatListContext &context, Host &host, ChatAccessLedger &access,
                           ChatListCacheLink &cache, RealtimeConnection *realtime,
                           PagingLimits paging)
    : m_context(context)
    , m_host(host)
    , m_access(access)
    , m_cache(cache)
    , m_realtime(realtime)
    , m_walk(paging) {
    if (realtime) {
        m_eventConnection =
            connect(realtime, &RealtimeConnection::eventReceived, this, &ChatListSync::handleEvent);
        m_statusConnection =
            connect(realtime, &RealtimeConnection::changed, this, &ChatListSync::handleStatus);
        m_realtimeWasReady = realtime->status() == RealtimeStatus::ready;
    }
}

void ChatListSync::restart(std::optional<QString> cursor, std::optional<std::int64_t> sequence) {
    m_accountCursor = std::move(cursor);
    m_accountSequence = sequence;
    m_events.forgetSeen();
}

void ChatListSync::restore(std::optional<QString> cursor, std::optional<std::int64_t> sequence) {
    m_accountCursor = std::move(cursor);
    m_accountSequence = sequence;
}

void ChatListSync::adoptCursor(const std::optional<QString> &cursor) {
    if (!m_accountCursor)
        m_accountCursor = cursor;
}

void ChatListSync::clear() {
    m_events.clear();
    m_walk.restart();
    m_accountCursor.reset();
    m_accountSequence.reset();
    // Runs of the old generation drop their results: a later load must not
    // join them, or it would end without a result (a list left syncing for
    // good).
    m_run.reset();
    ++m_serial;
}

void ChatListSync::dispose() {
    disconnect(m_eventConnection);
    disconnect(m_statusConnection);
}

void ChatListSync::handleEvent(const SocketEvent &event) {
    if (m_context.disposed())
        return;
    try {
        if (event.type() == accessRevokedType) {
            m_access.applyRevocation(event);
            return;
        }
        if (event.scopeType() != u"account"_s && event.type() != upserted &&
            event.type() != removed)
            return;
        if (m_host.phase() == ChatListPhase::live)
            applyEvent(event, true);
        else
            m_events.hold(event);
    } catch (const std::exception &) {
        // A field of the wrong type: the event is dropped with nothing of it
        // recorded.
    }
}

void ChatListSync::handleStatus() {
    if (m_context.disposed() || !m_realtime)
        return;
    const bool ready = m_realtime->status() == RealtimeStatus::ready;
    if (ready && !m_realtimeWasReady && m_host.phase() == ChatListPhase::live) {
        m_host.setPhase(ChatListPhase::syncing);
        fireAndForget(awaitRun(catchUp()), u"chat list catch-up"_s);
    }
    m_realtimeWasReady = ready;
}

void ChatListSync::applyEvent(const SocketEvent &event, bool live) {
    const std::optional<QString> id = event.id();
    if (id && m_events.seen(*id))
        return;
    const std::optional<std::int64_t> s = event.sequence();
    const std::optional<std::int64_t> a = m_accountSequence;
    // After the largest sequence nothing can follow: no gap to fill, and the
    // event below is old.
    const std::optional<std::int64_t> next = a ? checkedAdd(*a, 1) : std::nullopt;
    if (live && s && (!a || (next && *s > *next))) {
        m_events.hold(event);
        m_host.setPhase(ChatListPhase::syncing);
        fireAndForget(awaitRun(catchUp()), u"chat list catch-up"_s);
        return;
    }
    if (s && a && *a >= *s)
        return;

    std::optional<QString> writtenRow;
    std::optional<QString> removedId;
    const std::optional<std::int64_t> version = event.version();
    if (!version || *version == 1) {
        if (event.type() == upserted)
            m_host.applyUpsert(event, writtenRow);
        else if (event.type() == removed)
            m_access.applyRemoval(event, removedId);
        else if (event.type() == threadState)
            m_host.applyThreadState(event);
    }
    if (s)
        m_accountSequence = s;
    if (id)
        m_events.noteSeen(*id);
    m_cache.writeChange(writtenRow, removedId);
    // An upsert changes its one row at most; the other events may reach
    // threads and titles. A flood of live upserts is told once per frame.
    if (event.type() != upserted)
        m_context.notify();
    else if (live)
        m_host.notifyLive(writtenRow ? QStringList{*writtenRow} : QStringList{});
    else
        m_context.notify(writtenRow ? QStringList{*writtenRow} : QStringList{});
}

SharedResult<void> ChatListSync::catchUp() {
    if (m_run && !m_run->isFinished())
        return *m_run;
    const quint64 serial = ++m_serial;
    SharedResult<void> run = SharedResult<void>::start(runCatchUp(serial));
    // A run that ended at once has already forgotten itself.
    if (!run.isFinished() && m_serial == serial)
        m_run = run;
    return run;
}

QCoro::Task<void> ChatListSync::runCatchUp(quint64 serial) {
    QPointer<ChatListSync> self(this);
    const auto forget = [this, &self, serial] {
        if (self && m_serial == serial)
            m_run.reset();
    };
    std::optional<QString> cursor = m_accountCursor;
    const std::optional<QString> tok = m_context.token();
    if (!cursor || !tok) {
        forget();
        finishCatchUp();
        co_return;
    }
    const int generation = m_context.generation();
    m_walk.restart(cursor);
    bool cut = false;
    try {
        while (true) {
            // A server that keeps saying there is more is not asked as fast
            // as it answers.
            if (const std::chrono::milliseconds wait = m_walk.delayBeforeNext(); wait.count() > 0) {
                co_await delayFor(wait);
                if (!self || m_context.outdated(generation)) {
                    forget();
                    co_return;
                }
            }
            auto request = m_context.api()->sync(*tok, *cursor);
            ChatSyncPage page = co_await std::move(request);
            if (!self || m_context.outdated(generation)) {
                forget();
                co_return;
            }
            if (page.resetRequired) {
                m_events.dropHeld();
                forget();
                ++m_serial;
                auto forgetting = m_cache.forget();
                co_await std::move(forgetting);
                if (!self || m_context.outdated(generation))
                    co_return;
                auto reload = m_host.reload();
                co_await std::move(reload);
                co_return;
            }
            bool added = false;
            for (Json &frame : page.events) {
                std::optional<SocketEvent> event = SocketEvent::tryFrom(std::move(frame));
                if (!event)
                    continue;
                added = noteSyncEvent(*event) || added;
                try {
                    applyEvent(*event, false);
                } catch (const JsonTypeError &) {
                    // Skipped as a live event would be: failing the page would
                    // fail every catch-up at this cursor.
                }
            }
            if (!m_accountSequence)
                m_accountSequence = page.sequence;
            const std::optional<QString> next = page.nextCursor ? page.nextCursor : cursor;
            cursor = next;
            m_accountCursor = cursor;
            m_cache.writeChange(std::nullopt, std::nullopt);
            if (!page.hasMore)
                break;
            // A page that has more at a cursor this catch-up already read, or
            // that brought nothing new, would be asked again and again: it
            // ends the catch-up as a failed page would.
            if (!m_walk.take(next, added)) {
                cut = true;
                break;
            }
        }
    } catch (const ChatsSessionInvalidException &) {
        forget();
        if (self)
            m_context.revalidate();
        co_return;
    } catch (const ChatsApiException &) {
        if (!self)
            co_return;
    } catch (...) {
        forget();
        throw;
    }
    forget();
    if (!self || m_context.outdated(generation))
        co_return;
    finishCatchUp();
    if (cut)
        m_host.catchUpCut();
}

bool ChatListSync::noteSyncEvent(const SocketEvent &event) {
    if (const std::optional<QString> id = event.id())
        return m_walk.note(u"id:"_s + *id);
    if (const std::optional<std::int64_t> sequence = event.sequence())
        return m_walk.note(u"sequence:"_s + QString::number(*sequence));
    // Nothing tells it from an event already read: it counts as new.
    return true;
}

void ChatListSync::finishCatchUp() {
    if (m_context.disposed())
        return;
    m_host.setPhase(ChatListPhase::live);
    if (m_events.held() > 0) {
        for (const SocketEvent &event : m_events.takeHeldInOrder()) {
            try {
                applyEvent(event, false);
            } catch (const std::exception &) {
                // One unreadable event does not cost the rest of the drain.
            }
        }
    }
    // The drained events have told their rows.
    m_context.notify(QStringList{});
    m_host.caughtUp();
}

} // namespace velmorix
