/*
 * Builds each name of a sound from valueName, so changing a word there also moves the asset path
 * and the player's id.
 */
#include "message_sound.h"

using namespace Qt::StringLiterals;

namespace velmorix {

QString valueName(MessageSound sound) {
    switch (sound) {
    case MessageSound::received:
        return u"received"_s;
    case MessageSound::sent:
        return u"sent"_s;
    }
    // Reached only by a value outside the enum.
    return {};
}

QString toText(MessageSound sound) {
    return u"MessageSound."_s + valueName(sound);
}

QString assetPath(MessageSound sound) {
    return u"assets/"_s + assetKey(sound);
}

QString assetKey(MessageSound sound) {
    return u"sounds/message_"_s + valueName(sound) + u".wav"_s;
}

QString playerId(MessageSound sound) {
    return u"velmorix-"_s + valueName(sound);
}

} // namespace velmorix
