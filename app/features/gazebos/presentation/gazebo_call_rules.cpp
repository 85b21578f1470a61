/*
 * Holds the calculations behind the call screens: grid layout, initials, level meter, active
 * speaker, mini card position and duration text. Nearly all are pure functions of their arguments;
 * the exception is the active speaker, which remembers who spoke at the previous update and so
 * depends on the order of calls. Sizes and positions are worked out here as plain numbers, leaving
 * the drawing to the caller.
 */
#include "gazebo_call_rules.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmorix {

// The result sets the tile width, not the final number per row. Counts 2 and 4 give two columns, 3
// and anything from 5 up give three.
int GazeboParticipantGrid::columnsFor(int count) {
    if (count <= 0)
        return 0;
    const int columns = count == 1 ? 1 : (count == 2 || count == 4) ? 2 : 3;
    return std::min(columns, count);
}

GazeboParticipantGrid GazeboParticipantGrid::layout(double width, double height, int count) {
    GazeboParticipantGrid grid;
    if (count <= 0)
        return grid;
    // NaN fails every comparison, so the finiteness test is needed beside the range test. An
    // infinite width would also make the later conversion to int undefined.
    if (!std::isfinite(width) || width <= 0)
        width = fallbackWidth;
    if (!std::isfinite(height) || height < 0)
        height = 0;
    grid.columns = columnsFor(count);
    // Width 1000 with 4 people: two columns would give 494 each, capped to 320, and 320 × 9 / 16
    // is 180 high. Three such tiles then fit on a row, so the rows hold 3 and 1. At width 300 with
    // 3 people the tiles are raised to 160 and stack one per row.
    const double tileWidth =
        std::clamp((width - (grid.columns - 1) * gap) / grid.columns, minTileWidth, maxTileWidth);
    const double tileHeight = std::max(tileWidth * 9 / 16, minTileHeight);
    grid.tile = {tileWidth, tileHeight};
    // As many tiles as fit go on one row; a row never holds less than one.
    grid.perRow = std::clamp(int(std::floor((width + gap) / (tileWidth + gap))), 1, count);
    // Division rounded up: 4 tiles at 3 per row need 2 rows.
    const int rows = (count + grid.perRow - 1) / grid.perRow;
    const double blockHeight = rows * tileHeight + (rows - 1) * gap;
    grid.content = {width, std::max(height, blockHeight)};
    // Centres the block in spare height; when the block is the taller one, this is 0 and the
    // content scrolls from the top.
    const double top = (grid.content.height() - blockHeight) / 2;
    grid.positions.reserve(std::size_t(count));
    for (int row = 0; row < rows; ++row) {
        const int first = row * grid.perRow;
        const int inRow = std::min(grid.perRow, count - first);
        const double rowWidth = inRow * tileWidth + (inRow - 1) * gap;
        // Each row is centred by its own width, so a short last row sits in the middle. If a tile
        // is wider than the area, the row starts at 0 and overflows to the right only.
        const double left = std::max(0.0, (width - rowWidth) / 2);
        for (int i = 0; i < inRow; ++i)
            grid.positions.emplace_back(left + i * (tileWidth + gap),
                                        top + row * (tileHeight + gap));
    }
    return grid;
}

namespace GazeboInitials {
namespace {

// The first `count` user-perceived characters.
QString graphemes(const QString &text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The finder returns -1 past the end, so a text with fewer characters is returned whole. A
        // letter with a combining accent counts as one and is not cut apart.
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

QString fromParts(const QStringList &parts) {
    if (parts.isEmpty())
        return u"?"_s;
    if (parts.size() == 1)
        return graphemes(parts.front(), 2).toUpper();
    return (graphemes(parts[0], 1) + graphemes(parts[1], 1)).toUpper();
}

} // namespace

// For "qa_bot" this gives "QB", from two parts, whereas card() sees one part and gives "QA".
QString tile(const QString &name) {
    static const QRegularExpression separators(u"[\\s@._-]+"_s);
    return fromParts(name.trimmed().split(separators, Qt::SkipEmptyParts));
}

QString card(const QString &name) {
    static const QRegularExpression spaces(u"\\s+"_s);
    return fromParts(name.trimmed().split(spaces, Qt::SkipEmptyParts));
}

// Takes the name untrimmed and has no "?" fallback: an empty name gives an empty string.
QString letter(const QString &name) {
    return graphemes(name, 1).toUpper();
}

} // namespace GazeboInitials

// A raw level of 0.1 shows as 0.5, and 0.2 already fills the meter. Danger is judged on the shown
// value, so it starts above a raw 0.164; a level that is not finite shows 0 and is never danger.
double GazeboLevelMeter::shown(double level) {
    if (!std::isfinite(level))
        return 0;
    return std::clamp(level * 5, 0.0, 1.0);
}

// Call it with each new list, as newcomers are found by comparing with the previous one. A speaks:
// A is shown. B joins in: B is shown, and stays while both speak. B stops: the choice falls back
// to A. Nobody speaks: it is cleared. Of several newcomers in one update the last in the list
// wins.
void GazeboActiveSpeaker::update(const GazeboCallParticipants &participants) {
    QSet<QString> now;
    std::optional<QString> lastNewcomer;
    std::optional<QString> lastSpeaking;
    for (const GazeboCallParticipant &participant : participants) {
        if (!participant.speaking)
            continue;
        now.insert(participant.identity);
        lastSpeaking = participant.identity;
        if (!m_speaking.contains(participant.identity))
            lastNewcomer = participant.identity;
    }
    if (lastNewcomer)
        m_active = lastNewcomer;
    else if (!m_active || !now.contains(*m_active))
        m_active = lastSpeaking;
    // Replaced only after the loop has compared against the old set; doing it earlier would hide
    // all newcomers.
    m_speaking = std::move(now);
}

void GazeboActiveSpeaker::reset() {
    m_speaking.clear();
    m_active.reset();
}

std::optional<GazeboCallParticipant>
GazeboActiveSpeaker::shown(const GazeboCallParticipants &participants) const {
    if (!m_active)
        return std::nullopt;
    // Checks speech again in the list given, which may be newer than the last update; a person who
    // left or fell silent gives nothing.
    for (const GazeboCallParticipant &participant : participants)
        if (participant.identity == *m_active && participant.speaking)
            return participant;
    return std::nullopt;
}

// In an 800 × 600 overlay without insets the card is 280 × 72 and its corner may move from 12 to
// 508 across and from 12 to 516 down. In a small overlay the card shrinks, and right and bottom
// never fall below left and top.
GazeboMiniCallGeometry GazeboMiniCallGeometry::of(QSizeF overlay, double safeTop, double safeBottom,
                                                  double keyboardInset, double topInset,
                                                  double bottomInset) {
    GazeboMiniCallGeometry geometry;
    const double width = overlay.width();
    const double height = overlay.height();
    geometry.card = {std::min(cardWidth, std::max(width - 2 * margin, 0.0)),
                     std::min(cardHeight, std::max(height - 2 * margin, 0.0))};
    geometry.left = margin;
    geometry.right = std::max(width - geometry.card.width() - margin, margin);
    // The top uses the larger of its two insets, while the three bottom insets add up.
    geometry.top = std::max(safeTop, topInset) + margin;
    geometry.bottom = std::max(height - geometry.card.height() - safeBottom - keyboardInset -
                                   bottomInset - margin,
                               geometry.top);
    return geometry;
}

QPointF GazeboMiniCallGeometry::clamp(std::optional<QPointF> position) const {
    // A card without a position yet starts in the top right corner.
    const QPointF at = position.value_or(QPointF(right, top));
    // Each bound wins over its opposite when the area is empty: the left and
    // the top bound hold.
    return {std::max(left, std::min(at.x(), right)), std::max(top, std::min(at.y(), bottom))};
}

QPointF GazeboMiniCallGeometry::released(std::optional<QPointF> position) const {
    const QPointF at = clamp(position);
    // With bounds 12 and 508 the middle is 260: a card released at 260 goes to 12, one at 261 goes
    // to 508. The height stays where it was clamped.
    const double middle = left + (right - left) / 2;
    return {at.x() > middle ? right : left, at.y()};
}

QString gazeboCallDuration(std::chrono::microseconds elapsed) {
    // Part seconds are dropped, so 59.9 s reads "00:59", and a negative time reads "00:00".
    const qint64 total =
        std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    const qint64 hours = total / 3600;
    const qint64 minutes = total % 3600 / 60;
    const qint64 seconds = total % 60;
    // Two is the least width, not a limit: 100 hours read "100:00:00".
    const auto two = [](qint64 value) { return u"%1"_s.arg(value, 2, 10, QChar(u'0')); };
    return hours > 0 ? two(hours) + u':' + two(minutes) + u':' + two(seconds)
                     : two(minutes) + u':' + two(seconds);
}

} // namespace velmorix
