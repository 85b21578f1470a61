/*
 * Builds version 7 UUIDs from an injected clock and entropy source, and checks text for their
 * form. generate() chooses a timestamp and counter from the clock and the last id it gave, records
 * both, and has encode() write them as 36 characters. That record is kept without a lock, so calls
 * on one generator must not overlap.
 */
#include "uuid_v7.h"

#include "core/errors.h"
#include "core/instant.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <array>

namespace velmorix {
namespace {

std::int64_t systemMillis() {
    return toEpochMillis(systemNow());
}

std::vector<int> secureBytes(int count) {
    std::vector<int> bytes(std::size_t(std::max(count, 0)));
    for (int &b : bytes)
        b = int(QRandomGenerator::system()->bounded(256u));
    return bytes;
}

// The counter's top 12 bits go before the variant bits and its low 62 after them, so byte order
// follows the timestamp first and then the counter.
QString encode(std::int64_t timestamp, UInt128 counter) {
    const auto randA = unsigned((counter >> 62) & 0xFFF);
    const auto randB = std::uint64_t(counter & ((std::uint64_t(1) << 62) - 1));

    std::array<unsigned char, 16> b{};
    for (int i = 0; i < 6; ++i)
        b[std::size_t(i)] = (unsigned char)((std::uint64_t(timestamp) >> (8 * (5 - i))) & 0xFF);
    // The high four bits hold version 7, which leaves the low four for the counter.
    b[6] = (unsigned char)(0x70 | ((randA >> 8) & 0x0F));
    b[7] = (unsigned char)(randA & 0xFF);
    // The top two bits are the fixed variant "10", so this byte is between 80 and bf in hex.
    b[8] = (unsigned char)(0x80 | ((randB >> 56) & 0x3F));
    for (int i = 9; i < 16; ++i)
        b[std::size_t(i)] = (unsigned char)((randB >> (8 * (15 - i))) & 0xFF);

    static constexpr char hex[] = "0123456789abcdef";
    QString text;
    text.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += u'-';
        text += QLatin1Char(hex[b[i] >> 4]);
        text += QLatin1Char(hex[b[i] & 0x0F]);
    }
    return text;
}

} // namespace

UuidV7Generator::UuidV7Generator()
    : UuidV7Generator(&systemMillis, &secureBytes) {
}

UuidV7Generator::UuidV7Generator(MillisClock clock, EntropySource entropy)
    : m_clock(std::move(clock))
    , m_entropy(std::move(entropy)) {
}

UuidV7Generator::Counter UuidV7Generator::freshCounter() const {
    const std::vector<int> bytes = m_entropy(10);
    if (bytes.size() != 10)
        throw StateError("UUIDv7 entropy source must return exactly 10 bytes");
    Counter value = 0;
    for (const int b : bytes) {
        if (b < 0 || b > 255)
            throw StateError("UUIDv7 entropy source must return exactly 10 bytes");
        value = (value << 8) | Counter(b);
    }
    // Ten bytes make 80 bits; the mask drops the top six to leave 74.
    return value & counterMask;
}

QString UuidV7Generator::generate() {
    const std::int64_t t = m_clock();
    if (t < 0 || t > maxTimestamp)
        throw StateError("UUIDv7 timestamp is outside its 48-bit range");

    // A clock that steps back is held at the last timestamp: after 1000, a reading of 990 still
    // gives 1000 and the next counter.
    std::int64_t ts = m_lastTimestamp ? std::max(t, *m_lastTimestamp) : t;
    Counter counter;
    if (m_lastTimestamp && ts == *m_lastTimestamp) {
        counter = m_lastCounter + 1;
        if (counter > counterMask) {
            if (ts == maxTimestamp)
                throw StateError("UUIDv7 timestamp and entropy are exhausted");
            // The counter is used up, so the id borrows the next millisecond. Later calls stay on
            // it until the clock catches up.
            counter = freshCounter();
            ts += 1;
        }
    } else {
        counter = freshCounter();
    }

    // Stored only once nothing above can throw any more, so a failed call leaves the old state.
    m_lastTimestamp = ts;
    m_lastCounter = counter;
    return encode(ts, counter);
}

QString newUuidV7() {
    static UuidV7Generator generator;
    return generator.generate();
}

bool isCanonicalUuidV7(QStringView text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // QRegularExpression's "$" also matches before a final line break.
    return text.size() == 36 && pattern.match(text).hasMatch();
}

} // namespace velmorix
