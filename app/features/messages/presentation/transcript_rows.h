#pragma once

#include "features/messages/domain/message.h"

#include <QString>
#include <QTimeZone>

#include <vector>

namespace velmorix {

// One row of the transcript: a day label, a notice of the system, one
// message, or the messages of one album.
struct TranscriptRow {
    enum class Kind { day, notice, message, album };
    Kind kind = Kind::message;
    QString dayLabel;
    QString notice;
    // One message, or an album's messages in timeline order.
    std::vector<Message> messages;

    // Stable across rebuilds: a day by its label, every other row by its
    // (first) message.
    [[nodiscard]] QString key() const;
    [[nodiscard]] const Message &first() const { return messages.front(); }
};

// The rows of `messages` (timeline order, oldest first), oldest first. System
// messages without a notice leave no row and no day.
[[nodiscard]] std::vector<TranscriptRow> transcriptRows(const std::vector<Message> &messages,
                                                        Instant now, const QTimeZone &zone);

// Over rows newest first: whether the row at `index` is a single message of
// the same sender as `row`, which must be one too.
[[nodiscard]] bool sameAuthorAt(const std::vector<TranscriptRow> &newestFirst,
                                const TranscriptRow &row, qsizetype index);

} // namespace velmorix
