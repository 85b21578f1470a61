#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

namespace velmorix {

// Opaque ARGB; the same four in both palettes.
inline constexpr std::array<std::uint32_t, 4> identityColorTable{0xFF4F7BD9, 0xFF8669D5, 0xFFD16F74,
                                                                 0xFF3E9F96};

// Index into identityColorTable: a 31-bit rolling hash of the UTF-16 units.
[[nodiscard]] int identityColorIndex(QStringView id);
[[nodiscard]] inline std::uint32_t identityColor(QStringView id) {
    return identityColorTable[std::size_t(identityColorIndex(id))];
}

// Initials of a display name or a chat title, by user-perceived character:
// "?" for a blank name, the first two characters of a single word, else the
// first character of each of the first two words; upper-cased.
[[nodiscard]] QString initialsOf(const QString &name);
[[nodiscard]] inline QString chatInitials(const QString &title) {
    return initialsOf(title);
}

} // namespace velmorix
