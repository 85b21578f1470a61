/*
 * Reports how far this user has received and read one chat, and tracks how far the other side has.
 * markReadUpTo() and sendDelivered() each allow one request at a time, guarded by an in-flight
 * flag; a read mark asked for meanwhile is queued, while deliveries are looked up again from the
 * index once the report ends. Refusals are noted in the catch blocks and acted on after them, once
 * the object is known to be alive. Peer markers come from history pages and receipt events through
 * advancePeer(), and receiptOf() compares them with a message's sequence.
 */
#include "timeline_read_state.h"

#include "core/async.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_context.h"
#include "features/messages/data/timeline_index.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// What a failed request means for later ones. Read marks leave an ordinary API failure at none,
// because they do not block a retry; delivery reports use other for it.
enum class Refusal { none, ahead, unsupported, sessionInvalid, other };

} // namespace

TimelineReadState::TimelineReadState(TimelineContext &context, const TimelineIndex &messages,
                                     std::function<void(const ReadState &)> onReadState,
                                     QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_messages(messages)
    , m_onReadState(std::move(onReadState)) {
}

QCoro::Task<void> TimelineReadState::markReadUpTo(std::int64_t sequence) {
    // Sequences up to the last reported one are already covered. A refused position blocks just
    // that one number, so a higher or lower one may still be sent.
    if (m_context.disposed() || m_readUnsupported || sequence <= m_readReported ||
        sequence == m_readRefusedAt)
        co_return;
    // With 10 under way, calls for 12 and then 11 leave 12 in the queue, and one request for 12
    // follows.
    if (m_readInFlight) {
        queueRead(sequence);
        co_return;
    }
    const auto token = m_context.sessionToken();
    if (!token)
        co_return;
    m_readInFlight = true;
    QPointer<TimelineReadState> guard(this);
    std::exception_ptr foreign;
    Refusal refusal = Refusal::none;
    std::int64_t available = 0;
    try {
        auto request = m_context.api().markRead(m_context.chatId(), sequence, *token);
        const ReadState state = co_await std::move(request);
        if (!guard || m_context.disposed())
            co_return;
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
        // Kept until the in-flight flag is cleared below; thrown from here it would leave read
        // marks stuck.
        foreign = std::current_exception();
    }
    if (!guard || m_context.disposed()) {
        if (foreign)
            std::rethrow_exception(foreign);
        co_return;
    }
    if (refusal == Refusal::ahead) {
        // If 40 was asked for and the server has 35, then 40 is not asked again and 35 is queued,
        // provided less than 35 has been reported so far.
        m_readRefusedAt = sequence;
        if (m_readReported < available)
            queueRead(available);
    } else if (refusal == Refusal::unsupported) {
        m_readUnsupported = true;
    } else if (refusal == Refusal::sessionInvalid && m_context.sessionInvalid()) {
        if (!guard || m_context.disposed())
            co_return;
    }
    // Cleared before the queued mark starts, since markReadUpTo() would otherwise only put it back
    // into the queue. The queue is emptied first for the same reason: the new call may fill it
    // again.
    m_readInFlight = false;
    const std::optional<std::int64_t> queued = std::exchange(m_readQueued, std::nullopt);
    if (queued && *queued > m_readReported)
        fireAndForget(markReadUpTo(*queued), u"[timeline] read report"_s);
    if (foreign)
        std::rethrow_exception(foreign);
}

void TimelineReadState::queueRead(std::int64_t sequence) {
    m_readQueued = std::max(m_readQueued.value_or(0), sequence);
}

const Message *TimelineReadState::newestStored() const {
    // Rows without a sequence, such as own messages not yet sent, are passed over from the end.
    // The pointer leads into the index, so use it before the index changes.
    const auto &ordered = m_messages.ordered();
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        if (it->sequence)
            return &*it;
    }
    return nullptr;
}

void TimelineReadState::reportDelivered() {
    // Without the interface there is no one to tell; the next timeline or
    // the background delivery reports it.
    if (m_context.disposed() || !m_context.hasApi() || m_deliveredUnsupported ||
        m_deliveredInFlight)
        return;
    const Message *newest = newestStored();
    if (!newest)
        return;
    const std::int64_t sequence = *newest->sequence;
    // A failed sequence blocks only itself: a newer message is reported as usual, and that report
    // covers the older one.
    if (m_deliveredReported >= sequence || sequence == m_deliveredFailedAt)
        return;
    // Nobody needs to hear that an own message arrived. Moving the marker makes the next call stop
    // at the test above.
    if (m_context.isMine(newest->senderId)) {
        m_deliveredReported = sequence;
        return;
    }
    fireAndForget(sendDelivered(sequence), u"[timeline] delivered report"_s);
}

QCoro::Task<void> TimelineReadState::sendDelivered(std::int64_t sequence) {
    const auto token = m_context.sessionToken();
    if (!token)
        co_return;
    // Set after the token test, so a missing session leaves no flag behind.
    m_deliveredInFlight = true;
    QPointer<TimelineReadState> guard(this);
    const std::shared_ptr<TimelineCache> cache = m_context.cache();
    // The account's background delivery and this chat's earlier timelines
    // share one marker in the cache: a sequence reported there already is
    // not reported a second time.
    std::optional<std::int64_t> known;
    if (cache) {
        auto reading = cache->deliveredMarker(m_context.chatId());
        known = co_await std::move(reading);
        if (!guard || m_context.disposed())
            co_return;
        // The interface was there when reportDelivered() looked, but may have gone during the
        // cache read. The flag is released so that a later call can report.
        if (!m_context.hasApi()) {
            m_deliveredInFlight = false;
            co_return;
        }
    }
    std::exception_ptr foreign;
    Refusal refusal = Refusal::none;
    std::int64_t available = 0;
    // With 50 in the cache and 48 to report, no request is made and the own marker moves up to 50.
    const bool reportedElsewhere = known && *known >= sequence;
    if (reportedElsewhere)
        m_deliveredReported = std::max(m_deliveredReported, *known);
    try {
        if (!reportedElsewhere) {
            auto request = m_context.api().markDelivered(m_context.chatId(), sequence, *token);
            const std::int64_t answered = co_await std::move(request);
            if (!guard || m_context.disposed())
                co_return;
            // An answer below the request must not make the same report again.
            m_deliveredReported = std::max({m_deliveredReported, sequence, answered});
            if (cache)
                fireAndForget(cache->rememberDelivered(m_context.chatId(), m_deliveredReported),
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
    if (!guard || m_context.disposed()) {
        if (foreign)
            std::rethrow_exception(foreign);
        co_return;
    }
    switch (refusal) {
    case Refusal::ahead:
        // Blocked as a failure is, so that it is not asked again at once.
        m_deliveredReported = std::max(m_deliveredReported, available);
        m_deliveredFailedAt = sequence;
        break;
    case Refusal::unsupported:
        // Nothing resets this, so no further delivery reports are made by this object.
        m_deliveredUnsupported = true;
        break;
    case Refusal::sessionInvalid:
        m_context.sessionInvalid();
        break;
    case Refusal::other:
        m_deliveredFailedAt = sequence;
        break;
    case Refusal::none:
        break;
    }
    // Tested once more because sessionInvalid() above ran outside code that may have ended this
    // object.
    if (!guard)
        co_return;
    m_deliveredInFlight = false;
    // A message that arrived meanwhile found this report busy and brings no
    // further change of its own: left alone, it would never be reported.
    const Message *newest = newestStored();
    // The flag is down by now, or reportDelivered() would return at once. newestStored() returns
    // only messages with a sequence, so it can be read without a test.
    if (!foreign && newest && *newest->sequence > sequence)
        reportDelivered();
    if (foreign)
        std::rethrow_exception(foreign);
}

void TimelineReadState::adoptPeerReceipt(const std::optional<PeerReceipt> &receipt) {
    if (!receipt)
        return;
    if (!m_peerKnown) {
        m_peerKnown = true;
        m_context.notify();
    }
    advancePeer(receipt->lastDeliveredSequence, receipt->lastReadSequence);
}

void TimelineReadState::advancePeer(std::optional<std::int64_t> delivered,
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
    // Whoever has read a message has received it too. With delivered at 9 and a read marker of 12,
    // delivered is lifted to 12, and both changes share one notification.
    if (m_peerDelivered < m_peerRead) {
        m_peerDelivered = m_peerRead;
        moved = true;
    }
    if (moved)
        m_context.notify();
}

bool TimelineReadState::applyReceipt(const QString &type, const Json &data) {
    // The result says whether the event type belongs here, not whether its data was usable:
    // malformed data of a known type still gives true.
    const bool read = type == u"receipt.read";
    if (!read && type != u"receipt.delivered")
        return false;
    if (!data.is_object())
        return true;
    if (stringField(data, "visibility") == u"direct"_s) {
        if (stringField(data, "userId") == m_context.currentUserId())
            return true; // another device of this user
        const auto marker = intField(data, read ? "lastReadSequence" : "lastDeliveredSequence");
        if (!marker)
            return true;
        if (read)
            advancePeer(std::nullopt, marker);
        else
            advancePeer(marker, std::nullopt);
        return true;
    }
    // Events of any other visibility carry one marker that counts as both read and delivered. The
    // revision below grows even without it, so views that compare revisions see each such event.
    if (const auto marker = intField(data, "lastReadSequence")) {
        m_peerKnown = true;
        advancePeer(marker, marker);
    }
    ++m_receiptsRevision;
    m_context.notify();
    return true;
}

MessageReceipt TimelineReadState::receiptOf(const Message &message) const {
    if (!m_context.isMine(message.senderId) || message.delivery != MessageDelivery::stored ||
        !message.sequence)
        return MessageReceipt::none;
    // Direct events can move the markers before this flag is set; until then they are not shown.
    if (!m_peerKnown)
        return MessageReceipt::sent;
    // Read is tested first because it is the stronger state. With read at 7 and delivered at 9,
    // message 6 is read, 8 is delivered and 10 is merely sent.
    if (m_peerRead >= *message.sequence)
        return MessageReceipt::read;
    if (m_peerDelivered >= *message.sequence)
        return MessageReceipt::delivered;
    return MessageReceipt::sent;
}

QCoro::Task<ReceiptSummary> TimelineReadState::receiptSummaryFor(QString messageId) {
    const auto token = m_context.sessionToken();
    // The exception is kept in the task and reaches the caller on awaiting it, just as a failure
    // of the request itself does.
    if (!token)
        throw MessagesApiException(u"Сессия истекла"_s);
    auto request = m_context.api().receiptSummary(m_context.chatId(), std::move(messageId), *token);
    co_return co_await std::move(request);
}

} // namespace velmorix
