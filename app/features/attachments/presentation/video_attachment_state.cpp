/*
 * Keeps the state of a video tile: its box size, its preview picture and the texts and mark
 * derived from the attachment. A new attachment recomputes the box and, once QML has finished
 * setting properties, starts a fetch whose bytes are decoded into the preview. A generation number
 * travels with the fetch and the decoding, so that answers for an earlier attachment are dropped.
 * The shape measured from the decoded picture is remembered by attachment id and feeds back into
 * the box.
 */
#include "video_attachment_state.h"

#include "attachment_body_state.h"
#include "attachment_fetch.h"
#include "core/async.h"
#include "core/ui/attachments_scope.h"
#include "core/ui/media_size_rules.h"
#include "features/attachments/data/attachment_downloader.h"
#include "image_decoding.h"
#include "media_shapes.h"
#include "video_player_screen_state.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmorix {

VideoAttachmentState::VideoAttachmentState(QObject *parent)
    : QObject(parent) {
    resize();
}

void VideoAttachmentState::componentComplete() {
    // An attachment set before this point is stored without a fetch; setAttachment starts fetches
    // itself from here on.
    m_complete = true;
    startPreview();
}

void VideoAttachmentState::setAttachment(const QVariant &value) {
    Attachment next = attachmentFrom(value);
    if (next == m_attachment)
        return;
    // A change elsewhere, such as in upload progress, keeps the picture and any running fetch. A
    // new id or preview URL resets them, and the raised generation makes the earlier fetch's
    // answer stale.
    if (next.previewUrl != m_attachment.previewUrl || next.id != m_attachment.id) {
        ++m_generation;
        m_previewStarted = false;
        m_downloading = false;
        m_preview = QImage();
    }
    m_attachment = std::move(next);
    resize();
    Q_EMIT changed();
    if (m_complete)
        startPreview();
}

void VideoAttachmentState::setWindowWidth(double width) {
    if (width == m_windowWidth)
        return;
    m_windowWidth = width;
    resize();
}

void VideoAttachmentState::setAvailableWidth(double width) {
    if (width == m_availableWidth)
        return;
    m_availableWidth = width;
    resize();
}

void VideoAttachmentState::resize() {
    const double limit = messageMediaMaxWidthOn(m_windowWidth);
    // A negative width means no limit from the message. With a limit of 300, an offer of 500 gives
    // 300, 200 gives 200 and -1 gives 300.
    const double width = m_availableWidth < 0 ? limit : std::clamp(m_availableWidth, 0.0, limit);
    std::optional<double> w;
    std::optional<double> h;
    // A shape measured from a decoded picture takes precedence over the dimensions the attachment
    // declares.
    if (const auto shape = MediaShapes::of(m_attachment.id)) {
        w = std::round(shape->width());
        h = std::round(shape->height());
    } else {
        if (m_attachment.width)
            w = double(*m_attachment.width);
        if (m_attachment.height)
            h = double(*m_attachment.height);
    }
    const QSizeF box =
        messageMediaSize(w, h, width, messageMediaMaxHeightOn(m_windowWidth), fallbackAspect);
    if (box == m_box)
        return;
    m_box = box;
    Q_EMIT sizeChanged();
}

void VideoAttachmentState::startPreview() {
    if (m_previewStarted || !m_attachment.hasPreview())
        return;
    // Stays set after a failure, so the same preview is not fetched again until setAttachment
    // resets it.
    m_previewStarted = true;
    m_downloading = true;
    ++m_previewDownloads;
    Q_EMIT changed();
    QPointer<AttachmentsScope> scope = attachmentsScopeOf(this);
    const std::optional<QString> token = scope ? scope->token() : std::nullopt;
    // A missing token goes in as an empty string, which fetchPreview treats like a failed
    // download.
    fireAndForget(fetchPreview(scope, m_attachment.previewUrl.value_or(QString()),
                               token.value_or(QString()), m_generation),
                  u"[video] preview"_s);
}

QCoro::Task<void> VideoAttachmentState::fetchPreview(QPointer<AttachmentsScope> scope, QString url,
                                                     QString token, int generation) {
    QPointer<VideoAttachmentState> self(this);
    QByteArray bytes;
    try {
        if (!scope || token.isEmpty())
            throw AttachmentDownloadException(u"Файл недоступен"_s);
        auto fetching = fetchAttachmentBytes(scope, url, token);
        bytes = co_await std::move(fetching);
    } catch (...) {
        // A failed preview leaves the placeholder.
        bytes.clear();
    }
    // The tile may have been destroyed or given another attachment during the download. The null
    // check has to come first, as the generation is read through the pointer.
    if (!self || generation != self->m_generation)
        co_return;
    if (bytes.isEmpty()) {
        m_downloading = false;
        Q_EMIT changed();
        co_return;
    }
    const QString id = m_attachment.id;
    decodeImage(bytes, this, [self, generation, id](QImage image) {
        // Runs before the stale check because the shape belongs to the id, not to this tile: it
        // stays valid when the tile has moved on. A shape already known is kept.
        if (!image.isNull() && !MediaShapes::of(id))
            MediaShapes::remember(id, QSizeF(image.size()));
        if (!self || generation != self->m_generation)
            return;
        self->m_downloading = false;
        self->m_preview = std::move(image);
        // Picks up the shape just remembered, so the box can change together with the picture.
        self->resize();
        Q_EMIT self->changed();
    });
}

VideoAttachmentState::Mark VideoAttachmentState::mark() const {
    if (AttachmentBodyState::isRefused(m_attachment))
        return Refused;
    return AttachmentBodyState::isReady(m_attachment) ? Play : Waiting;
}

QString VideoAttachmentState::caption() const {
    QStringList parts;
    if (const auto duration = m_attachment.duration(); duration && duration->count() > 0)
        parts << readableDuration(*duration);
    // With 1000 bytes and a progress of 0.25, the first figure is 250 bytes, followed by the full
    // size.
    if (m_attachment.uploadProgress)
        parts << readableByteSize(std::int64_t(double(m_attachment.byteSize) *
                                               *m_attachment.uploadProgress)) +
                     u" из "_s + m_attachment.readableSize();
    else
        parts << m_attachment.readableSize();
    return parts.join(u" · "_s);
}

QString VideoAttachmentState::accessibleName() const {
    switch (mark()) {
    case Refused:
        return u"Видео не прошло проверку безопасности"_s;
    case Play:
        return u"Воспроизвести видео"_s;
    case Waiting:
        break;
    }
    return u"Видео отправляется"_s;
}

bool VideoAttachmentState::tappable() const {
    return mark() == Play;
}

void VideoAttachmentState::open() {
    if (tappable())
        showVideoPlayer(this, m_attachment);
}

} // namespace velmorix
