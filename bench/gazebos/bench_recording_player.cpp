// The recording player on a long session: the geometry of one speaker lane
// with 10 000 speech blocks, and the lookup of the transcript row playing at
// a position among 10 000 rows.

#include "features/gazebos/presentation/recording_player_rules.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace velmorix;

namespace {

constexpr int segmentCount = 10'000;

// A block starts each 3000 and lasts 2500, leaving a gap of 500: block 1 runs from 3000 to 5500.
// Blocks are in order and never overlap.
std::vector<RecordingSpeechSegment> segments() {
    std::vector<RecordingSpeechSegment> out;
    out.reserve(segmentCount);
    for (int i = 0; i < segmentCount; ++i)
        out.push_back({QString::number(i), QStringLiteral("r"), QStringLiteral("u1"),
                       QStringLiteral("Анна"), QString::number(std::int64_t(i) * 3000),
                       QString::number(std::int64_t(i) * 3000 + 2500)});
    return out;
}

void laneGeometry(benchmark::State &state) {
    // The lane keeps pointers into this vector, so it must outlive the lane and not grow once they
    // are taken.
    const auto all = segments();
    RecordingLane lane{QStringLiteral("u1"), QStringLiteral("Анна"), {}};
    for (const auto &segment : all)
        lane.segments.push_back(&segment);
    // The last block ends at 29999500, so the session's end at 30000000 lies one gap after it.
    const std::int64_t end = std::int64_t(segmentCount) * 3000;
    for (auto _ : state)
        benchmark::DoNotOptimize(laneBlocks(lane, end, 900));
}
BENCHMARK(laneGeometry)->Unit(benchmark::kMillisecond);

void activeRowLookup(benchmark::State &state) {
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> ends;
    for (int i = 0; i < segmentCount; ++i) {
        starts.push_back(std::int64_t(i) * 3000);
        ends.push_back(std::int64_t(i) * 3000 + 2500);
    }
    std::int64_t position = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(activeTranscriptRow(starts, ends, position));
        // Jumps ahead by more than two rows and wraps at the end, so lookups spread over the
        // session. Some land in gaps: 7919 is inside row 2, while 23757 falls after row 7 ends at
        // 23500.
        position = (position + 7919) % (std::int64_t(segmentCount) * 3000);
    }
}
BENCHMARK(activeRowLookup)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
