#pragma once

#include "core/instant.h"

#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>

namespace velmorix {

// How every thread surface counts replies and dates the last one.

// "Нет ответов", "1 ответ", "3 ответа", "11 ответов".
[[nodiscard]] QString threadRepliesLabel(std::int64_t count);

// The age of a thread's last reply: "только что", "5 мин", "3 ч" (same local
// day), "вчера", else "07.03". Whole units are cut, never rounded.
[[nodiscard]] QString threadAgo(Instant then, Instant now,
                                const QTimeZone &zone = QTimeZone::systemTimeZone());

// The reply count, with " · " and the age when there are replies and a time.
[[nodiscard]] QString threadProgressLabel(std::optional<Instant> lastReplyAt, Instant now,
                                          std::int64_t count,
                                          const QTimeZone &zone = QTimeZone::systemTimeZone());

} // namespace velmorix
