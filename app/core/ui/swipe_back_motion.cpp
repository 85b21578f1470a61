/*
 * Places a page by adding two parts: the enter slide, which brings it in from the right edge, and
 * an offset moved by the finger or by the settle animation. A drag changes the offset, and its
 * release starts a settle either to the full width or back to 0. When a closing settle ends, the
 * motion returns to rest and emits closed. The controller passes open and close on to the motion
 * bound to it and drops that motion when it is destroyed.
 */
#include "swipe_back_motion.h"

#include <algorithm>
#include <cmath>

namespace velmorix {

// The curve gives x and y from a parameter s, so t, which is an x, cannot go straight into the y
// formula. Bisection finds the s whose x is t, and the answer is y at that s. This needs x to rise
// with s, which holds while x1 and x2 lie within 0 to 1.
double cubicEase(double t, double x1, double y1, double x2, double y2) {
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    const auto at = [](double s, double a, double b) {
        const double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    double lo = 0;
    double hi = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (at(mid, x1, x2) < t ? lo : hi) = mid;
    }
    return at((lo + hi) / 2, y1, y2);
}

namespace {
double easeOut(double t) {
    return cubicEase(t, 0.0, 0.0, 0.58, 1.0);
}
double easeIn(double t) {
    return cubicEase(t, 0.42, 0.0, 1.0, 1.0);
}
double linearToEaseOut(double t) {
    return cubicEase(t, 0.35, 0.91, 0.33, 0.97);
}
} // namespace

SwipeBackMotion::SwipeBackMotion(QObject *parent)
    : QObject(parent) {
    m_settle.setDuration(settleMs);
    m_settle.setStartValue(0.0);
    m_settle.setEndValue(1.0);
    connect(&m_settle, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { onSettleTick(v.toDouble()); });
    connect(&m_settle, &QVariantAnimation::finished, this, &SwipeBackMotion::onSettleFinished);
    m_enterAnimation.setDuration(enterMs);
    m_enterAnimation.setStartValue(0.0);
    m_enterAnimation.setEndValue(1.0);
    connect(&m_enterAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_enter = v.toDouble();
        Q_EMIT changed();
    });
}

bool SwipeBackMotion::releaseCloses(double offset, double velocity, double width) {
    // In a window 400 wide, a drag past 120 closes at any speed. One of 30 needs more than 700
    // px/s, and one of 20 never closes.
    return offset > closeFraction * width || (velocity > flingVelocity && offset > flingMinOffset);
}

void SwipeBackMotion::setWindowWidth(double width) {
    if (width == m_width)
        return;
    m_width = width;
    Q_EMIT changed();
}

double SwipeBackMotion::pageX() const {
    // At enter value 0 the page stands one window width to the right, at 1 it rests at the offset
    // alone.
    return (1 - linearToEaseOut(m_enter)) * m_width + m_offset;
}

double SwipeBackMotion::beneathShift() const {
    // The share of the way out, 0 when no width is set yet. For a width of 400 the shift runs from
    // -112 with the page at rest, through -56 halfway, to 0 once it is out.
    const double c = m_width > 0 ? std::clamp(pageX() / m_width, 0.0, 1.0) : 0.0;
    return -parallaxFraction * m_width * (1 - c);
}

double SwipeBackMotion::beneathOpacity() const {
    const double c = m_width > 0 ? std::clamp(pageX() / m_width, 0.0, 1.0) : 0.0;
    return easeIn(c);
}

void SwipeBackMotion::enter() {
    if (m_entered)
        return;
    m_entered = true;
    m_enter = 0;
    m_enterAnimation.stop();
    m_enterAnimation.start();
    Q_EMIT changed();
}

void SwipeBackMotion::open() {
    // Counts as the first entrance, so a later enter() does not restart the slide.
    m_entered = true;
    m_settle.stop();
    m_closing = false;
    m_offset = 0;
    m_enter = 0;
    m_enterAnimation.stop();
    m_enterAnimation.start();
    Q_EMIT changed();
}

void SwipeBackMotion::close() {
    if (m_closing && m_settle.state() == QAbstractAnimation::Running)
        return;
    slideTo(true, m_width);
}

void SwipeBackMotion::dragUpdate(double dx) {
    // A finger can catch the page in mid-slide. Stopping early sends no finished signal, so a
    // closing slide caught this way does not emit closed.
    m_settle.stop();
    m_closing = false;
    m_offset = std::clamp(m_offset + dx, 0.0, std::max(0.0, m_width));
    Q_EMIT changed();
}

void SwipeBackMotion::dragEnd(double velocity) {
    if (releaseCloses(m_offset, velocity, m_width))
        slideTo(true, m_width);
    else
        slideTo(false, 0);
}

void SwipeBackMotion::dragCancel() {
    slideTo(false, 0);
}

void SwipeBackMotion::slideTo(bool closing, double target) {
    // Starting a running animation does nothing, so it is stopped first. The end points are set
    // before start, which may already deliver a tick.
    m_settle.stop();
    m_slideStart = m_offset;
    m_slideEnd = target;
    m_closing = closing;
    m_settle.start();
    Q_EMIT changed();
}

void SwipeBackMotion::onSettleTick(double t) {
    if (m_settle.state() != QAbstractAnimation::Running && t < 1)
        return;
    m_offset = m_slideStart + (m_slideEnd - m_slideStart) * easeOut(t);
    Q_EMIT changed();
}

void SwipeBackMotion::onSettleFinished() {
    // Remembered before the reset. The closed signal goes last, so a receiver that opens the page
    // again is not undone by the lines above.
    const bool wasClosing = m_closing;
    m_closing = false;
    m_offset = 0;
    Q_EMIT changed();
    if (wasClosing)
        Q_EMIT closed();
}

void SwipeBackController::bind(SwipeBackMotion *motion) {
    if (motion == m_motion)
        return;
    // Without this, the end of a motion bound earlier would clear the one bound now.
    disconnect(m_destroyed);
    m_motion = motion;
    if (motion)
        m_destroyed = connect(motion, &QObject::destroyed, this, [this] {
            m_motion = nullptr;
            Q_EMIT boundChanged();
        });
    Q_EMIT boundChanged();
}

void SwipeBackController::unbind(SwipeBackMotion *motion) {
    if (m_motion == motion)
        bind(nullptr);
}

void SwipeBackController::open() {
    if (m_motion)
        m_motion->open();
}

void SwipeBackController::close() {
    if (m_motion)
        m_motion->close();
}

} // namespace velmorix
