#pragma once

#include "core/instant.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cstdint>

namespace velmorix {

// What the chat-row helpers read of a chat list row; the chat list item
// converts to it.
struct ChatRowItem {
    QString id;
    QString title;
    Instant lastActivityAt;
};

namespace ChatRowView {

[[nodiscard]] std::uint32_t avatarColor(const ChatRowItem &item);
[[nodiscard]] QString initials(const ChatRowItem &item);
// "09:05" on the day of `now`, "Вчера" on the calendar day before it, else
// "31.12". Both times are read in `zone`.
[[nodiscard]] QString timeLabel(const ChatRowItem &item, const QDateTime &now,
                                const QTimeZone &zone = QTimeZone::systemTimeZone());
[[nodiscard]] QString two(int n);

} // namespace ChatRowView

} // namespace velmorix
