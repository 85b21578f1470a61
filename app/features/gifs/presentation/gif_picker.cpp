/*
 * Keeps a card placed against an anchor item and opens the picker as a root page. Setting the
 * anchor records its scene rectangle and connects to its window's frames; after that, frames and
 * window size changes run place, which signals only when the position differs.
 */
#include "gif_picker.h"

#include "core/ui/root_pages.h"
#include "features/gifs/data/gif_store.h"
#include "gif_layout.h"

#include <QQuickWindow>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

QRectF sceneRectOf(const QQuickItem *item) {
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

} // namespace

GifPickerState::GifPickerState(QObject *parent)
    : QObject(parent) {
    connect(this, &GifPickerState::sizeChanged, this, &GifPickerState::place);
}

void GifPickerState::setAnchor(QQuickItem *anchor) {
    if (anchor == m_anchor)
        return;
    m_anchor = anchor;
    // Read by place only once the guarded pointer has turned null, so the card stays where the
    // anchor was.
    m_fallback = sceneRectOf(anchor);
    followFrames();
    place();
    Q_EMIT changed();
}

void GifPickerState::followFrames() {
    // The old window's connection goes first, or place would keep running on its frames too.
    disconnect(m_frames);
    if (m_anchor && m_anchor->window())
        m_frames = connect(m_anchor->window(), &QQuickWindow::afterAnimating, this,
                           &GifPickerState::place);
}

void GifPickerState::place() {
    const QRectF anchor = m_anchor ? sceneRectOf(m_anchor) : m_fallback;
    const QPointF position = GifPopup::placedAgainst(anchor, QSizeF(m_windowWidth, m_windowHeight));
    // This runs on each frame, so an unmoved anchor must end here without notifying bindings.
    if (position == m_position)
        return;
    m_position = position;
    Q_EMIT changed();
}

RootPageRoute *showGifPicker(QQuickItem *anchor, GifStore *store) {
    RootPages *pages = RootPages::of(anchor);
    // Without root pages above the anchor nothing opens, and the caller gets null.
    if (!pages)
        return nullptr;
    RootPageOptions options;
    options.opaque = false;
    options.barrierLabel = u"Закрыть"_s;
    options.barrierDismissible = true;
    options.transitionMs = 120;
    return pages->push(QUrl(u"qrc:/Velmorix/Gifs/GifPicker.qml"_s),
                       {{u"anchor"_s, QVariant::fromValue(static_cast<QObject *>(anchor))},
                        {u"store"_s, QVariant::fromValue(static_cast<QObject *>(store))}},
                       options);
}

} // namespace velmorix
