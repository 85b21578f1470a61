#pragma once

#include "features/messages/domain/message.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

struct DurableOutboxOperation;
struct OutboxEntry;

// The uploads among the outbox's operations, by attachment id: a file's
// message shows what its upload holds.
struct DurableUploads {
    QHash<QString, const DurableOutboxOperation *> byAttachment;
    // Uploads the server refused for good as a rejected file.
    QSet<QString> rejected;

    // The operations must outlive the answer.
    [[nodiscard]] static DurableUploads of(const std::vector<DurableOutboxOperation> &operations);
};

// A file's bytes count as on their way until the last of them is handed
// over; then the server's completion and scan follow, which have no figure.
[[nodiscard]] std::optional<double> shownUploadProgress(std::optional<double> fraction);

// The attachment content with the given progress, or none when it already
// shows that.
[[nodiscard]] std::optional<MessageContent> withUploadProgress(const MessageContent &content,
                                                               std::optional<double> progress);

// The row of an own message the durable outbox still holds, rebuilt on
// `row` (its id, chat, sender, time and delivery set) from the operation's
// payload. None when there is nothing to show it by: the payload does not
// read, or a file's upload is missing or does not read.
[[nodiscard]] std::optional<Message>
pendingRowOf(Message row, const DurableOutboxOperation &operation, const DurableUploads &uploads,
             const std::function<std::optional<double>(const QString &attachmentId)> &transferOf);

// The row of an own message the direct path left in the outbox cache.
[[nodiscard]] Message pendingRowOf(const OutboxEntry &entry, const QString &chatId,
                                   const QString &senderId);

} // namespace velmorix
