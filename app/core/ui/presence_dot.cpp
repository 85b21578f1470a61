#include "presence_dot.h"

using namespace Qt::StringLiterals;

namespace velmorix {

PresenceDot presenceDotFor(std::optional<PresenceStatus> presence, bool online, bool showOffline) {
    PresenceDot dot;
    dot.status = presence.value_or(online ? PresenceStatus::Online : PresenceStatus::Offline);
    dot.shown = presence.has_value() || online || showOffline;
    switch (dot.status) {
    case PresenceStatus::Busy:
        dot.colorSlot = u"danger"_s;
        dot.label = u"Занят"_s;
        break;
    case PresenceStatus::Online:
        dot.colorSlot = u"success"_s;
        dot.label = u"В сети"_s;
        break;
    case PresenceStatus::Away:
        dot.colorSlot = u"caution"_s;
        dot.label = u"Отошёл"_s;
        break;
    case PresenceStatus::Offline:
    case PresenceStatus::Unknown:
        dot.colorSlot = u"placeholderFill"_s;
        dot.label = u"Не в сети"_s;
        break;
    }
    return dot;
}

} // namespace velmorix
