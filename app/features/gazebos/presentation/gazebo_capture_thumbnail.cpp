/*
 * Decodes encoded image bytes when they are set and paints the picture centred and scaled, keeping
 * its aspect ratio.
 */
#include "gazebo_capture_thumbnail.h"

#include <QPainter>

namespace velmorix {

GazeboCaptureThumbnail::GazeboCaptureThumbnail(QQuickItem *parent)
    : QQuickPaintedItem(parent) {
}

void GazeboCaptureThumbnail::setBytes(const QByteArray &bytes) {
    if (bytes == m_bytes)
        return;
    m_bytes = bytes;
    // Only empty bytes drop the picture; bytes that fail to decode still replace m_bytes.
    if (bytes.isEmpty()) {
        m_picture = {};
    } else {
        QImage decoded;
        if (decoded.loadFromData(bytes))
            m_picture = std::move(decoded);
    }
    update();
    Q_EMIT bytesChanged();
}

void GazeboCaptureThumbnail::paint(QPainter *painter) {
    if (m_picture.isNull())
        return;
    // A 1600x900 picture in a 400x400 item becomes 400x225 and is drawn from (0, 87.5).
    const QSizeF fitted = QSizeF(m_picture.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                        fitted);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_picture);
}

} // namespace velmorix
