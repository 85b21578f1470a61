/*
 * Paints one picture into a Qt Quick item, taken ready-made or loaded from a file or a network
 * address. Both loaders take the next number from one shared counter, and their callbacks compare
 * it with the current one, so the answer to a replaced request is dropped. A picture that decodes
 * goes to setImage, which schedules the repaint.
 */
#include "cover_image.h"

#include "attachment_body_state.h"
#include "core/ui/attachments_scope.h"
#include "image_decoding.h"

#include <QPainter>
#include <QPainterPath>

namespace velmorix {

CoverImage::CoverImage(QQuickItem *parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void CoverImage::setImage(const QImage &image) {
    // The key identifies shared pixel data, so copies of one image count as equal without
    // comparing pixels.
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    setStatus(m_image.isNull() ? Empty : Ready);
    Q_EMIT imageChanged();
    update();
}

void CoverImage::setLocalPath(const QString &path) {
    if (path == m_localPath)
        return;
    m_localPath = path;
    Q_EMIT localPathChanged();
    // Counted even for an empty path, so a decode still running is outdated. With path A as 1 and
    // B as 2, A's late answer compares 1 with 2 and is ignored.
    const int request = ++m_request;
    if (path.isEmpty()) {
        setImage({});
        return;
    }
    setStatus(Loading);
    decodeImageFile(path, this, [this, request](QImage image) {
        if (request != m_request)
            return;
        if (image.isNull()) {
            m_image = {};
            setStatus(Failed);
            update();
            return;
        }
        setImage(image);
    });
}

void CoverImage::setAddress(const QString &address) {
    if (address == m_address)
        return;
    m_address = address;
    Q_EMIT addressChanged();
    const int request = ++m_request;
    AttachmentsScope *scope = attachmentsScopeOf(this);
    if (address.isEmpty() || !scope || !scope->downloader()) {
        setStatus(address.isEmpty() ? Empty : Failed);
        return;
    }
    setStatus(Loading);
    QPointer<CoverImage> self(this);
    scope->downloader()->fetch(
        address, AttachmentsScope::bearerFor(address, scope->token(), scope->apiBaseUrl()), this,
        [self, request](std::optional<QByteArray> bytes) {
            // Checked here and again after decoding, because the item can go or the request can
            // change during either wait.
            if (!self || request != self->m_request)
                return;
            if (!bytes) {
                self->setStatus(Failed);
                return;
            }
            decodeImage(std::move(*bytes), self, [self, request](QImage image) {
                if (!self || request != self->m_request)
                    return;
                if (image.isNull())
                    self->setStatus(Failed);
                else
                    self->setImage(image);
            });
        });
}

void CoverImage::setStatus(Status status) {
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void CoverImage::setRadius(double radius) {
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void CoverImage::setContain(bool contain) {
    if (m_contain == contain)
        return;
    m_contain = contain;
    Q_EMIT containChanged();
    update();
}

void CoverImage::paint(QPainter *painter) {
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const QSizeF box(width(), height());
    // A 400x200 picture in a 100x100 box becomes 200x100 when covering, so x starts at -50 and 50
    // is cut from each side. When contained it becomes 100x50 and y starts at 25.
    const QSizeF scaled =
        QSizeF(m_image.size())
            .scaled(box, m_contain ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
    const QRectF target((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2,
                        scaled.width(), scaled.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Cuts what overflows when covering. The rounded corners belong to the item, not to a
    // contained picture's own edges.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(), box), m_radius, m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipPath(clip);
    painter->drawImage(target, m_image);
}

} // namespace velmorix
