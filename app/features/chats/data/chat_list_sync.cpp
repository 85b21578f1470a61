// The account's event stream: live events, the buffer, catch-up and recovery.

#include "chat_list_store.h"

#include "chat_list_store_private.h"
#include "core/bounded_wait.h"
#include "core/checked_number.h"
#include "core/diagnostics/diagnostic_record.h"
#include "core/errors.h"
#include "core/json_type_error.h"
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

void ChatListStore::handleEvent(const SocketEvent &event) {
    if (m_disposed)
        return;
    try {
        if (event.type() == accessRevokedType) {
            handleRevocation(event);
            return;
        }
        if (event.scopeType() != u"account"_s && event.type() != upserted &&
            event.type() != removed)
            return;
        if (m_phase == ChatListPhase::live)
            applyEvent(event, true);
        else
            m_events.hold(event);
    } catch (const std::exception &) {
        // A field of the wrong type: the event is dropped with nothing of it
        // recorded.
    }
}

void ChatListStore::handleStatus() {
    if (m_disposed || !m_realtime)
        return;
    const bool ready = m_realtime->status() == RealtimeStatus::ready;
    if (ready && !m_realtimeWasReady && m_phase == ChatListPhase::live) {
        m_phase = ChatListPhase::syncing;
        fireAndForget(awaitRun(catchUp()), u"chat list catch-up"_s);
    }
    m_realtimeWasReady = ready;
}

void ChatListStore::applyEvent(const SocketEvent &event, bool live) {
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
        m_phase = ChatListPhase::syncing;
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
            applyUpsert(event, writtenRow);
        else if (event.type() == removed)
            applyRemoval(event, removedId);
        else if (event.type() == threadState)
            applyThreadState(event);
    }
    if (s)
        m_accountSequence = s;
    if (id)
        m_events.noteSeen(*id);
    writeChange(writtenRow, removedId);
    // An upsert changes its one row at most; the other events may reach
    // threads and titles. A flood of live upserts is told once per frame.
    if (event.type() != upserted)
        notify();
    else if (live)
        notifyLive(writtenRow ? QStringList{*writtenRow} : QStringList{});
    else
        notify(writtenRow ? QStringList{*writtenRow} : QStringList{});
}

void ChatListStore::applyUpsert(const SocketEvent &event, std::optional<QString> &written) {
    const Json *item = findField(event.data(), "item");
    if (!item || !item->is_object())
        return;
    std::optional<ChatListItem> row;
    try {
        row = ChatListItem::fromShared(event.sharedMember(item));
    } catch (const FormatException &) {
        return;
    }
    const QString chatId = row->id();
    if (m_access.isRevoked(chatId))
        return;
    ChatListItem taken = withFresherDraft(withFresherRead(std::move(*row)));
    overlayRecord(chatId, taken);
    m_rows.put(std::move(taken));
    m_held.remove(chatId);
    m_access.grant(chatId);
    written = chatId;
}

void ChatListStore::applyRemoval(const SocketEvent &event, std::optional<QString> &removedId) {
    const Json &data = event.data();
    const std::optional<QString> chatId = stringField(data, "chatId");
    if (!chatId)
        return;
    const std::optional<ChatListItem> row = m_rows.take(*chatId);
    if (row)
        rememberParentTitle(*row);
    m_access.forgetRevocation(*chatId);
    const std::optional<QString> replacement = stringField(data, "replacementWorkspaceId");
    if (replacement && !replacement->isEmpty()) {
        announceMove(*chatId, *replacement, row);
    } else if (boolField(data, "refreshArchive").value_or(false)) {
        announceArchiveChange(*chatId);
    } else if (!row && m_held.contains(*chatId)) {
        fireAndForget(confirmRevocation(*chatId), u"chat access check"_s);
    } else {
        if (row)
            m_access.keepRemovedRow(*chatId, *row);
        announcePossibleEnd(*chatId);
    }
    overlayRecord(*chatId, std::nullopt);
    removedId = *chatId;
}

void ChatListStore::applyThreadState(const SocketEvent &event) {
    const Json *thread = findField(event.data(), "thread");
    if (!thread || !thread->is_object())
        return;
    std::optional<ChatListItem> row;
    try {
        row = ChatListItem::fromJson(*thread);
    } catch (const FormatException &) {
        return;
    }
    if (const auto held = m_held.find(row->id()); held != m_held.end())
        *held = mergeThreadRow(*held, *row);
    updateFollowedThreads(*row);
}

SharedResult<void> ChatListStore::catchUp() {
    if (m_catchUpRun && !m_catchUpRun->isFinished())
        return *m_catchUpRun;
    const quint64 serial = ++m_catchUpSerial;
    SharedResult<void> run = SharedResult<void>::start(runCatchUp(serial));
    // A run that ended at once has already forgotten itself.
    if (!run.isFinished() && m_catchUpSerial == serial)
        m_catchUpRun = run;
    return run;
}

QCoro::Task<void> ChatListStore::runCatchUp(quint64 serial) {
    QPointer<ChatListStore> self(this);
    const auto forget = [this, &self, serial] {
        if (self && m_catchUpSerial == serial)
            m_catchUpRun.reset();
    };
    std::optional<QString> cursor = m_accountCursor;
    const std::optional<QString> tok = token();
    if (!cursor || !tok) {
        forget();
        finishCatchUp();
        co_return;
    }
    const int generation = m_generation;
    m_syncWalk.restart(cursor);
    bool cut = false;
    try {
        while (true) {
            // A server that keeps saying there is more is not asked as fast
            // as it answers.
            if (const std::chrono::milliseconds wait = m_syncWalk.delayBeforeNext();
                wait.count() > 0) {
                co_await delayFor(wait);
                if (stale(self, generation)) {
                    forget();
                    co_return;
                }
            }
            auto request = m_api->sync(*tok, *cursor);
            ChatSyncPage page = co_await std::move(request);
            if (stale(self, generation)) {
                forget();
                co_return;
            }
            if (page.resetRequired) {
                m_events.dropHeld();
                forget();
                ++m_catchUpSerial;
                auto forgetting = forgetCachedList();
                co_await std::move(forgetting);
                if (stale(self, generation))
                    co_return;
                auto reload = runLoad();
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
            if (m_cache)
                writeChange(std::nullopt, std::nullopt);
            if (!page.hasMore)
                break;
            // A page that has more at a cursor this catch-up already read, or
            // that brought nothing new, would be asked again and again: it
            // ends the catch-up as a failed page would.
            if (!m_syncWalk.take(next, added)) {
                cut = true;
                break;
            }
        }
    } catch (const ChatsSessionInvalidException &) {
        forget();
        if (self && !m_disposed && m_revalidate)
            m_revalidate();
        co_return;
    } catch (const ChatsApiException &) {
        if (!self)
            co_return;
    } catch (...) {
        forget();
        throw;
    }
    forget();
    if (stale(self, generation))
        co_return;
    finishCatchUp();
    if (cut)
        announcePagingCut();
}

bool ChatListStore::noteSyncEvent(const SocketEvent &event) {
    if (const std::optional<QString> id = event.id())
        return m_syncWalk.note(u"id:"_s + *id);
    if (const std::optional<std::int64_t> sequence = event.sequence())
        return m_syncWalk.note(u"sequence:"_s + QString::number(*sequence));
    // Nothing tells it from an event already read: it counts as new.
    return true;
}

void ChatListStore::finishCatchUp() {
    if (m_disposed)
        return;
    m_phase = ChatListPhase::live;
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
    notify(QStringList{});
    loadFollowedThreads();
}

QCoro::Task<void> ChatListStore::recoverOnResume() {
    if (m_disposed || !token())
        co_return;
    switch (m_phase) {
    case ChatListPhase::idle:
    case ChatListPhase::failed: {
        auto reload = runLoad();
        co_await std::move(reload);
        co_return;
    }
    case ChatListPhase::loading:
        co_return;
    case ChatListPhase::syncing:
    case ChatListPhase::live: {
        m_phase = ChatListPhase::syncing;
        notify(QStringList{});
        SharedResult<void> run = catchUp();
        co_await run;
        co_return;
    }
    }
}

} // namespace velmorix
