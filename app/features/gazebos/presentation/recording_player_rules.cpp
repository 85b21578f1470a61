/*
 * Pure calculations behind a recording player: reading and showing times, choosing speaker
 * colours, laying speech out in lanes and finding the current transcript row. Speech segments are
 * first grouped by `recordingLanes`, and `laneBlocks` then scales each lane to pixels. Blocks and
 * playhead share `recordingRatio`, so they line up on the same scale.
 */
#include "recording_player_rules.h"

#include "core/checked_number.h"

#include <QHash>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmorix {

std::int64_t recordingMillis(const QString &decimal) {
    bool ok = false;
    const qlonglong value = decimal.toLongLong(&ok);
    if (ok)
        return value;
    // Longer than 64 bits: saturate by sign.
    return decimal.startsWith(u'-') ? std::numeric_limits<std::int64_t>::min()
                                    : std::numeric_limits<std::int64_t>::max();
}

std::optional<std::int64_t> recordingSeekPosition(double ms) {
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(ms >= 0))
        return std::nullopt;
    return checkedTruncate(ms);
}

QString recordingTimeText(std::int64_t ms) {
    // Part seconds are dropped and minutes run past 59: 4503900 ms is 4503 s, shown as "75:03".
    const std::int64_t s = ms / 1000;
    return QString::number(s / 60) + u':' + u"%1"_s.arg(s % 60, 2, 10, QChar(u'0'));
}

QColor recordingSpeakerColor(const QString &memberUserId) {
    static const QRgb palette[] = {0xFF5794FF, 0xFF20B486, 0xFFFF8A4C,
                                   0xFF9B6DFF, 0xFFE0528D, 0xFF18A6B8};
    std::uint32_t h = 0;
    // The same id gives the same colour each time. For "ab", h is 97, then 97 * 31 + 98 = 3105,
    // and 3105 % 6 = 3 picks the fourth colour.
    for (const QChar c : memberUserId)
        h = (h * 31 + c.unicode()) & 0x7FFFFFFF;
    return QColor::fromRgba(palette[h % 6]);
}

double recordingRatio(double value, double total) {
    if (total <= 0)
        return 0;
    return std::clamp(value / total, 0.0, 1.0);
}

std::vector<RecordingLane> recordingLanes(const GazeboRecordingExperience &experience) {
    std::vector<RecordingLane> lanes;
    // Holds indexes, not pointers, because `lanes` may move its elements as it grows.
    QHash<QString, std::size_t> byMember;
    for (const RecordingSpeechSegment &segment : experience.speechSegments) {
        auto it = byMember.find(segment.memberUserId);
        if (it == byMember.end()) {
            it = byMember.insert(segment.memberUserId, lanes.size());
            lanes.push_back(RecordingLane{segment.memberUserId, segment.speakerDisplayName, {}});
        }
        // The lane points into `experience`, which must outlive the lanes and keep its segments
        // unchanged.
        lanes[*it].segments.push_back(&segment);
    }
    return lanes;
}

std::vector<LaneBlock> laneBlocks(const RecordingLane &lane, std::int64_t speechEnd, double width) {
    std::vector<LaneBlock> blocks;
    blocks.reserve(lane.segments.size());
    const double total = double(speechEnd);
    for (const RecordingSpeechSegment *segment : lane.segments) {
        const double start = double(recordingMillis(segment->sessionStartMs));
        const double end = double(recordingMillis(segment->sessionEndMs));
        // With a speech end of 10000 and a width of 200, a segment from 2000 to 5000 gets x 40 and
        // width 60, and one of 10 ms is raised from 0.2 to 2. The upper bound is at least 2 to
        // keep the clamp valid; a lane narrower than that is handled by the `min` below.
        const double w =
            std::clamp(recordingRatio(end - start, total) * width, 2.0, std::max(2.0, width));
        blocks.push_back({recordingRatio(start, total) * width, std::min(w, std::max(width, 0.0))});
    }
    return blocks;
}

double playheadX(std::int64_t position, std::int64_t speechEnd, double width) {
    const double x = recordingRatio(double(position), double(speechEnd)) * width;
    // At the end of a 200 px lane this gives 199. A width of 0 gives 0, not -1.
    return std::clamp(x, 0.0, std::max(0.0, width - 1));
}

int activeTranscriptRow(const std::vector<std::int64_t> &starts,
                        const std::vector<std::int64_t> &ends, std::int64_t position) {
    // The last row starting at or before the position.
    const auto after = std::upper_bound(starts.begin(), starts.end(), position);
    if (after == starts.begin())
        return -1;
    // With starts 0, 1000, 3000 and ends 800, 2500, 4000, position 2600 finds row 1, but 2600 is
    // past 2500, so the result is -1. `ends` must be as long as `starts`.
    const auto index = int(std::distance(starts.begin(), after)) - 1;
    return position < ends[std::size_t(index)] ? index : -1;
}

} // namespace velmorix
