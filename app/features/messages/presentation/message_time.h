#pragma once

#include "core/instant.h"

#include <QString>
#include <QTimeZone>

namespace velmorix {

// "09:05": the local time of a message.
[[nodiscard]] QString formatMessageTime(Instant time,
                                        const QTimeZone &zone = QTimeZone::systemTimeZone());

// The label of a day row: "Сегодня", "Вчера", "5 марта", or "5 марта 2024"
// outside the current year. Days are calendar dates in `zone`.
[[nodiscard]] QString formatMessageDay(Instant time, Instant now,
                                       const QTimeZone &zone = QTimeZone::systemTimeZone());

// The local calendar date of an instant.
[[nodiscard]] QDate localDateOf(Instant time, const QTimeZone &zone);

} // namespace velmorix
