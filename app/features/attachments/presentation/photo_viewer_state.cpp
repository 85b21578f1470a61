/*
 * Drives a full-window picture page and opens it, alone or as part of a gallery. Completion of the
 * component starts the download; the bytes are kept for saving and decoded for display, and a
 * message stands in when either step fails. Pointer events run from press through moves to release
 * and become a pan when zoomed or a downward swipe when fitted. Double taps, the wheel and the
 * animation share one scale and translation, changed through setTransform.
 */
#include "photo_viewer_state.h"

#include "attachment_body_state.h"
#include "attachment_fetch.h"
#include "core/async.h"
#include "core/ui/attachments_scope.h"
#include "core/ui/root_pages.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/data/attachment_saver.h"
#include "image_decoding.h"
#include "photo_naming.h"
#include "video_player_screen_state.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmorix {

PhotoViewerState::PhotoViewerState(QObject *parent)
    : QObject(parent) {
    m_besideClose.setSingleShot(true);
    m_besideClose.setInterval(besideCloseMs);
    connect(&m_besideClose, &QTimer::timeout, this, &PhotoViewerState::close);
    m_zoom.setStartValue(0.0);
    m_zoom.setEndValue(1.0);
    m_zoom.setDuration(zoomMs);
    m_zoom.setEasingCurve(QEasingCurve::OutCubic);
    // Scale and translation use the same t, so the point under a double tap holds still
    // throughout. From the identity with a tap at x = 100, t = 0.5 gives scale 1.75 and
    // translation -75, and -75 + 1.75 × 100 is still 100.
    connect(&m_zoom, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double t = value.toDouble();
        setTransform(m_zoomFromScale + (m_zoomToScale - m_zoomFromScale) * t,
                     m_zoomFrom + (m_zoomTo - m_zoomFrom) * t);
    });
}

PhotoViewerState::~PhotoViewerState() = default;

void PhotoViewerState::setUrl(const QString &url) {
    if (url == m_url)
        return;
    m_url = url;
    Q_EMIT changed();
}

void PhotoViewerState::setTitle(const QString &title) {
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT changed();
}

void PhotoViewerState::setFileName(const QString &name) {
    if (name == m_fileName)
        return;
    m_fileName = name;
    Q_EMIT changed();
}

// The address is read once, here: a url set later changes the property but starts no new download.
// Without a scope or a token the page goes straight to its message.
void PhotoViewerState::componentComplete() {
    if (m_started)
        return;
    m_started = true;
    QPointer<AttachmentsScope> scope = attachmentsScopeOf(this);
    const std::optional<QString> token = scope ? scope->token() : std::nullopt;
    if (!scope || !token) {
        m_loading = false;
        m_error = u"Файл недоступен"_s;
        Q_EMIT changed();
        return;
    }
    fireAndForget(load(scope, *token), u"[attachment] viewer"_s);
}

QCoro::Task<void> PhotoViewerState::load(QPointer<AttachmentsScope> scope, QString token) {
    QPointer<PhotoViewerState> self(this);
    QString error;
    try {
        QCoro::Task<QByteArray> fetching = fetchAttachmentBytes(scope, m_url, token);
        QByteArray bytes = co_await std::move(fetching);
        // The viewer may be destroyed during the wait, so self is tested before any member is
        // touched.
        if (!self)
            co_return;
        // Kept before decoding, so saving is possible even for a picture that can't be decoded.
        // m_loading stays true until the decoder answers, which keeps phase at Loading.
        m_bytes = bytes;
        decodeImage(std::move(bytes), this, [this](QImage image) {
            m_loading = false;
            m_decodeFailed = image.isNull();
            m_image = std::move(image);
            Q_EMIT changed();
            Q_EMIT geometryChanged();
        });
        Q_EMIT changed();
        co_return;
    } catch (const AttachmentDownloadException &failure) {
        error = failure.message();
    } catch (const std::exception &) {
        error.clear();
    }
    if (!self)
        co_return;
    m_loading = false;
    m_error = error;
    Q_EMIT changed();
}

PhotoViewerState::Phase PhotoViewerState::phase() const {
    if (!m_image.isNull())
        return Shown;
    return m_loading ? Loading : Message;
}

QString PhotoViewerState::messageText() const {
    if (m_decodeFailed)
        return u"Не удалось показать изображение"_s;
    return m_error.isEmpty() ? u"Не удалось загрузить изображение"_s : m_error;
}

QRectF PhotoViewerState::pictureRect() const {
    if (m_image.isNull() || m_viewWidth <= 0 || m_viewHeight <= 0)
        return {};
    // Only shrinks: a 1600×800 picture in an 800×600 view becomes 800×400 at (0, 100), while a
    // 200×100 one keeps its size and is centred.
    QSizeF size = m_image.size();
    if (size.width() > m_viewWidth || size.height() > m_viewHeight)
        size = size.scaled(QSizeF(m_viewWidth, m_viewHeight), Qt::KeepAspectRatio);
    return {(m_viewWidth - size.width()) / 2, (m_viewHeight - size.height()) / 2, size.width(),
            size.height()};
}

double PhotoViewerState::pictureOpacity() const {
    // Fades with the swipe and stops at 0.4, reached at an offset of 240 out of 400.
    return std::clamp(1 - m_dragOffset / maxDrag, 0.4, 1.0);
}

bool PhotoViewerState::zoomRunning() const {
    return m_zoom.state() == QAbstractAnimation::Running;
}

void PhotoViewerState::setTransform(double scale, QPointF translation) {
    if (scale == m_scale && translation == m_translation)
        return;
    m_scale = scale;
    m_translation = translation;
    Q_EMIT transformChanged();
}

void PhotoViewerState::animateTo(double scale, QPointF translation) {
    // Stopping first matters because starting a running animation does nothing. Taking the current
    // transformation as the origin lets an interrupted zoom carry on from where it is.
    m_zoom.stop();
    m_zoomFromScale = m_scale;
    m_zoomFrom = m_translation;
    m_zoomToScale = scale;
    m_zoomTo = translation;
    m_zoom.start();
}

void PhotoViewerState::doubleTap(double x, double y) {
    // Solves view = translation + scale × picture for a fixed tapped point: a tap at x = 100 needs
    // translation -1.5 × 100 = -150, and -150 + 2.5 × 100 is 100 again.
    if (fitted())
        animateTo(tapZoom, QPointF(-(tapZoom - 1) * x, -(tapZoom - 1) * y));
    else
        animateTo(1, QPointF());
}

void PhotoViewerState::dragBy(double dx, double dy) {
    if (!fitted()) {
        setTransform(m_scale, m_translation + QPointF(dx, dy));
        return;
    }
    const double offset = std::clamp(m_dragOffset + dy, 0.0, maxDrag);
    if (offset == m_dragOffset)
        return;
    m_dragOffset = offset;
    Q_EMIT dragChanged();
}

void PhotoViewerState::dragEnd(double velocityY) {
    // Panning a zoomed picture leaves the offset as it was, so with no swipe begun a fast pan
    // doesn't close the viewer.
    if (m_dragOffset == 0)
        return;
    if (m_dragOffset > closeDistance || velocityY > closeVelocity) {
        close();
        return;
    }
    m_dragOffset = 0;
    Q_EMIT dragChanged();
}

void PhotoViewerState::pointerDown(double x, double y) {
    // A second press within 150 ms of a click beside the picture calls off the pending close.
    m_besideClose.stop();
    m_press = QPointF(x, y);
    m_last = m_press;
    m_velocityY = 0;
    m_dragged = false;
    m_moveClock.start();
}

void PhotoViewerState::pointerMove(double x, double y) {
    if (!m_last)
        return;
    const QPointF at(x, y);
    const QPointF delta = at - *m_last;
    const qint64 elapsed = m_moveClock.restart();
    // Pixels per second: 12 pixels down in 16 ms give 750, above closeVelocity. A zero interval
    // keeps the previous velocity rather than dividing by zero.
    if (elapsed > 0)
        m_velocityY = delta.y() * 1000.0 / double(elapsed);
    m_last = at;
    m_dragged = true;
    dragBy(delta.x(), delta.y());
}

void PhotoViewerState::pointerUp(double x, double y) {
    // The press is taken and the last point cleared, so hover moves and a stray second release are
    // ignored until the next pointerDown.
    const std::optional<QPointF> press = std::exchange(m_press, std::nullopt);
    m_last.reset();
    if (!press)
        return;
    if (m_dragged) {
        // A pause before the release leaves no flick.
        dragEnd(m_moveClock.elapsed() > 100 ? 0 : m_velocityY);
        m_dragged = false;
    }
    const QPointF up(x, y);
    if (QLineF(*press, up).length() > tapSlop)
        return;
    const QRectF box = pictureRect();
    if (box.isEmpty())
        return;
    // Into the picture's own coordinates, so that zoom counts.
    const QPointF at = (up - m_translation) / m_scale;
    // With translation -450 and scale 2.5, a click at view y = 50 maps to (50 + 450) / 2.5 = 200.
    // That lies inside a box running from 100 to 500, so the zoomed picture counts as hit
    // vertically.
    if (at.x() < box.left() || at.y() < box.top() || at.x() >= box.right() ||
        at.y() >= box.bottom())
        m_besideClose.start();
}

void PhotoViewerState::wheel(double angleDelta, double x, double y) {
    if (angleDelta == 0 || m_image.isNull())
        return;
    // A running animation would overwrite the wheel's result on its next step.
    m_zoom.stop();
    const double next = std::clamp(m_scale * std::pow(1.1, angleDelta / 120), 1.0, maxScale);
    if (next <= 1.0) {
        setTransform(1, QPointF());
        return;
    }
    // Keeps the picture point under the pointer in place. From scale 1 and no translation, one
    // notch up at x = 100 gives 100 - 100 × 1.1 = -10, and -10 + 1.1 × 100 is 100.
    const QPointF pointer(x, y);
    setTransform(next, pointer - (pointer - m_translation) * (next / m_scale));
}

void PhotoViewerState::save(const QRectF &anchor) {
    QPointer<AttachmentsScope> scope = attachmentsScopeOf(this);
    if (!scope || !scope->saver() || !canSave())
        return;
    // Set before the coroutine starts: canSave is false from here on, so a second press can't
    // start a parallel save.
    m_saving = true;
    Q_EMIT changed();
    fireAndForget(runSave(scope, m_bytes, anchor), u"[attachment] viewer save"_s);
}

QCoro::Task<void> PhotoViewerState::runSave(QPointer<AttachmentsScope> scope, QByteArray bytes,
                                            QRectF anchor) {
    QPointer<PhotoViewerState> self(this);
    // Name and type are worked out before the bytes are moved into the saver, since both need the
    // signature.
    const QString name = savedPictureName(
        bytes, m_title, m_fileName.isEmpty() ? std::nullopt : std::optional<QString>(m_fileName));
    const QString type = pictureTypeOf(bytes).value_or(u"application/octet-stream"_s);
    const std::optional<QRectF> where =
        anchor.isEmpty() ? std::nullopt : std::optional<QRectF>(anchor);
    QString pill;
    try {
        QCoro::Task<std::optional<QString>> saving =
            scope->saver()->save(std::move(bytes), name, where, type);
        const std::optional<QString> path = co_await std::move(saving);
        pill = path ? u"Фото сохранено: "_s + *path : u"Фото сохранено"_s;
    } catch (const AttachmentSaveException &) {
        pill = u"Не удалось сохранить файл"_s;
    } catch (const std::exception &failure) {
        // Not the saver's own failure: logged, and the button comes back.
        qWarning("[attachment] viewer save failed: %s", failure.what());
    }
    if (!self)
        co_return;
    m_saving = false;
    // Empty after an unexpected exception, in which case the previous pill text stays.
    if (!pill.isEmpty())
        m_pill = pill;
    Q_EMIT changed();
}

void PhotoViewerState::close() {
    m_besideClose.stop();
    m_zoom.stop();
    // The timer, a swipe and the page may each ask to close; only the first request gets past this
    // test.
    if (m_closed)
        return;
    m_closed = true;
    Q_EMIT closeRequested();
}

namespace {
RootPageOptions viewerOptions();
} // namespace

RootPageRoute *showPhotoViewer(const QObject *context, const QString &url, const QString &title,
                               std::optional<QString> fileName) {
    if (url.isEmpty())
        return nullptr;
    RootPages *pages = RootPages::of(context);
    if (!pages)
        return nullptr;
    RootPageOptions options;
    options.opaque = false;
    options.barrierColor = QColor(0, 0, 0, 235);
    options.barrierLabel = u"Закрыть просмотр"_s;
    options.barrierDismissible = true;
    options.transitionMs = 160;
    return pages->push(
        QUrl(u"qrc:/Velmorix/Attachments/PhotoViewer.qml"_s),
        {{u"url"_s, url}, {u"title"_s, title}, {u"fileName"_s, fileName.value_or(QString())}},
        options);
}

namespace {

// The same values as showPhotoViewer sets for itself; a change to the look of both pages has to be
// made in both places.
RootPageOptions viewerOptions() {
    RootPageOptions options;
    options.opaque = false;
    options.barrierColor = QColor(0, 0, 0, 235);
    options.barrierLabel = u"Закрыть просмотр"_s;
    options.barrierDismissible = true;
    options.transitionMs = 160;
    return options;
}

} // namespace

RootPageRoute *showPhotoGallery(const QObject *context, const QList<Attachment> &attachments,
                                const Attachment &current) {
    qsizetype position = -1;
    for (qsizetype i = 0; i < attachments.size() && position < 0; ++i)
        if (attachments.at(i).id == current.id)
            position = i;
    if (attachments.size() < 2 || position < 0) {
        // A video outside a gallery goes to the video player; a picture uses its file name as both
        // title and saved name.
        if (current.isVideo())
            return showVideoPlayer(context, current);
        return showPhotoViewer(context, current.downloadUrl, current.fileName, current.fileName);
    }
    RootPages *pages = RootPages::of(context);
    if (!pages)
        return nullptr;
    // Every attachment gets an entry, in list order, because startIndex is a position in that same
    // list.
    QVariantList entries;
    for (const Attachment &attachment : attachments)
        entries.append(QVariantMap{{u"id"_s, attachment.id},
                                   {u"url"_s, attachment.downloadUrl},
                                   {u"title"_s, attachment.fileName},
                                   {u"isVideo"_s, attachment.isVideo()},
                                   {u"attachment"_s, QVariant::fromValue(attachment)}});
    return pages->push(QUrl(u"qrc:/Velmorix/Attachments/PhotoGallery.qml"_s),
                       {{u"entries"_s, entries}, {u"startIndex"_s, int(position)}},
                       viewerOptions());
}

} // namespace velmorix
