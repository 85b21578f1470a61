#pragma once

#include "features/gazebos/domain/gazebo_records.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmorix {

// One speaker's speech, in the order of the member's first segment.
struct RecordingLane {
    QString memberUserId;
    QString label;
    std::vector<const RecordingSpeechSegment *> segments;
};

// A block of a lane in pixels.
struct LaneBlock {
    double x = 0;
    double width = 0;
};

// A decimal millisecond text as a count, saturating at the 64-bit limits.
[[nodiscard]] std::int64_t recordingMillis(const QString &decimal);
// A position QML asks to seek to, in whole milliseconds. Segment starts are
// the server's decimals saturated to 64 bits, so a double one past the int64
// range (or NaN, or below 0) is no position: none.
[[nodiscard]] std::optional<std::int64_t> recordingSeekPosition(double ms);
// "0:07", "12:45", "75:03".
[[nodiscard]] QString recordingTimeText(std::int64_t ms);
[[nodiscard]] QColor recordingSpeakerColor(const QString &memberUserId);
// value ÷ total within 0..1; 0 for a total of 0 or less.
[[nodiscard]] double recordingRatio(double value, double total);
[[nodiscard]] std::vector<RecordingLane>
recordingLanes(const GazeboRecordingExperience &experience);
// The blocks of one lane of `width` pixels: at least 2 and at most `width` wide.
[[nodiscard]] std::vector<LaneBlock> laneBlocks(const RecordingLane &lane, std::int64_t speechEnd,
                                                double width);
// The playhead's left edge, 1 px inside the lane at the end.
[[nodiscard]] double playheadX(std::int64_t position, std::int64_t speechEnd, double width);
// The transcript row playing at `position` (start ≤ position < end), by
// binary search over rows sorted by start; -1 for none.
[[nodiscard]] int activeTranscriptRow(const std::vector<std::int64_t> &starts,
                                      const std::vector<std::int64_t> &ends, std::int64_t position);

} // namespace velmorix
