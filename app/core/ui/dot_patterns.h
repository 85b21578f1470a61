#pragma once

#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

struct ChatDotMotionTokens;

struct PatternDot {
    QPointF centre;
    double radius = 1;
    double opacity = 1; // multiplies the dot colour's own opacity
};

// The 24-pixel grid of the conversation and profile patterns: rows from
// y = 12, odd rows shifted by half a step.
[[nodiscard]] std::vector<QPointF> dotGrid(QSizeF size);

// Pointer, ripple trail and emphasis of the conversation pattern, on a
// millisecond stopwatch that only grows.
class ChatDotField final {
public:
    using Stopwatch = std::function<std::int64_t()>;

    struct TrailPoint {
        QPointF position;
        std::int64_t at = 0;
    };

    static constexpr std::int64_t trailLifeMs = 560;
    static constexpr std::int64_t emphasisMs = 180;
    static constexpr std::size_t maxTrailPoints = 8;
    static constexpr double minTrailStepSquared = 400;

    explicit ChatDotField(Stopwatch stopwatch);

    void movePointer(QPointF p, bool reducedMotion);
    void leave(bool reducedMotion);

    [[nodiscard]] std::optional<QPointF> pointer() const { return m_pointer; }
    [[nodiscard]] const std::vector<TrailPoint> &trail() const { return m_trail; }
    // Linear 0..1 value of the 180 ms emphasis at the current stopwatch time.
    [[nodiscard]] double emphasis() const;
    // Whether another frame would differ from this one.
    [[nodiscard]] bool animating() const;

    // The dots to draw on a box of `size`; empty for a box without area.
    [[nodiscard]] std::vector<PatternDot> paint(QSizeF size,
                                                const ChatDotMotionTokens &tokens) const;

private:
    void addTrailPoint(QPointF q);
    void runEmphasis(int direction);
    void setEmphasis(double value);

    Stopwatch m_stopwatch;
    std::optional<QPointF> m_pointer;
    std::vector<TrailPoint> m_trail;
    double m_emphasisFrom = 0;
    std::int64_t m_emphasisStart = 0;
    int m_emphasisDirection = 0; // +1 forward, -1 reverse, 0 at rest
    std::int64_t m_lastTrailAt = -trailLifeMs;
};

// The sign-in pattern's glow, in normalised coordinates.
class BrandHighlight final {
public:
    static constexpr QPointF rest{0.5, 0.35};
    static constexpr double reducedMotionValue = 0.18;

    [[nodiscard]] QPointF highlight() const { return m_highlight; }
    [[nodiscard]] QPointF target() const { return m_target; }

    // A pointer at `local` within a box of `size`; ignored without area.
    void pointAt(QPointF local, QSizeF size, bool reducedMotion);
    void release(bool reducedMotion) { setTarget(rest, reducedMotion); }
    void setTarget(QPointF target, bool reducedMotion);
    // One motion tick: 8 % of the remaining way. Answers whether it moved.
    bool settle();

private:
    QPointF m_highlight = rest;
    QPointF m_target = rest;
};

struct BrandDotFrame {
    std::vector<QPointF> dots;
    double breathing = 1; // multiplies the strong and medium colours' opacity
};

// Where the sign-in grid lies at motion value `t` (0..1 over 22 s): the
// first row's y and its first dot's x (rows every 24 px from there, odd ones
// shifted by 12), and the breathing of its colours.
struct BrandGrid {
    QPointF origin;
    double breathing = 1;
};

[[nodiscard]] BrandGrid brandGrid(double t);

// The sign-in dots at motion value `t`.
[[nodiscard]] BrandDotFrame brandDots(QSizeF size, double t);

} // namespace velmorix
