/*
 * Tells the server how far this user has read and received the chat, and tracks how far the other
 * side has. Read positions go out one at a time; those that come meanwhile merge into one queued
 * position, sent when the current report ends. Delivered reports start from the newest sequenced
 * message, and a finished one looks again for a newer message. Incoming receipts move the peer's
 * markers, against which the state of an own message is worked out on demand. The in-flight flags
 * must be cleared on every path where the store lives on, or reporting stops.
 */
#include "timeline_store.h"

#include "core/async.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/messages_api.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// The handlers only note which refusal came. It is acted on after the try block, once the store is
// known to be still there.
enum class Refusal { none, ahead, unsupported, sessionInvalid, other };

} // namespace

// Read marks, delivery reports and the other side's markers. At most one
// read and one delivered report are in flight; each marker only grows.

QCoro::Task<void> TimelineStore::markReadUpTo(std::int64_t sequence) {
    // A refused position blocks only that exact number; a higher or lower one may still be sent.
    if (m_disposed || m_readUnsupported || sequence <= m_readReported ||
        sequence == m_readRefusedAt)
        co_return;
    if (m_readInFlight) {
        queueRead(sequence);
        co_return;
    }
    const auto token = sessionToken();
    if (!token)
        co_return;
    // Set after the token check, so a missing token cannot leave it on, and before the first wait,
    // so a second call goes to the queue.
    m_readInFlight = true;
    QPointer<TimelineStore> guard(this);
    std::exception_ptr foreign;
    Refusal refusal = Refusal::none;
    std::int64_t available = 0;
    try {
        auto request = api().markRead(m_chatId, sequence, *token);
        const ReadState state = co_await std::move(request);
        if (!guard || m_disposed)
            co_return;
        // Raised to the position that was asked for; the server's own state goes to the callback.
        m_readReported = std::max(m_readReported, sequence);
        if (m_onReadState)
            m_onReadState(state);
    } catch (const MessagesReadAheadException &e) {
        refusal = Refusal::ahead;
        available = e.availableSequence();
    } catch (const MessagesReadUnsupportedException &) {
        refusal = Refusal::unsupported;
    } catch (const MessagesSessionInvalidException &) {
        refusal = Refusal::sessionInvalid;
    } catch (const MessagesApiException &) {
        // Unrecorded: the next call may try the same position again.
    } catch (...) {
        foreign = std::current_exception();
    }
    if (!guard || m_disposed) {
        if (foreign)
            std::rethrow_exception(foreign);
        co_return;
    }
    // If 50 is refused while 47 is available and 40 was reported, 50 is blocked and 47 queued, and
    // the code below sends 47 next.
    if (refusal == Refusal::ahead) {
        m_readRefusedAt = sequence;
        if (m_readReported < available)
            queueRead(available);
    } else if (refusal == Refusal::unsupported) {
        // Lasting for this store: each later call returns at its first check.
        m_readUnsupported = true;
    } else if (refusal == Refusal::sessionInvalid && m_onSessionInvalid) {
        m_onSessionInvalid();
        // The callback may have ended the session and this store with it, so both are checked
        // again.
        if (!guard || m_disposed)
            co_return;
    }
    // Cleared before the queued position is sent, or that call would find a report in flight and
    // only queue itself again.
    m_readInFlight = false;
    const std::optional<std::int64_t> queued = std::exchange(m_readQueued, std::nullopt);
    if (queued && *queued > m_readReported)
        fireAndForget(markReadUpTo(*queued), u"[timeline] read report"_s);
    // Thrown last, so that an unexpected error neither leaves the flag set nor loses the queued
    // position.
    if (foreign)
        std::rethrow_exception(foreign);
}

void TimelineStore::queueRead(std::int64_t sequence) {
    // Only the highest position matters, as it covers the lower ones: 12 followed by 9 stays 12.
    m_readQueued = std::max(m_readQueued.value_or(0), sequence);
}

// Walks back past own rows that have no sequence yet. The pointer leads into the index and must
// not be kept across a change to it; a result other than null has a sequence.
const Message *TimelineStore::newestStored() const {
    const auto &ordered = m_byId.ordered();
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        if (it->sequence)
            return &*it;
    }
    return nullptr;
}

void TimelineStore::reportDelivered() {
    // Without the interface there is no one to tell; the next timeline or
    // the background delivery reports it.
    if (m_disposed || !m_api || m_deliveredUnsupported || m_deliveredInFlight)
        return;
    const Message *newest = newestStored();
    if (!newest)
        return;
    const std::int64_t sequence = *newest->sequence;
    // A failed position is not tried again by itself, but a newer message has another sequence and
    // passes. A new connection clears the block.
    if (m_deliveredReported >= sequence || sequence == m_deliveredFailedAt)
        return;
    // One's own message needs no report: the marker moves past it without a request.
    if (isMine(*newest)) {
        m_deliveredReported = sequence;
        return;
    }
    fireAndForget(sendDelivered(sequence), u"[timeline] delivered report"_s);
}

QCoro::Task<void> TimelineStore::sendDelivered(std::int64_t sequence) {
    const auto token = sessionToken();
    if (!token)
        co_return;
    // Raised before the cache is read, so calls to reportDelivered during that wait return at
    // once.
    m_deliveredInFlight = true;
    QPointer<TimelineStore> guard(this);
    const std::shared_ptr<TimelineCache> cache = m_cache;
    // The account's background delivery and this chat's earlier timelines
    // share one marker in the cache: a sequence reported there already is
    // not reported a second time.
    std::optional<std::int64_t> known;
    if (cache) {
        auto reading = cache->deliveredMarker(m_chatId);
        known = co_await std::move(reading);
        if (!guard || m_disposed)
            co_return;
        // The interface may have gone during the read. The flag is released here, or no later
        // report would ever start.
        if (!m_api) {
            m_deliveredInFlight = false;
            co_return;
        }
    }
    std::exception_ptr foreign;
    Refusal refusal = Refusal::none;
    std::int64_t available = 0;
    // With 30 in the cache and 28 to report, no request is made and the local marker goes to 30.
    const bool reportedElsewhere = known && *known >= sequence;
    if (reportedElsewhere)
        m_deliveredReported = std::max(m_deliveredReported, *known);
    try {
        if (!reportedElsewhere) {
            auto request = api().markDelivered(m_chatId, sequence, *token);
            const std::int64_t answered = co_await std::move(request);
            if (!guard || m_disposed)
                co_return;
            // An answer below the request must not make the same report again.
            m_deliveredReported = std::max({m_deliveredReported, sequence, answered});
            if (cache)
                fireAndForget(cache->rememberDelivered(m_chatId, m_deliveredReported),
                              u"[timeline] delivered marker"_s);
        }
    } catch (const MessagesReadAheadException &e) {
        refusal = Refusal::ahead;
        available = e.availableSequence();
    } catch (const MessagesReadUnsupportedException &) {
        refusal = Refusal::unsupported;
    } catch (const MessagesSessionInvalidException &) {
        refusal = Refusal::sessionInvalid;
    } catch (const MessagesApiException &) {
        refusal = Refusal::other;
    } catch (...) {
        foreign = std::current_exception();
    }
    if (!guard || m_disposed) {
        if (foreign)
            std::rethrow_exception(foreign);
        co_return;
    }
    switch (refusal) {
    case Refusal::ahead:
        // Blocked as a failure is, so that it is not asked again at once.
        m_deliveredReported = std::max(m_deliveredReported, available);
        // If 50 is refused with 47 available, 47 counts as reported and 50 is blocked, while 51
        // can still go out.
        m_deliveredFailedAt = sequence;
        break;
    case Refusal::unsupported:
        m_deliveredUnsupported = true;
        break;
    case Refusal::sessionInvalid:
        if (m_onSessionInvalid)
            m_onSessionInvalid();
        break;
    case Refusal::other:
        m_deliveredFailedAt = sequence;
        break;
    case Refusal::none:
        break;
    }
    if (!guard)
        co_return;
    m_deliveredInFlight = false;
    // A message that arrived meanwhile found this report busy and brings no
    // further change of its own: left alone, it would never be reported.
    const Message *newest = newestStored();
    // An unexpected error ends the chain here and is thrown instead of starting another report.
    if (!foreign && newest && *newest->sequence > sequence)
        reportDelivered();
    if (foreign)
        std::rethrow_exception(foreign);
}

// The first receipt makes the peer known; until then receiptOf answers no more than sent. An empty
// receipt changes nothing.
void TimelineStore::adoptPeerReceipt(const std::optional<PeerReceipt> &receipt) {
    if (!receipt)
        return;
    if (!m_peerKnown) {
        m_peerKnown = true;
        notify();
    }
    advancePeer(receipt->lastDeliveredSequence, receipt->lastReadSequence);
}

// Moves the markers forward only; older values are ignored. What was read was also delivered, so a
// read marker of 15 lifts a delivered marker of 10 to 15. Listeners are notified once at most.
void TimelineStore::advancePeer(std::optional<std::int64_t> delivered,
                                std::optional<std::int64_t> read) {
    bool moved = false;
    if (read && *read > m_peerRead) {
        m_peerRead = *read;
        moved = true;
    }
    if (delivered && *delivered > m_peerDelivered) {
        m_peerDelivered = *delivered;
        moved = true;
    }
    if (m_peerDelivered < m_peerRead) {
        m_peerDelivered = m_peerRead;
        moved = true;
    }
    if (moved)
        notify();
}

// True means the event was a receipt and is dealt with, even if its data was of no use; false
// leaves it to the caller.
bool TimelineStore::applyReceipt(const Event &event) {
    const bool read = event.type == u"receipt.read";
    if (!read && event.type != u"receipt.delivered")
        return false;
    const Json &data = *event.data;
    if (!data.is_object())
        return true;
    if (stringField(data, "visibility") == u"direct"_s) {
        if (stringField(data, "userId") == currentUserId())
            return true; // another device of this user
        const auto marker = intField(data, read ? "lastReadSequence" : "lastDeliveredSequence");
        if (!marker)
            return true;
        // Each kind of event moves its own marker, and advancePeer lifts delivered when read
        // passes it.
        if (read)
            advancePeer(std::nullopt, marker);
        else
            advancePeer(marker, std::nullopt);
        return true;
    }
    // Outside direct chats a read position serves as both markers.
    if (const auto marker = intField(data, "lastReadSequence")) {
        m_peerKnown = true;
        advancePeer(marker, marker);
    }
    // Raised even when the event brings no position, so that a change in receipts can still be
    // noticed.
    ++m_receiptsRevision;
    notify();
    return true;
}

// With read at 15 and delivered at 18, an own message at 14 is read, at 17 delivered and at 19
// sent. Others' messages and unsent ones have no receipt.
MessageReceipt TimelineStore::receiptOf(const Message &message) const {
    if (!isMine(message) || message.delivery != MessageDelivery::stored || !message.sequence)
        return MessageReceipt::none;
    if (!m_peerKnown)
        return MessageReceipt::sent;
    if (m_peerRead >= *message.sequence)
        return MessageReceipt::read;
    if (m_peerDelivered >= *message.sequence)
        return MessageReceipt::delivered;
    return MessageReceipt::sent;
}

// Throws without a session, as there is no summary to return; errors of the request reach the
// caller too.
QCoro::Task<ReceiptSummary> TimelineStore::receiptSummaryFor(QString messageId) {
    const auto token = sessionToken();
    if (!token)
        throw MessagesApiException(u"Сессия истекла"_s);
    auto request = api().receiptSummary(m_chatId, std::move(messageId), *token);
    co_return co_await std::move(request);
}

} // namespace velmorix
