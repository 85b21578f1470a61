#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmorix {

// The readers below raise FormatException or JsonTypeError for an answer
// that is unusable as a whole; MessagesApi turns both into "Сервер вернул
// неполный ответ". A single entry without its ids is dropped instead.

struct ReceiptDetail {
    QString userId;
    bool delivered = false;
    bool read = false;

    [[nodiscard]] static std::optional<ReceiptDetail> tryFrom(const Json &value);
    friend bool operator==(const ReceiptDetail &, const ReceiptDetail &) = default;
};

// Who received and read one own message; counts only when `details` is none.
struct ReceiptSummary {
    std::int64_t eligibleCount = 0;
    std::int64_t deliveredCount = 0;
    std::int64_t readCount = 0;
    std::optional<std::vector<ReceiptDetail>> details;

    [[nodiscard]] static ReceiptSummary fromJson(const Json &object);
    [[nodiscard]] bool isAggregate() const { return !details.has_value(); }
};

struct PinnedMessage {
    QString messageId;
    std::int64_t sequence = 0;
    QString preview;

    [[nodiscard]] static std::optional<PinnedMessage> tryFrom(const Json &value);
    // By sequence, then by message id.
    [[nodiscard]] static int compare(const PinnedMessage &a, const PinnedMessage &b);
    // "PinnedMessage(<id>, seq <n>)"
    [[nodiscard]] QString toString() const;
    friend bool operator==(const PinnedMessage &, const PinnedMessage &) = default;
};

struct PinnedMessagePage {
    std::vector<PinnedMessage> items;
    std::optional<QString> nextCursor;

    [[nodiscard]] static PinnedMessagePage fromJson(const Json &object);
};

// A range of a snippet's text, in UTF-16 code units.
struct SnippetHighlight {
    qsizetype start = 0;
    qsizetype end = 0;

    [[nodiscard]] static std::optional<SnippetHighlight> tryFrom(const Json &value,
                                                                 qsizetype textLength);
    friend bool operator==(const SnippetHighlight &, const SnippetHighlight &) = default;
};

// The text around a search hit with its highlights, sorted and disjoint.
struct MessageSnippet {
    QString text;
    std::vector<SnippetHighlight> highlights;

    [[nodiscard]] static MessageSnippet from(const Json &value);
};

struct MessageSearchResult {
    QString messageId;
    QString chatId;
    MessageSnippet snippet;
    Instant createdAt{};
    std::optional<QString> senderId;

    [[nodiscard]] static std::optional<MessageSearchResult> tryFrom(const Json &value);
};

struct MessageSearchPage {
    std::vector<MessageSearchResult> results;
    std::optional<QString> nextCursor;

    // Raises FormatException("search response without results").
    [[nodiscard]] static MessageSearchPage fromJson(const Json &object);
};

} // namespace velmorix
