#pragma once

#include "message_content_renderers.h"

#include <QVariantMap>

#include <optional>
#include <utility>

namespace velmorix {

// What the bubble's content area reads: the presentation as plain values
// (body, texts with their spans, the parsed content, chrome, placement).
[[nodiscard]] QVariantMap contentMap(const MessageContentPresentation &presentation);

// The quote a reply shows: {author, text, available, navigable, deleted,
// targetId}; empty for a message that answers none.
[[nodiscard]] QVariantMap replyQuoteMap(const Message &message);

// An address that media may be loaded from: http or https, with a host and
// without credentials; anything else gives an empty address.
[[nodiscard]] QString mediaAddress(const QString &address);

// The (gazebo id, session id) a summary notice opens, when it names both as
// UUIDs in the first version of the "recording_summary_ready" event.
[[nodiscard]] std::optional<std::pair<QString, QString>>
recordingSummaryTarget(const Message &message);

} // namespace velmorix
