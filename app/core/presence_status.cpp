/*
 * Turns presence values into text and back by position, so the name table must keep the order of
 * the enum.
 */
#include "presence_status.h"

#include <array>

namespace velmorix {
namespace {

constexpr std::array<QStringView, 5> wireNames{u"busy", u"online", u"away", u"offline", u"unknown"};

} // namespace

PresenceStatus presenceFromWire(std::optional<QStringView> text) {
    if (!text)
        return PresenceStatus::unknown;
    // Stops before the last entry; the text "unknown" reaches the same value through the fallback.
    for (std::size_t i = 0; i + 1 < wireNames.size(); ++i)
        if (*text == wireNames[i])
            return PresenceStatus(i);
    return PresenceStatus::unknown;
}

QString toWire(PresenceStatus status) {
    return wireNames[std::size_t(status)].toString();
}

QString toText(PresenceStatus status) {
    return QStringLiteral("PresenceStatus.") + toWire(status);
}

} // namespace velmorix
