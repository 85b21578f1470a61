#pragma once

#include "core/json.h"
#include "features/chats/domain/chat_pages.h"
#include "features/messages/data/messages_api_values.h"
#include "features/messages/domain/message.h"
#include "features/messages/domain/message_envelopes.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix {

class TimelineContext;
class TimelineIndex;

// The read side of one chat's timeline: the read marks and delivery reports
// this user sends, and the other side's markers the store learns from
// history pages and receipt events. At most one read and one delivered
// report are in flight; each marker only grows.
class TimelineReadState final : public QObject {
public:
    TimelineReadState(TimelineContext &context, const TimelineIndex &messages,
                      std::function<void(const ReadState &)> onReadState,
                      QObject *parent = nullptr);

    QCoro::Task<void> markReadUpTo(std::int64_t sequence);
    // Reports the newest stored message as delivered, unless it is own,
    // already reported, or its last report failed.
    void reportDelivered();
    // After the connection came back: a failed report may be tried again.
    void forgetDeliveryFailure() { m_deliveredFailedAt = 0; }

    // The other side's markers from a history page.
    void adoptPeerReceipt(const std::optional<PeerReceipt> &receipt);
    // A "receipt.read" or "receipt.delivered" event; false for other types.
    bool applyReceipt(const QString &type, const Json &data);

    [[nodiscard]] MessageReceipt receiptOf(const Message &message) const;
    // Without a session fails at once with "Сессия истекла".
    QCoro::Task<ReceiptSummary> receiptSummaryFor(QString messageId);
    [[nodiscard]] std::int64_t receiptsRevision() const { return m_receiptsRevision; }

    [[nodiscard]] bool reportsInFlight() const { return m_deliveredInFlight || m_readInFlight; }
    [[nodiscard]] std::int64_t deliveredReported() const { return m_deliveredReported; }

private:
    QCoro::Task<void> sendDelivered(std::int64_t sequence);
    [[nodiscard]] const Message *newestStored() const;
    void queueRead(std::int64_t sequence);
    void advancePeer(std::optional<std::int64_t> delivered, std::optional<std::int64_t> read);

    TimelineContext &m_context;
    const TimelineIndex &m_messages;
    std::function<void(const ReadState &)> m_onReadState;

    std::int64_t m_receiptsRevision = 0;
    std::int64_t m_readReported = 0;
    bool m_readInFlight = false;
    std::optional<std::int64_t> m_readQueued;
    std::int64_t m_readRefusedAt = 0;
    bool m_readUnsupported = false;
    std::int64_t m_deliveredReported = 0;
    bool m_deliveredInFlight = false;
    bool m_deliveredUnsupported = false;
    std::int64_t m_deliveredFailedAt = 0;
    std::int64_t m_peerDelivered = 0;
    std::int64_t m_peerRead = 0;
    bool m_peerKnown = false;
};

} // namespace velmorix
