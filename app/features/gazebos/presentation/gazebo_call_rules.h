#pragma once

#include "features/gazebos/call/gazebo_media_room.h"

#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace velmorix {

// Where the tiles of the participant grid go: one, two or three columns,
// tiles 160 to 320 wide and at least 180 high, rows wrapping and centred.
struct GazeboParticipantGrid {
    static constexpr double gap = 12;
    static constexpr double minTileWidth = 160;
    static constexpr double maxTileWidth = 320;
    static constexpr double minTileHeight = 180;
    // The width assumed when the offered one is unbounded or not a number.
    static constexpr double fallbackWidth = 320;

    int columns = 0;
    int perRow = 0;
    QSizeF tile;
    // The block's size: at least the offered height, taller when it scrolls.
    QSizeF content;
    std::vector<QPointF> positions;

    [[nodiscard]] static int columnsFor(int count);
    [[nodiscard]] static GazeboParticipantGrid layout(double width, double height, int count);
};

namespace GazeboInitials {
// The tile's: split at whitespace, "@", ".", "_" and "-"; one part gives its
// first two characters, more the first of the first two parts; "?" for none.
[[nodiscard]] QString tile(const QString &name);
// The mini call card's: as the tile's, split at whitespace only.
[[nodiscard]] QString card(const QString &name);
// The speaking avatar's: the first character, upper-cased.
[[nodiscard]] QString letter(const QString &name);
} // namespace GazeboInitials

// The microphone level meter: the level × 5 within 0..1, danger above 0.82.
struct GazeboLevelMeter {
    static constexpr double dangerAbove = 0.82;
    [[nodiscard]] static double shown(double level);
    [[nodiscard]] static bool danger(double level) { return shown(level) > dangerAbove; }
};

// The mini call card's sticky choice of whom to show as speaking: a
// newcomer to speech wins, the shown one stays while it speaks.
class GazeboActiveSpeaker {
public:
    void update(const GazeboCallParticipants &participants);
    void reset();
    [[nodiscard]] const std::optional<QString> &identity() const { return m_active; }
    // The participant shown, when it still speaks.
    [[nodiscard]] std::optional<GazeboCallParticipant>
    shown(const GazeboCallParticipants &participants) const;

private:
    QSet<QString> m_speaking;
    std::optional<QString> m_active;
};

// The mini call card's geometry inside an overlay of a given size.
struct GazeboMiniCallGeometry {
    static constexpr double cardWidth = 280;
    static constexpr double cardHeight = 72;
    static constexpr double margin = 12;

    QSizeF card;
    // Bounds of the card's top-left corner.
    double left = margin;
    double right = margin;
    double top = margin;
    double bottom = margin;

    [[nodiscard]] static GazeboMiniCallGeometry of(QSizeF overlay, double safeTop,
                                                   double safeBottom, double keyboardInset,
                                                   double topInset, double bottomInset);
    [[nodiscard]] QPointF clamp(std::optional<QPointF> position) const;
    // Where a released card glides: the nearer side, the middle going left.
    [[nodiscard]] QPointF released(std::optional<QPointF> position) const;
};

// "04:07", or "01:02:03" from an hour on.
[[nodiscard]] QString gazeboCallDuration(std::chrono::microseconds elapsed);

} // namespace velmorix
