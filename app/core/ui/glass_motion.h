#pragma once

#include <QObject>
#include <QPointF>

#include <functional>

namespace velmorix {

// Shared by every glass surface on screen: the offset by which their border
// gradients shift. Nothing feeds it motion yet, so the offset stays zero
// unless a source is attached.
class GlassMotion final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QPointF offset READ offset NOTIFY changed)
public:
    static GlassMotion &instance();

    void acquire() { ++m_users; }
    // The last user leaving drops the source and resets the offset.
    void release();

    [[nodiscard]] int users() const { return m_users; }
    [[nodiscard]] QPointF offset() const { return m_offset; }

    // A source of motion: `cancel` ends its subscription.
    void attachSource(std::function<void()> cancel) { m_cancelSource = std::move(cancel); }
    void setOffset(QPointF offset);

Q_SIGNALS:
    void changed();

private:
    GlassMotion() = default;

    int m_users = 0;
    QPointF m_offset;
    std::function<void()> m_cancelSource;
};

} // namespace velmorix
