/*
 * Runs a full-window video page from download to playback or error. Loading starts once, when QML
 * completes the object: run fetches the bytes, has a source made from them and waits for it to
 * start, then hands it to show or reports through fail. Later playback failures arrive at stopped,
 * which drops the source and ends on the same error phase. The closed flag is shared by these
 * paths, so that work finishing after the page has closed does not bring it back to life.
 */
#include "video_player_screen_state.h"

#include "attachment_body_state.h"
#include "attachment_fetch.h"
#include "core/async.h"
#include "core/console.h"
#include "core/ui/attachments_scope.h"
#include "core/ui/root_pages.h"
#include "features/attachments/data/attachment_downloader.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString unavailableText = u"Файл недоступен"_s;
const QString unplayableText = u"Не удалось воспроизвести видео"_s;

} // namespace

VideoPlayerScreenState::VideoPlayerScreenState(QObject *parent)
    : QObject(parent) {
}

VideoPlayerScreenState::~VideoPlayerScreenState() {
    m_closed = true;
    dropSource();
}

void VideoPlayerScreenState::componentComplete() {
    load();
}

void VideoPlayerScreenState::setAttachment(const QVariant &value) {
    Attachment next = attachmentFrom(value);
    if (next == m_attachment)
        return;
    m_attachment = std::move(next);
    Q_EMIT attachmentChanged();
}

void VideoPlayerScreenState::load() {
    if (m_started || m_closed)
        return;
    // Nothing resets this flag, so the attachment must be set before loading begins; a later one
    // is stored but not loaded.
    m_started = true;
    QPointer<AttachmentsScope> scope = attachmentsScopeOf(this);
    std::optional<QString> token = scope ? scope->token() : std::nullopt;
    fireAndForget(run(scope, std::move(token), m_attachment), u"[video] load"_s);
}

// The arguments are taken by value because the coroutine may outlive the screen; after a wait,
// members are reached through the guarded pointer alone.
QCoro::Task<void> VideoPlayerScreenState::run(QPointer<AttachmentsScope> scope,
                                              std::optional<QString> token, Attachment attachment) {
    QPointer<VideoPlayerScreenState> self(this);
    const VideoPlayerSource::StartLimit limit = m_startLimit;
    QString title;
    QString detail;
    QString logged;
    try {
        if (!scope || !token)
            throw AttachmentDownloadException(unavailableText);
        auto fetching = fetchAttachmentBytes(scope, attachment.downloadUrl, *token);
        QByteArray bytes = co_await std::move(fetching);
        std::unique_ptr<VideoPlayerSource> source = VideoPlayerSource::fromBytes(
            std::move(bytes), attachment.fileName, attachment.mimeType);
        try {
            auto starting = source->start(limit);
            co_await std::move(starting);
        } catch (...) {
            source->dispose();
            throw;
        }
        // The page may have closed while the file was downloading or the player starting. The
        // source then has no screen to own it and is disposed without an error being shown.
        if (!self || self->m_closed) {
            source->dispose();
            co_return;
        }
        self->show(std::move(source));
        co_return;
    } catch (const AttachmentDownloadException &e) {
        title = unavailableText;
        detail = e.message();
        logged = e.toString();
    } catch (const VideoPlaybackException &e) {
        title = unplayableText;
        detail = e.message();
        // Other failures, such as a temporary file that could not be created, show the title
        // without a detail; their description goes to the console.
        logged = e.toString();
    } catch (...) {
        title = unplayableText;
        logged = describeFailure(std::current_exception());
    }
    // Uses the coroutine's own copy of the attachment, since the screen may be gone by now.
    consoleLine(u"[video] "_s + attachment.mimeType + u" did not play: "_s + logged);
    if (self && !self->m_closed)
        self->fail(title, detail);
}

void VideoPlayerScreenState::show(std::unique_ptr<VideoPlayerSource> source) {
    m_source = std::move(source);
    // Queued: the source is disposed in answer, never inside its own signal.
    connect(m_source.get(), &VideoPlayerSource::failures, this, &VideoPlayerScreenState::stopped,
            Qt::QueuedConnection);
    connect(m_source.get(), &VideoPlayerSource::progress, this,
            [this](qint64 position, qint64 total) {
                m_hasProgress = true;
                m_positionMs = position;
                m_totalMs = total;
                Q_EMIT progressChanged();
            });
    // The source is already in place here, so bindings woken by the signal read both the Ready
    // phase and a usable source.
    m_phase = Ready;
    Q_EMIT changed();
    // The progress sent while the source was starting came before the connection above, so it is
    // asked for again; otherwise the scrubber would stay hidden until the next player event.
    m_source->reportProgress();
}

void VideoPlayerScreenState::stopped(const QString &text) {
    consoleLine(u"[video] "_s + m_attachment.mimeType + u" stopped playing: "_s + text);
    // A queued call can still be delivered after close has disconnected the source.
    if (m_closed)
        return;
    // Dropped before fail, whose changed signal then tells bindings that the source is null as
    // well as that the phase is Failed.
    dropSource();
    fail(unplayableText, text);
}

void VideoPlayerScreenState::fail(QString title, QString detail) {
    m_phase = Failed;
    m_errorTitle = std::move(title);
    m_errorDetail = std::move(detail);
    Q_EMIT changed();
}

void VideoPlayerScreenState::dropSource() {
    if (!m_source)
        return;
    // Moving the pointer out first makes source() read null while the disposal below sends its
    // signals.
    std::unique_ptr<VideoPlayerSource> source = std::move(m_source);
    source->disconnect(this);
    source->dispose();
    // Its signals may still be on their way out.
    source.release()->deleteLater();
    m_hasProgress = false;
    Q_EMIT progressChanged();
}

qint64 VideoPlayerScreenState::positionMs() const {
    // A position of 5200 in a total of 5000 reads as 5000. A negative total counts as 0, which
    // keeps the upper bound from falling below the lower one.
    return std::clamp<qint64>(m_positionMs, 0, std::max<qint64>(m_totalMs, 0));
}

QString VideoPlayerScreenState::positionText() const {
    return readableDuration(std::chrono::milliseconds(positionMs()));
}

QString VideoPlayerScreenState::totalText() const {
    return readableDuration(std::chrono::milliseconds(m_totalMs));
}

void VideoPlayerScreenState::toggle() {
    if (m_source)
        m_source->toggle();
}

void VideoPlayerScreenState::seek(double positionMs) {
    // Rounds to whole milliseconds: 1499.6 becomes 1500.
    if (m_source)
        m_source->seek(qint64(std::llround(positionMs)));
}

void VideoPlayerScreenState::close() {
    // A second call does nothing, so closeRequested is sent once.
    if (m_closed)
        return;
    m_closed = true;
    dropSource();
    Q_EMIT changed();
    Q_EMIT closeRequested();
}

RootPageRoute *showVideoPlayer(const QObject *context, const Attachment &attachment) {
    RootPages *pages = RootPages::of(context);
    if (!pages)
        return nullptr;
    return pages->push(QUrl(u"qrc:/Velmorix/Attachments/VideoPlayerScreen.qml"_s),
                       {{u"attachment"_s, QVariant::fromValue(attachment)}}, RootPageOptions{});
}

} // namespace velmorix
