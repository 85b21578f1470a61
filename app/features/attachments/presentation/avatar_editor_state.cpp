/*
 * Turns one picked picture and the user's drag, pinch and wheel input into a square PNG. Decoding
 * fills the picture and moves the phase from Loading to Ready or Failed. After that, gestures go
 * through moveBy, which keeps zoom and pan within what AvatarCrop allows. The preview and apply
 * derive their square from the same pan, zoom and last stage side, so the file shows what the
 * stage framed. The page closes through the finished signal, which showAvatarEditor awaits and
 * turns into a stored file or no result.
 */
#include "avatar_editor_state.h"

#include "avatar_crop.h"
#include "core/ui/root_pages.h"
#include "features/attachments/data/attachment_sources.h"
#include "features/attachments/data/picked_bytes.h"
#include "image_decoding.h"
#include "root_page_wait.h"

#include <QBuffer>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmorix {

AvatarEditorState::AvatarEditorState(QObject *parent)
    : QObject(parent) {
}

// Loading waits until QML has set the initial properties, because load reads the path once and
// later path changes do not start another decode.
void AvatarEditorState::componentComplete() {
    load();
}

void AvatarEditorState::setPath(const QString &path) {
    if (m_path == path)
        return;
    m_path = path;
    Q_EMIT pathChanged();
}

void AvatarEditorState::setAreaWidth(double width) {
    if (m_areaWidth == width)
        return;
    m_areaWidth = width;
    // Kept in step with the area before the signals go out, since sourceRect reads this cached
    // side rather than calling stageSide.
    m_lastStage = stageSide();
    Q_EMIT stageChanged();
    Q_EMIT framingChanged();
}

void AvatarEditorState::setAreaHeight(double height) {
    if (m_areaHeight == height)
        return;
    m_areaHeight = height;
    m_lastStage = stageSide();
    Q_EMIT stageChanged();
    Q_EMIT framingChanged();
}

// The shorter side decides: 400 by 700 gives 400 - 48 = 352, while 100 by 700 gives 52 and is
// raised to 120, and 900 by 800 gives 752 and is cut to 520.
double AvatarEditorState::stageSide() const {
    return std::clamp(std::min(m_areaWidth, m_areaHeight) - stageMargin, minStage, maxStage);
}

QRectF AvatarEditorState::sourceRect() const {
    if (m_image.isNull())
        return {};
    return AvatarCrop(QSizeF(m_image.size()), m_lastStage).rectFor(m_pan, m_zoom);
}

// One phase change touches three groups of bindings: canApply is announced by busyChanged, and
// sourceRect, which is empty until there is a picture, by framingChanged.
void AvatarEditorState::setPhase(Phase phase) {
    if (m_phase == phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
    Q_EMIT busyChanged();
    Q_EMIT framingChanged();
}

void AvatarEditorState::load() {
    if (m_started)
        return;
    m_started = true;
    // Decoded on the pool; an answer after the page went is dropped with it.
    decodeImageFile(m_path, this, [this](QImage image) {
        if (m_closed)
            return;
        if (image.isNull()) {
            setPhase(Failed);
            return;
        }
        // Stored before the phase changes, because the image property is announced by phaseChanged
        // and bindings read it during that signal.
        m_image = std::move(image);
        setPhase(Ready);
    });
}

void AvatarEditorState::beginGesture(double x, double y) {
    m_startZoom = m_zoom;
    m_startPan = m_pan;
    m_lastFocal = QPointF(x, y);
}

void AvatarEditorState::updateGesture(double scale, double x, double y) {
    const QPointF focal(x, y);
    const QPointF movement = focal - m_lastFocal;
    m_lastFocal = focal;
    const QPointF offset = movement.isNull() ? QPointF() : (m_pan - m_startPan) + movement;
    moveBy(offset, scale);
}

void AvatarEditorState::wheel(double deltaY) {
    // Each scroll event is a gesture of its own, so the start values are taken afresh and the
    // steps multiply: two zoom-in steps from 1 give 1.21, if the limit allows.
    m_startZoom = m_zoom;
    m_startPan = m_pan;
    moveBy(QPointF(), deltaY >= 0 ? 1 / wheelStep : wheelStep);
}

void AvatarEditorState::moveBy(QPointF offset, double factor) {
    if (m_image.isNull())
        return;
    const AvatarCrop crop(QSizeF(m_image.size()), stageSide());
    // The inner max keeps the upper bound at 1 or more for small pictures; std::clamp is undefined
    // when its bounds are reversed.
    const double zoom =
        std::clamp(m_startZoom * factor, 1.0, std::max(1.0, crop.maxZoom(outputSide)));
    // Pan grows with zoom so the picture point at the stage centre stays there: from zoom 1 and
    // pan 10, a factor of 2 gives pan 20, before the offset and the clamp.
    const QPointF pan = crop.clampPan(m_startPan * (zoom / m_startZoom) + offset, zoom);
    if (zoom == m_zoom && pan == m_pan)
        return;
    m_zoom = zoom;
    m_pan = pan;
    Q_EMIT framingChanged();
}

QByteArray AvatarEditorState::render(const QImage &image, QRectF square) {
    if (image.isNull() || square.isEmpty())
        return {};
    QImage target(outputSide, outputSide, QImage::Format_ARGB32_Premultiplied);
    if (target.isNull())
        return {};
    // A new QImage has uninitialised pixels, so they are cleared before anything is drawn over
    // them.
    target.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the target is saved.
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawImage(QRectF(0, 0, outputSide, outputSide), image, square);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !target.save(&buffer, "PNG"))
        return {};
    return bytes;
}

void AvatarEditorState::apply() {
    if (m_phase != Ready || m_busy)
        return;
    m_busy = true;
    Q_EMIT busyChanged();
    const QImage image = m_image;
    // Picture and square are fixed here on the UI thread, so later gestures cannot change what the
    // worker renders.
    const QRectF square = AvatarCrop(QSizeF(image.size()), m_lastStage).rectFor(m_pan, m_zoom);
    QPointer<AvatarEditorState> guard(this);
    QThreadPool::globalInstance()->start([guard, image, square] {
        QByteArray png = render(image, square);
        QObject *target = guard.data();
        if (!target)
            return;
        // Queued back to the object's own thread, where its fields are changed and its signals
        // emitted.
        QMetaObject::invokeMethod(
            target,
            [guard, png = std::move(png)] {
                if (!guard || guard->m_closed)
                    return;
                if (png.isEmpty()) {
                    // A failed render unlocks the editor with the framing intact, so the user can
                    // apply again or cancel.
                    guard->m_busy = false;
                    Q_EMIT guard->busyChanged();
                    return;
                }
                guard->m_closed = true;
                Q_EMIT guard->finished(png);
            },
            Qt::QueuedConnection);
    });
}

// Ignored while a render runs, so finished is not sent twice with different answers.
void AvatarEditorState::cancel() {
    if (m_busy || m_closed)
        return;
    m_closed = true;
    Q_EMIT finished(QVariant());
}

QCoro::Task<std::optional<PickedFile>> showAvatarEditor(const QObject *context, PickedFile file) {
    RootPages *pages = RootPages::of(context);
    if (!pages)
        co_return std::nullopt;
    RootPageOptions options;
    options.opaque = false;
    options.barrierColor = QColor(0, 0, 0, 217);
    options.barrierLabel = u"Обрезка фотографии"_s;
    options.barrierDismissible = false;
    options.transitionMs = 180;
    QPointer<RootPageRoute> route =
        pages->push(QUrl(u"qrc:/Velmorix/Attachments/AvatarEditor.qml"_s),
                    {{u"path"_s, file.locator}}, options);
    const std::optional<QVariant> result = co_await closingOf(route);
    // Cancel answers with an invalid QVariant, which fails this type check and becomes no file.
    if (!result || result->typeId() != QMetaType::QByteArray)
        co_return std::nullopt;
    const QByteArray png = result->toByteArray();
    if (png.isEmpty())
        co_return std::nullopt;
    co_return photographToFile(PickedBytes::shared(), png, u"avatar.png"_s);
}

std::function<QCoro::Task<std::optional<PickedFile>>(PickedFile)>
avatarEditorStep(const QObject *context) {
    // The step may run after the context is destroyed; the weak pointer then yields null instead
    // of a dangling address.
    QPointer<const QObject> guard(context);
    return [guard](PickedFile file) -> QCoro::Task<std::optional<PickedFile>> {
        return showAvatarEditor(guard.data(), std::move(file));
    };
}

} // namespace velmorix
