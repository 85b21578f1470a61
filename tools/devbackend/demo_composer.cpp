/*
 * Registers a demo page together with a picture for its link preview. The picture is painted in
 * memory and encoded as PNG, then attached to the page under the same name the page was added
 * with.
 */
#include "demo_composer.h"

#include "fakes/fake_messages_backend.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace velmorix::demo {

namespace {

// A small square in the brand's blues with a white speech mark.
QByteArray pagePicture() {
    // The pixels start out undefined; the gradient fill below covers the full square before
    // anything else is drawn.
    QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 160, 160);
    gradient.setColorAt(0, QColor(0xFF5794FF));
    gradient.setColorAt(1, QColor(0xFF2D6FD2));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(36, 44, 88, 60), 18, 18);
    // The tail's two upper points lie inside the bubble, which ends at y 104, so the white shapes
    // merge without a seam and just the tip at y 124 sticks out.
    const QPointF tail[] = {{60, 100}, {52, 124}, {80, 102}};
    painter.drawPolygon(tail, 3);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

void addComposerDemoPages(test::FakeMessagesBackend &messages) {
    const QString name = QString::fromLatin1(photoPageName);
    messages.addPage(name, u"Velmorix на каждый день"_s,
                     u"Демо-страница с картинкой: её превью показывает снимок."_s);
    messages.setPageImage(name, pagePicture());
}

} // namespace velmorix::demo
