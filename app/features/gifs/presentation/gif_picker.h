#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

#include <functional>

namespace velmorix {

class GifStore;
class RootPageRoute;

// Where the picker card stands: against its button's rectangle, again
// whenever the window's size changes.
class GifPickerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *anchor READ anchor WRITE setAnchor NOTIFY changed)
    Q_PROPERTY(double windowWidth MEMBER m_windowWidth NOTIFY sizeChanged)
    Q_PROPERTY(double windowHeight MEMBER m_windowHeight NOTIFY sizeChanged)
    Q_PROPERTY(QPointF position READ position NOTIFY changed)
public:
    explicit GifPickerState(QObject *parent = nullptr);

    [[nodiscard]] QQuickItem *anchor() const { return m_anchor; }
    void setAnchor(QQuickItem *anchor);
    // The card's top-left in window coordinates.
    [[nodiscard]] QPointF position() const { return m_position; }

Q_SIGNALS:
    void changed();
    void sizeChanged();

private:
    // Asks the anchor again, as after every frame.
    void place();
    void followFrames();

    QPointer<QQuickItem> m_anchor;
    QMetaObject::Connection m_frames;
    QPointF m_position;
    // Taken when the picker opened, for an anchor that has gone.
    QRectF m_fallback;
    double m_windowWidth = 0;
    double m_windowHeight = 0;
};

// Opens the GIF picker against `anchor` on the root pages; the route
// answers the picked GifItem, or none when it was dismissed.
RootPageRoute *showGifPicker(QQuickItem *anchor, GifStore *store);

} // namespace velmorix
