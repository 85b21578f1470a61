#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QRectF>

namespace velmorix {

// The avatar editor's stage: the framed square of the picture filling the
// item, everything outside the inscribed circle darkened, the circle's
// outline and a corner mark at each corner.
class AvatarStage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QRectF sourceRect READ sourceRect WRITE setSourceRect NOTIFY sourceRectChanged)
public:
    static constexpr double markLength = 22;
    static constexpr double markWidth = 3;

    explicit AvatarStage(QQuickItem *parent = nullptr);

    [[nodiscard]] const QImage &image() const { return m_image; }
    void setImage(const QImage &image);
    [[nodiscard]] QRectF sourceRect() const { return m_sourceRect; }
    void setSourceRect(QRectF rect);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();
    void sourceRectChanged();

private:
    QImage m_image;
    QRectF m_sourceRect;
};

} // namespace velmorix
