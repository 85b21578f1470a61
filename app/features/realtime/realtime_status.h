/*
 * Defines the states a realtime connection can report and declares their two text forms, bare and
 * prefixed.
 */
#pragma once

#include <QString>

namespace velmorix {

enum class RealtimeStatus {
    disconnected,
    fetchingTicket,
    connecting,
    ready,
    reconnecting,
    failedAuth
};

// "ready"; toText gives "RealtimeStatus.ready".
[[nodiscard]] QString statusName(RealtimeStatus status);
[[nodiscard]] QString toText(RealtimeStatus status);

} // namespace velmorix
