#pragma once

#include <QImage>
#include <QQuickPaintedItem>

namespace velmorix {

// A capture source's encoded thumbnail, fit inside; the previous picture
// stays until a new one decodes.
class GazeboCaptureThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray bytes READ bytes WRITE setBytes NOTIFY bytesChanged)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY bytesChanged)
public:
    explicit GazeboCaptureThumbnail(QQuickItem *parent = nullptr);

    [[nodiscard]] QByteArray bytes() const { return m_bytes; }
    void setBytes(const QByteArray &bytes);
    [[nodiscard]] bool hasPicture() const { return !m_picture.isNull(); }
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void bytesChanged();

private:
    QByteArray m_bytes;
    QImage m_picture;
};

} // namespace velmorix
