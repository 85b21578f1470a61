/*
 * Builds a random version 4 UUID as 36 lowercase characters from 128 bits of the system generator.
 */
#include "random_client_id.h"

#include <QRandomGenerator>

#include <array>

namespace velmorix {

QString randomClientId() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::array<unsigned char, 16> b{};
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>((words[i / 4] >> (8 * (i % 4))) & 0xFF);
    // The high nibble becomes the version: 0xAB turns into 0x4B, so the third group starts with 4.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // The top two bits become 10: 0xFF turns into 0xBF.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);

    static constexpr char hex[] = "0123456789abcdef";
    QString text;
    text.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += QLatin1Char('-');
        text += QLatin1Char(hex[b[i] >> 4]);
        text += QLatin1Char(hex[b[i] & 0x0F]);
    }
    return text;
}

} // namespace velmorix
