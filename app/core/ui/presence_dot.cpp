/*
 * Resolves an optional presence and the online flag to one status, then derives the dot's
 * visibility, palette slot and label from them.
 */
#include "presence_dot.h"

using namespace Qt::StringLiterals;

namespace velmorix {

PresenceDot presenceDotFor(std::optional<PresenceStatus> presence, bool online, bool showOffline) {
    PresenceDot dot;
    dot.status = presence.value_or(online ? PresenceStatus::online : PresenceStatus::offline);
    // Having a presence is enough, even offline or unknown; showOffline decides only when there is
    // none and online is false.
    dot.shown = presence.has_value() || online || showOffline;
    switch (dot.status) {
    case PresenceStatus::busy:
        dot.colorSlot = u"danger"_s;
        dot.label = u"Занят"_s;
        break;
    case PresenceStatus::online:
        dot.colorSlot = u"success"_s;
        dot.label = u"В сети"_s;
        break;
    case PresenceStatus::away:
        dot.colorSlot = u"caution"_s;
        dot.label = u"Отошёл"_s;
        break;
    case PresenceStatus::offline:
    // Looks the same as offline, but dot.status still tells the two apart.
    case PresenceStatus::unknown:
        dot.colorSlot = u"placeholderFill"_s;
        dot.label = u"Не в сети"_s;
        break;
    }
    return dot;
}

} // namespace velmorix
