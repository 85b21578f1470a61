/*
 * Turns a connection status into text: statusName picks the bare name, and toText puts the type
 * prefix before it.
 */
#include "realtime_status.h"

namespace velmorix {

QString statusName(RealtimeStatus status) {
    switch (status) {
    case RealtimeStatus::disconnected:
        return QStringLiteral("disconnected");
    case RealtimeStatus::fetchingTicket:
        return QStringLiteral("fetchingTicket");
    case RealtimeStatus::connecting:
        return QStringLiteral("connecting");
    case RealtimeStatus::ready:
        return QStringLiteral("ready");
    case RealtimeStatus::reconnecting:
        return QStringLiteral("reconnecting");
    case RealtimeStatus::failedAuth:
        return QStringLiteral("failedAuth");
    }
    // Reached only by a value outside the listed enumerators; statusName then gives a null string
    // and toText just "RealtimeStatus.".
    return {};
}

QString toText(RealtimeStatus status) {
    return QStringLiteral("RealtimeStatus.") + statusName(status);
}

} // namespace velmorix
