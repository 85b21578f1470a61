#pragma once

#include <QObject>
#include <QVariantAnimation>

namespace velmorix {

// Offset and animations of a page that can be swiped away to the right.
// It never navigates: once the page has gone it emits `closed` and the owner
// removes the page.
class SwipeBackMotion : public QObject {
    Q_OBJECT
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(double offset READ offset NOTIFY changed)
    Q_PROPERTY(double pageX READ pageX NOTIFY changed)
    Q_PROPERTY(double beneathShift READ beneathShift NOTIFY changed)
    Q_PROPERTY(double beneathOpacity READ beneathOpacity NOTIFY changed)
    Q_PROPERTY(bool closing READ closing NOTIFY changed)
public:
    static constexpr int settleMs = 180;
    static constexpr int enterMs = 320;
    static constexpr double closeFraction = 0.3;
    static constexpr double flingVelocity = 700;
    static constexpr double flingMinOffset = 24;
    static constexpr double parallaxFraction = 0.28;

    explicit SwipeBackMotion(QObject *parent = nullptr);

    // Whether a drag released at `offset` with `velocity` (px/s, positive to
    // the right) closes the page in a window `width` wide.
    [[nodiscard]] static bool releaseCloses(double offset, double velocity, double width);

    [[nodiscard]] double windowWidth() const { return m_width; }
    void setWindowWidth(double width);
    [[nodiscard]] double offset() const { return m_offset; }
    [[nodiscard]] bool closing() const { return m_closing; }
    [[nodiscard]] double enterValue() const { return m_enter; }
    [[nodiscard]] double pageX() const;
    [[nodiscard]] double beneathShift() const;
    [[nodiscard]] double beneathOpacity() const;

    // The first slide-in; later calls do nothing.
    Q_INVOKABLE void enter();
    // Back to rest and slide in again.
    Q_INVOKABLE void open();
    // Slide out, then emit `closed`; ignored while a closing slide runs.
    Q_INVOKABLE void close();

    Q_INVOKABLE void dragUpdate(double dx);
    Q_INVOKABLE void dragEnd(double velocity);
    Q_INVOKABLE void dragCancel();

Q_SIGNALS:
    void changed();
    void closed();

private:
    void slideTo(bool closing, double target);
    void onSettleTick(double t);
    void onSettleFinished();

    QVariantAnimation m_settle;
    QVariantAnimation m_enterAnimation;
    double m_width = 0;
    double m_offset = 0;
    double m_enter = 1;
    double m_slideStart = 0;
    double m_slideEnd = 0;
    bool m_closing = false;
    bool m_entered = false;
};

// The owner's handle on a swipe-back page.
class SwipeBackController : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmorix::SwipeBackMotion *motion READ motion WRITE bind NOTIFY boundChanged)
public:
    using QObject::QObject;
    [[nodiscard]] SwipeBackMotion *motion() const { return m_motion; }
    void bind(SwipeBackMotion *motion);
    // Unbinds only when still bound to `motion`.
    Q_INVOKABLE void unbind(velmorix::SwipeBackMotion *motion);
    Q_INVOKABLE void open();
    Q_INVOKABLE void close();

Q_SIGNALS:
    void boundChanged();

private:
    SwipeBackMotion *m_motion = nullptr;
    QMetaObject::Connection m_destroyed;
};

// Cubic Bézier easing through (0,0), (x1,y1), (x2,y2), (1,1).
[[nodiscard]] double cubicEase(double t, double x1, double y1, double x2, double y2);

} // namespace velmorix
