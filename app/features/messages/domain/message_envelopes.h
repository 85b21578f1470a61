#pragma once

#include "core/json.h"
#include "features/messages/domain/message.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmorix {

// The other party's marks in a direct chat.
struct PeerReceipt {
    std::int64_t lastDeliveredSequence = 0;
    std::int64_t lastReadSequence = 0;

    [[nodiscard]] static std::optional<PeerReceipt> tryFrom(const Json &value);
    friend bool operator==(const PeerReceipt &, const PeerReceipt &) = default;
};

// One page of a chat's history.
struct MessagePage {
    std::vector<Message> messages;
    std::optional<QString> olderCursor;
    std::optional<QString> newerCursor;
    std::optional<QString> chatCursor;
    std::optional<std::int64_t> chatSequence;
    std::optional<PeerReceipt> peerReceipt;

    // Raises FormatException("history response without messages"); a message
    // that fails to read fails the page.
    [[nodiscard]] static MessagePage fromJson(const Json &object);
};

// One event of a chat, from the recovery endpoint or a realtime frame.
struct ChatEvent {
    QString id;
    QString type;
    std::int64_t version = 1;
    std::int64_t sequence = 0;
    Json data = Json::object();

    // Raises FormatException("chat event without an id, type or sequence").
    [[nodiscard]] static ChatEvent fromJson(const Json &object);
    // The message a "message.created" or "message.updated" event of version 1
    // carries; none when it has none or it is malformed. A type error passes.
    [[nodiscard]] std::optional<Message> message() const;
};

// The answer of the chat recovery (sync) endpoint.
struct ChatRecoveryPage {
    bool resetRequired = false;
    std::optional<QString> resetReason;
    std::vector<ChatEvent> events;
    QString nextCursor;
    std::int64_t sequence = 0;
    bool hasMore = false;

    // Raises FormatException("recovery response without events or cursor").
    [[nodiscard]] static ChatRecoveryPage fromJson(const Json &object);
};

} // namespace velmorix
