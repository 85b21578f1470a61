/*
 * Computes dot positions, sizes and fades for two animated patterns and leaves the drawing to the
 * caller. ChatDotField turns pointer moves into a short trail and an emphasis ramp, and paint()
 * combines them for the current stopwatch time without changing state. BrandHighlight eases a
 * point towards its target with repeated settle() calls, while brandGrid() and brandDots() depend
 * only on their arguments.
 */
#include "dot_patterns.h"

#include "theme/app_tokens.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmorix {

namespace {

double easeOutCubic(double t) {
    const double u = 1 - t;
    return 1 - u * u * u;
}

} // namespace

std::vector<QPointF> dotGrid(QSizeF size) {
    std::vector<QPointF> dots;
    if (size.width() <= 0 || size.height() <= 0)
        return dots;
    int row = 0;
    // A 60x40 box gets rows at y = 12 and 36, the first with x = 12 and 36, the second with x = 24
    // and 48.
    for (double y = 12; y < size.height(); y += 24, ++row)
        for (double x = row % 2 == 0 ? 12 : 24; x < size.width(); x += 24)
            dots.emplace_back(x, y);
    return dots;
}

ChatDotField::ChatDotField(Stopwatch stopwatch)
    : m_stopwatch(std::move(stopwatch)) {
}

double ChatDotField::emphasis() const {
    if (m_emphasisDirection == 0)
        return m_emphasisFrom;
    // A ramp continues from its starting value: reversed at 0.5, it reaches 0.5 - 90/180 = 0 after
    // 90 ms. The direction stays set afterwards, so the clamp is what holds the end value.
    const double elapsed = double(m_stopwatch() - m_emphasisStart) / emphasisMs;
    return std::clamp(m_emphasisFrom + m_emphasisDirection * elapsed, 0.0, 1.0);
}

bool ChatDotField::animating() const {
    const std::int64_t now = m_stopwatch();
    // Checking the newest point is enough, as older ones expire sooner. The initial -trailLifeMs
    // keeps a fresh field at time 0 from counting as animating.
    if (now - m_lastTrailAt < trailLifeMs)
        return true;
    const double e = emphasis();
    return (m_emphasisDirection > 0 && e < 1) || (m_emphasisDirection < 0 && e > 0);
}

void ChatDotField::setEmphasis(double value) {
    m_emphasisFrom = value;
    m_emphasisDirection = 0;
}

void ChatDotField::runEmphasis(int direction) {
    // Read first, because emphasis() depends on the start time and direction replaced below.
    m_emphasisFrom = emphasis();
    m_emphasisStart = m_stopwatch();
    m_emphasisDirection = direction;
}

void ChatDotField::movePointer(QPointF p, bool reducedMotion) {
    if (!reducedMotion && m_pointer) {
        const QPointF d = p - *m_pointer;
        // The trail gets the position being left, and only when a single move covers at least 20
        // units (20 * 20 = 400).
        if (QPointF::dotProduct(d, d) >= minTrailStepSquared)
            addTrailPoint(*m_pointer);
    }
    m_pointer = p;
    // A ramp that is rising or complete is left alone, so a stream of moves does not keep
    // restarting it.
    if (reducedMotion)
        setEmphasis(1);
    else if (!(m_emphasisDirection > 0 || emphasis() >= 1))
        runEmphasis(+1);
}

void ChatDotField::leave(bool reducedMotion) {
    if (reducedMotion) {
        setEmphasis(0);
        m_pointer.reset();
        m_trail.clear();
        return;
    }
    // The last position joins the trail whatever the distance, so a ripple follows the pointer's
    // glow, which paint() draws only while m_pointer is set.
    if (m_pointer)
        addTrailPoint(*m_pointer);
    m_pointer.reset();
    runEmphasis(-1);
}

void ChatDotField::addTrailPoint(QPointF q) {
    const std::int64_t now = m_stopwatch();
    std::vector<TrailPoint> kept;
    for (const TrailPoint &point : m_trail)
        if (now - point.at < trailLifeMs)
            kept.push_back(point);
    // Points are stored oldest first, so this drops the oldest until at most seven remain and the
    // new one makes eight.
    if (kept.size() > maxTrailPoints - 1)
        kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(maxTrailPoints - 1));
    kept.push_back({q, now});
    m_trail = std::move(kept);
    m_lastTrailAt = now;
}

std::vector<PatternDot> ChatDotField::paint(QSizeF size, const ChatDotMotionTokens &tokens) const {
    std::vector<PatternDot> out;
    const double W = size.width();
    const double H = size.height();
    if (W <= 0 || H <= 0)
        return out;
    const double e = easeOutCubic(emphasis());
    const std::int64_t now = m_stopwatch();
    const double R = tokens.influenceRadius;
    const double R2 = R * R;
    const double sp = tokens.pointerFalloff * R;
    const double st = tokens.trailWidth;
    for (const QPointF dot : dotGrid(size)) {
        const double x = dot.x();
        const double y = dot.y();
        const double fraction = y / H;
        // Full opacity down to 65 % of the height, then linear to zero at the bottom: at 0.825 it
        // is 0.175 / 0.35 = 0.5.
        const double fade = fraction <= 0.65 ? 1.0 : std::clamp((1 - fraction) / 0.35, 0.0, 1.0);
        double g = 0;
        QPointF shift;
        if (m_pointer && e > 0) {
            const QPointF d(x - m_pointer->x(), y - m_pointer->y());
            const double u = QPointF::dotProduct(d, d);
            if (u < R2) {
                g = std::exp(-u / (2 * sp * sp)) * e;
                shift = d * (g * tokens.pointerShift);
            }
        }
        for (const TrailPoint &point : m_trail) {
            const double age = double(now - point.at);
            if (age >= trailLifeMs)
                continue;
            const QPointF d(x - point.position.x(), y - point.position.y());
            const double u = QPointF::dotProduct(d, d);
            if (u >= R2)
                continue;
            const double dist = std::sqrt(u);
            // Signed distance from a ring that grows from 0 to R over the point's life. With R =
            // 100 and an age of 280 ms the ring is at 50, so a dot at 60 has v = 10.
            const double v = dist - R * age / trailLifeMs;
            const double w = std::exp(-v * v / (2 * st * st)) * (1 - age / trailLifeMs);
            // Growth takes the strongest influence, whereas shifts add up and are capped after the
            // loop.
            g = std::max(g, w);
            // Too close to the trail point there is no usable direction, so the dot grows without
            // being pushed.
            if (dist > 0.001) {
                // With a positive trailPush, dots inside the ring move outwards and dots beyond it
                // inwards, at full strength from st away.
                const double a = std::clamp(-v / st, -1.0, 1.0);
                shift += (d / dist) * (a * w * tokens.trailPush);
            }
        }
        const double length = std::hypot(shift.x(), shift.y());
        if (length > tokens.maxShift)
            shift *= tokens.maxShift / length;
        out.push_back({dot + shift, 1 + g * tokens.growth, fade});
    }
    return out;
}

void BrandHighlight::pointAt(QPointF local, QSizeF size, bool reducedMotion) {
    if (size.width() <= 0 || size.height() <= 0)
        return;
    setTarget({std::clamp(local.x() / size.width(), 0.0, 1.0),
               std::clamp(local.y() / size.height(), 0.0, 1.0)},
              reducedMotion);
}

void BrandHighlight::setTarget(QPointF target, bool reducedMotion) {
    m_target = target;
    if (reducedMotion)
        m_highlight = target;
}

bool BrandHighlight::settle() {
    const QPointF d = m_target - m_highlight;
    // Steps of 8 % alone would only creep closer, so the last 0.001 is jumped below and later
    // calls can answer false.
    if (std::hypot(d.x(), d.y()) >= 0.001) {
        m_highlight += d * 0.08;
        return true;
    }
    if (m_highlight != m_target) {
        m_highlight = m_target;
        return true;
    }
    return false;
}

BrandGrid brandGrid(double t) {
    // One unit of t is a full turn, so t = 1 joins t = 0 without a jump. The origin's x stays
    // within -33..-15 and its y within -31..-17.
    const double p = t * 2 * std::numbers::pi;
    return {QPointF(9 * std::cos(p) - 24, 7 * std::sin(p) - 24), 0.82 + 0.12 * std::sin(p)};
}

BrandDotFrame brandDots(QSizeF size, double t) {
    BrandDotFrame frame;
    const double W = size.width();
    const double H = size.height();
    if (W <= 0 || H <= 0)
        return frame;
    const BrandGrid grid = brandGrid(t);
    frame.breathing = grid.breathing;
    int row = 0;
    // Starting outside the box and running 24 past it keeps the drift from baring an edge; even a
    // shifted row starts at -3 or less.
    for (double y = grid.origin.y(); y < H + 24; y += 24, ++row)
        for (double x = (row % 2 == 1 ? 12 : 0) + grid.origin.x(); x < W + 24; x += 24)
            frame.dots.emplace_back(x, y);
    return frame;
}

} // namespace velmorix
