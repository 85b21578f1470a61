#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

__extension__ typedef unsigned __int128 UInt128;

// Time-ordered client identifiers (RFC 9562 version 7): 48 bits of Unix
// milliseconds, then a 74-bit counter that starts at a random value in each
// new millisecond. Ids of one generator increase strictly, as numbers and as
// text, even when the clock steps back.
class UuidV7Generator final {
public:
    // Whole milliseconds since the Unix epoch.
    using MillisClock = std::function<std::int64_t()>;
    // `count` values, each expected within 0..255. Values are ints so that a
    // faulty source can be told apart from a good one.
    using EntropySource = std::function<std::vector<int>(int count)>;

    UuidV7Generator();
    UuidV7Generator(MillisClock clock, EntropySource entropy);

    // Raises StateError when the clock is outside 48 bits, the entropy source
    // misbehaves, or the last representable millisecond is used up; the
    // generator's state is then unchanged.
    [[nodiscard]] QString generate();

    static constexpr std::int64_t maxTimestamp = (std::int64_t(1) << 48) - 1;

private:
    using Counter = UInt128;
    static constexpr Counter counterMask = (Counter(1) << 74) - 1;

    [[nodiscard]] Counter freshCounter() const;

    MillisClock m_clock;
    EntropySource m_entropy;
    std::optional<std::int64_t> m_lastTimestamp;
    Counter m_lastCounter = 0;
};

// The next id of the process-wide generator (system clock, secure random).
[[nodiscard]] QString newUuidV7();

[[nodiscard]] bool isCanonicalUuidV7(QStringView text);

} // namespace velmorix
