/*
 * Loads an image for an address through an attachments scope and paints it clipped to an ellipse.
 * Address changes and component completion both lead to synchronise(), which resets the state and
 * starts a download. The bytes come from the cache at once or from a callback later, and end in
 * adopt(). A generation counter ties a callback to the address it was started for.
 */
#include "avatar_picture.h"

#include "attachments_scope.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace velmorix {

AvatarPicture::AvatarPicture(QQuickItem *parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void AvatarPicture::setAddress(const QString &address) {
    if (address == m_address)
        return;
    m_address = address;
    Q_EMIT addressChanged();
    // Before completion the item may still lack its other properties and its parents, so
    // componentComplete() does the first load.
    if (isComponentComplete())
        synchronise();
}

void AvatarPicture::componentComplete() {
    QQuickPaintedItem::componentComplete();
    synchronise();
}

AttachmentsScope *AvatarPicture::scopeFor(const QQuickItem *item) {
    for (const QQuickItem *it = item; it; it = it->parentItem())
        if (AttachmentsScope *scope = AttachmentsScope::maybeOf(it))
            return scope;
    if (QQmlEngine *engine = qmlEngine(item))
        return engine->findChild<AttachmentsScope *>(QString(), Qt::FindDirectChildrenOnly);
    return nullptr;
}

void AvatarPicture::synchronise() {
    // m_started holds no value before the first run, so even an empty address gets past this once.
    if (m_started && *m_started == m_address)
        return;
    m_started = m_address;
    ++m_generation; // the result of an older address is no longer shown
    m_image = QImage();
    m_downloading = false;
    if (!m_address.isEmpty())
        startDownload();
    update();
    Q_EMIT pictureChanged();
}

void AvatarPicture::startDownload() {
    AttachmentsScope *scope = scopeFor(this);
    const std::optional<QString> token = scope ? scope->token() : std::nullopt;
    AttachmentFetcher *downloader = scope ? scope->downloader() : nullptr;
    // Without a session nothing is fetched: the avatar stays on its initials.
    if (!downloader || !token)
        return;
    if (const auto bytes = downloader->cached(m_address)) {
        adopt(*bytes);
        return;
    }
    m_downloading = true;
    // Captured by value: if address A starts at generation 1 and address B raises it to 2, A's
    // answer still carries 1 and is dropped without touching B's m_downloading.
    const quint64 generation = m_generation;
    QPointer<AvatarPicture> guard(this);
    downloader->fetch(m_address, AttachmentsScope::bearerFor(m_address, token, scope->apiBaseUrl()),
                      this, [guard, generation](std::optional<QByteArray> bytes) {
                          if (!guard || guard->m_generation != generation)
                              return;
                          guard->m_downloading = false;
                          if (bytes)
                              guard->adopt(*bytes);
                          else
                              Q_EMIT guard->pictureChanged();
                      });
}

void AvatarPicture::adopt(const QByteArray &bytes) {
    // Bytes that do not decode give a null image, which paint() skips.
    m_image = QImage::fromData(bytes);
    update();
    Q_EMIT pictureChanged();
}

void AvatarPicture::paint(QPainter *painter) {
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const QRectF box(0, 0, width(), height());
    QPainterPath circle;
    circle.addEllipse(box);
    painter->setClipPath(circle);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Cover: scale to fill the square, crop the overflow around the centre.
    const QSizeF scaled = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
    painter->drawImage(target, m_image);
}

} // namespace velmorix
