/*
 * Turns the JSON of receipt, pin and search answers into plain value types. A page or summary
 * reader takes the whole object, hands the elements of its array to their own tryFrom and keeps
 * those that gave a value, so an entry without its ids costs only itself. A receipt summary
 * without recipients, or a search answer without a results array, raises FormatException instead.
 * No state is kept between calls.
 */
#include "messages_api_values.h"

#include "core/errors.h"
#include "features/chats/domain/json_reading.h"

#include <algorithm>

namespace velmorix {
namespace {

std::optional<QString> nonEmptyText(const Json &object, std::string_view key) {
    auto value = stringField(object, key);
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

// Accepts a number only if the JSON holds it as an integer: 3 is read, while 3.0, "3" or a missing
// key gives none.
std::optional<std::int64_t> exactInteger(const Json &object, std::string_view key) {
    const Json *value = findField(object, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    return looseInt(*value);
}

// Missing, non-integer and negative counts all become 0, so -2 reads as 0 and a summary's counts
// are never below zero.
std::int64_t countOf(const Json &object, std::string_view key) {
    const auto value = exactInteger(object, key);
    return value && *value > 0 ? *value : 0;
}

} // namespace

std::optional<ReceiptDetail> ReceiptDetail::tryFrom(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    auto userId = nonEmptyText(value, "userId");
    if (!userId)
        return std::nullopt;
    return ReceiptDetail{std::move(*userId), boolField(value, "delivered") == true,
                         boolField(value, "read") == true};
}

// The messageId must be present but is not stored in the summary.
ReceiptSummary ReceiptSummary::fromJson(const Json &object) {
    if (!nonEmptyText(object, "messageId"))
        throw FormatException("receipt summary without a messageId");
    const Json *recipients = findField(object, "recipients");
    if (!recipients || !recipients->is_object())
        throw FormatException("receipt summary without recipients");
    ReceiptSummary summary{countOf(*recipients, "eligibleCount"),
                           countOf(*recipients, "deliveredCount"),
                           countOf(*recipients, "readCount"), std::nullopt};
    // An empty array still sets details, so isAggregate() is false for it; a missing or non-array
    // member leaves details unset.
    if (const Json *details = findField(object, "details"); details && details->is_array()) {
        std::vector<ReceiptDetail> read;
        for (const Json &element : *details) {
            if (auto detail = ReceiptDetail::tryFrom(element))
                read.push_back(std::move(*detail));
        }
        summary.details = std::move(read);
    }
    return summary;
}

std::optional<PinnedMessage> PinnedMessage::tryFrom(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    // Type checks first: a wrongly typed member fails the whole answer.
    auto preview = chatjson::text(value, "preview");
    (void)chatjson::strictTime(value, "pinnedAt");
    if (const Json *pinnedBy = findField(value, "pinnedBy"); pinnedBy && pinnedBy->is_object()) {
        (void)chatjson::text(*pinnedBy, "userId");
        (void)chatjson::text(*pinnedBy, "displayName");
    }
    (void)chatjson::text(value, "contentType");
    // Tested only after the type checks, so even an entry that lacks an id can fail the whole page
    // through a wrongly typed member.
    auto messageId = nonEmptyText(value, "messageId");
    if (!messageId || !nonEmptyText(value, "chatId"))
        return std::nullopt;
    return PinnedMessage{std::move(*messageId), exactInteger(value, "sequence").value_or(0),
                         preview.value_or(QString())};
}

// Compares the sequences rather than subtracting them, so distant values cannot overflow. Ids
// break ties as text: with equal sequences, "10" comes before "9".
int PinnedMessage::compare(const PinnedMessage &a, const PinnedMessage &b) {
    if (a.sequence != b.sequence)
        return a.sequence < b.sequence ? -1 : 1;
    return a.messageId < b.messageId ? -1 : (a.messageId == b.messageId ? 0 : 1);
}

QString PinnedMessage::toString() const {
    return QStringLiteral("PinnedMessage(%1, seq %2)").arg(messageId).arg(sequence);
}

// A missing or non-array items member gives an empty page, not an error, unlike the results of a
// search page.
PinnedMessagePage PinnedMessagePage::fromJson(const Json &object) {
    PinnedMessagePage page;
    if (const Json *items = findField(object, "items"); items && items->is_array()) {
        for (const Json &element : *items) {
            if (auto pin = PinnedMessage::tryFrom(element))
                page.items.push_back(std::move(*pin));
        }
    }
    page.nextCursor = chatjson::text(object, "nextCursor");
    return page;
}

// The range is half-open and must be non-empty and inside the text. For a text of length 5, 0 to 5
// is accepted, while 2 to 2 and 4 to 6 are refused.
std::optional<SnippetHighlight> SnippetHighlight::tryFrom(const Json &value, qsizetype textLength) {
    if (!value.is_object())
        return std::nullopt;
    const auto start = exactInteger(value, "start");
    const auto end = exactInteger(value, "end");
    if (!start || !end || *start < 0 || *start >= *end || *end > textLength)
        return std::nullopt;
    return SnippetHighlight{*start, *end};
}

MessageSnippet MessageSnippet::from(const Json &value) {
    if (!value.is_object())
        return {};
    const auto text = stringField(value, "text");
    if (!text)
        return {};
    MessageSnippet snippet{*text, {}};
    const Json *highlights = findField(value, "highlights");
    if (!highlights || !highlights->is_array())
        return snippet;
    std::vector<SnippetHighlight> read;
    for (const Json &element : *highlights) {
        if (auto highlight = SnippetHighlight::tryFrom(element, text->size()))
            read.push_back(*highlight);
    }
    // The overlap pass below looks only at the last kept range, so it needs ascending starts.
    // Stability lets the range sent first win among equal starts.
    std::stable_sort(
        read.begin(), read.end(),
        [](const SnippetHighlight &a, const SnippetHighlight &b) { return a.start < b.start; });
    // Overlapping ranges are dropped, not merged, while touching ones stay: from 0-4, 2-6 and 4-8
    // the result is 0-4 and 4-8.
    for (const SnippetHighlight &highlight : read) {
        if (snippet.highlights.empty() || highlight.start >= snippet.highlights.back().end)
            snippet.highlights.push_back(highlight);
    }
    return snippet;
}

std::optional<MessageSearchResult> MessageSearchResult::tryFrom(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    (void)chatjson::integer(value, "sequence");
    (void)chatjson::integer(value, "revision");
    (void)chatjson::text(value, "contentType");
    auto senderId = chatjson::text(value, "senderId");
    const auto createdAt = chatjson::strictTime(value, "createdAt");
    auto messageId = nonEmptyText(value, "messageId");
    auto chatId = nonEmptyText(value, "chatId");
    if (!messageId || !chatId)
        return std::nullopt;
    const Json *snippet = findField(value, "snippet");
    // A hit without a snippet or a creation time is still kept, with an empty snippet or a default
    // Instant in its place.
    return MessageSearchResult{std::move(*messageId), std::move(*chatId),
                               snippet ? MessageSnippet::from(*snippet) : MessageSnippet{},
                               createdAt.value_or(Instant{}), std::move(senderId)};
}

MessageSearchPage MessageSearchPage::fromJson(const Json &object) {
    const Json *results = findField(object, "results");
    if (!results || !results->is_array())
        throw FormatException("search response without results");
    (void)chatjson::text(object, "query");
    MessageSearchPage page;
    for (const Json &element : *results) {
        if (auto result = MessageSearchResult::tryFrom(element))
            page.results.push_back(std::move(*result));
    }
    page.nextCursor = chatjson::text(object, "nextCursor");
    return page;
}

} // namespace velmorix
