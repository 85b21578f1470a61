#pragma once

#include <QString>

#include <array>

namespace velmorix {

enum class MessageSound { received, sent };

inline constexpr std::array allMessageSounds{MessageSound::received, MessageSound::sent};

// "received"
[[nodiscard]] QString valueName(MessageSound sound);
// "MessageSound.received"
[[nodiscard]] QString toText(MessageSound sound);
// "assets/sounds/message_received.wav"
[[nodiscard]] QString assetPath(MessageSound sound);
// The asset path without its "assets/" folder, which the player adds itself.
[[nodiscard]] QString assetKey(MessageSound sound);
// "velmorix-received"
[[nodiscard]] QString playerId(MessageSound sound);

} // namespace velmorix
