/*
 * Keeps one attachment's picture for a message: chooses the address, downloads, decodes and
 * computes the box size. A download starts once the component is complete and the attachment is
 * ready, and again when the address changes or a retry is asked for; it ends in arrived or fail.
 * Each attempt carries a generation number, and replies with an old number are dropped, so a slow
 * answer can't land on a newer attachment. The phase and its text are derived from the attachment,
 * m_download and the decode result rather than stored.
 */
#include "picture_state.h"

#include "attachment_body_state.h"
#include "core/async.h"
#include "core/ui/media_size_rules.h"
#include "features/attachments/data/attachment_downloader.h"
#include "image_decoding.h"
#include "media_shapes.h"
#include "photo_viewer_state.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString unavailableText = u"Файл недоступен"_s;
const QString loadFailedText = u"Не удалось загрузить изображение"_s;
const QString decodeFailedText = u"Не удалось показать изображение"_s;
const QString refusedText = u"Изображение не прошло проверку безопасности"_s;

QString fetchAddress(const Attachment &attachment) {
    return attachment.hasPreview() ? attachment.previewUrl.value_or(QString())
                                   : attachment.downloadUrl;
}

} // namespace

PictureState::PictureState(QObject *parent)
    : QObject(parent) {
    // Gives the box a computed size from the start; a default QSizeF is -1 by -1.
    resize();
}

PictureState::~PictureState() = default;

void PictureState::setAttachment(const QVariant &value) {
    setAttachment(attachmentFrom(value));
}

void PictureState::setAttachment(Attachment attachment) {
    if (attachment == m_attachment)
        return;
    const Attachment previous = std::exchange(m_attachment, std::move(attachment));
    const bool urlChanged = previous.downloadUrl != m_attachment.downloadUrl ||
                            previous.previewUrl != m_attachment.previewUrl;
    if (urlChanged) {
        // Whatever was on its way belongs to the old address.
        ++m_generation;
        m_download = Download::None;
        m_failure.clear();
        m_decodeFailed = false;
    }
    Q_EMIT attachmentChanged();
    resize();
    // Before completion nothing is fetched here; componentComplete picks the attachment up.
    // Afterwards, becoming ready or changing address calls for a fetch, while other edits to a
    // ready attachment don't.
    if (m_complete && AttachmentBodyState::isReady(m_attachment) &&
        (!AttachmentBodyState::isReady(previous) || urlChanged))
        fetch();
    Q_EMIT changed();
}

void PictureState::setWindowWidth(double width) {
    if (width == m_windowWidth)
        return;
    m_windowWidth = width;
    resize();
}

void PictureState::componentComplete() {
    m_complete = true;
    m_scope = attachmentsScopeOf(this);
    if (m_scope)
        connect(m_scope, &AttachmentsScope::dependentsChanged, this,
                &PictureState::dependenciesResolved);
    dependenciesResolved();
}

void PictureState::dependenciesResolved() {
    // A download that failed counts as started: only a new address or a
    // record that became ready tries again.
    if (AttachmentBodyState::isReady(m_attachment) && m_download == Download::None)
        fetch();
}

void PictureState::fetch() {
    // Taking a new number makes any earlier reply stale, so two overlapping fetches can't both be
    // applied.
    const int generation = ++m_generation;
    m_download = Download::Pending;
    m_failure.clear();
    m_decodeFailed = false;
    ++m_downloadsStarted;
    Q_EMIT changed();
    AttachmentsScope *scope = m_scope ? m_scope.data() : attachmentsScopeOf(this);
    const std::optional<QString> token = scope ? scope->token() : std::nullopt;
    if (!scope || !token || !scope->downloader()) {
        // Marked final, so retryable stays false for this failure.
        fail(unavailableText, generation, true);
        return;
    }
    const QString url = fetchAddress(m_attachment);
    // The concrete downloader throws exceptions with a message and a gone flag. The plain
    // interface yields only bytes or nothing, so its failures get the general text and remain
    // retryable.
    if (auto *downloader = qobject_cast<AttachmentDownloader *>(scope->downloader())) {
        fireAndForget(fetchFrom(downloader, url, *token, generation), u"[attachment] picture"_s);
        return;
    }
    QPointer<PictureState> self(this);
    scope->downloader()->fetch(url, AttachmentsScope::bearerFor(url, token, scope->apiBaseUrl()),
                               this, [self, generation](std::optional<QByteArray> bytes) {
                                   if (!self)
                                       return;
                                   if (bytes)
                                       self->arrived(*bytes, generation);
                                   else
                                       self->fail(loadFailedText, generation);
                               });
}

QCoro::Task<void> PictureState::fetchFrom(QPointer<AttachmentDownloader> downloader, QString url,
                                          QString token, int generation) {
    QPointer<PictureState> self(this);
    QString failure;
    bool gone = false;
    try {
        QByteArray bytes = co_await downloader->fetch(url, token);
        if (!self)
            co_return;
        arrived(bytes, generation);
        co_return;
    } catch (const AttachmentDownloadException &error) {
        failure = error.message();
        // A file that is gone makes the failure final, unlike other errors.
        gone = error.gone();
    } catch (const std::exception &) {
        failure = loadFailedText;
    }
    if (self)
        fail(failure, generation, gone);
}

void PictureState::arrived(const QByteArray &bytes, int generation) {
    if (generation != m_generation)
        return;
    // The bytes are in but not decoded: phase still gives Loading while there is no image.
    m_download = Download::Bytes;
    Q_EMIT changed();
    QPointer<PictureState> self(this);
    const QString id = m_attachment.id;
    decodeImage(bytes, this, [self, generation, id](QImage image) {
        // The decoded frame is the measurement: its size teaches the shape.
        if (!image.isNull() && !MediaShapes::of(id))
            MediaShapes::remember(id, QSizeF(image.size()));
        // Checked only after the shape is remembered, so a frame decoded for a destroyed or
        // reassigned object still teaches the shape under its captured id.
        if (!self || generation != self->m_generation)
            return;
        if (image.isNull())
            self->m_decodeFailed = true;
        else
            self->m_image = std::move(image);
        // Runs after the shape is remembered, so the box can follow the measured size.
        self->resize();
        Q_EMIT self->changed();
    });
}

void PictureState::fail(QString message, int generation, bool final) {
    if (generation != m_generation)
        return;
    m_download = Download::Failed;
    m_failure = std::move(message);
    m_failureFinal = final;
    Q_EMIT changed();
}

void PictureState::resize() {
    std::optional<double> width;
    std::optional<double> height;
    // A remembered shape outranks the declared width and height. Either declared dimension may
    // stay unset, and fallbackAspect is handed along for messageMediaSize.
    if (const auto shape = MediaShapes::of(m_attachment.id)) {
        width = std::round(shape->width());
        height = std::round(shape->height());
    } else {
        if (m_attachment.width)
            width = double(*m_attachment.width);
        if (m_attachment.height)
            height = double(*m_attachment.height);
    }
    const QSizeF box = messageMediaSize(width, height, messageMediaMaxWidthOn(m_windowWidth),
                                        messageMediaMaxHeightOn(m_windowWidth), fallbackAspect);
    if (box == m_box)
        return;
    m_box = box;
    Q_EMIT sizeChanged();
}

PictureState::Phase PictureState::phase() const {
    // Refusal is tested before readiness, and both before the download, so a refused attachment
    // gives Fallback even with bytes in hand. One that isn't ready yet gives Uploading if it has a
    // local file and Loading if not.
    if (AttachmentBodyState::isRefused(m_attachment))
        return Fallback;
    if (!AttachmentBodyState::isReady(m_attachment))
        return m_attachment.localLocator ? Uploading : Loading;
    switch (m_download) {
    case Download::None:
    case Download::Pending:
        return Loading;
    case Download::Failed:
        return Fallback;
    case Download::Bytes:
        break;
    }
    if (m_decodeFailed)
        return Fallback;
    return m_image.isNull() ? Loading : Shown;
}

QString PictureState::fallbackText() const {
    // Refusal comes first, as in phase, then the download's own message; the text is empty when
    // nothing failed.
    if (AttachmentBodyState::isRefused(m_attachment))
        return refusedText;
    if (m_download == Download::Failed)
        return m_failure;
    return m_decodeFailed ? decodeFailedText : QString();
}

bool PictureState::tappable() const {
    return AttachmentBodyState::isReady(m_attachment);
}

bool PictureState::retryable() const {
    // A picture that failed to decode leaves m_download at Bytes, so no retry is offered for it.
    return m_download == Download::Failed && !m_failureFinal &&
           AttachmentBodyState::isReady(m_attachment) && !AttachmentBodyState::isRefused(m_attachment);
}

void PictureState::retry() {
    // QML can call this at any moment, so the condition is tested here as well.
    if (retryable())
        fetch();
}

void PictureState::open() {
    if (!tappable())
        return;
    // The file name serves both as the title and as the base for the saved name.
    showPhotoViewer(this, m_attachment.downloadUrl, m_attachment.fileName, m_attachment.fileName);
}

} // namespace velmorix
