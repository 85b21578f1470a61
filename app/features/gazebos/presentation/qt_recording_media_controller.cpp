/*
 * Downloads a recording whole, keeps it in a memory buffer and lets a QMediaPlayer read it from
 * there. `initialise` must finish first, as it fills the buffer and waits until the player has
 * loaded it. Download, loading and seeking wait through `nextChange`, which parks the coroutine in
 * `m_waits` until a signal, a time limit or the destructor wakes it. A wake only says that
 * something may have moved, so each loop tests its own condition again, after checking that the
 * controller still exists and is not closing.
 */
#include "qt_recording_media_controller.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QScopeGuard>
#include <QTimer>

#include <coroutine>

#include <stdexcept>

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

namespace velmorix {

namespace {

// The system's authorities, and in builds for the dev backend its own.
QSslConfiguration tlsConfiguration() {
    // Built once on first use and then shared. The extra certificates are added to the default
    // ones and do not replace them.
    static const QSslConfiguration configuration = [] {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        const QString extra = QStringLiteral(VELMORIX_MEDIA_CA_FILE);
        if (!extra.isEmpty())
            c.addCaCertificates(QSslCertificate::fromPath(extra));
        return c;
    }();
    return configuration;
}

// EndOfMedia counts too, since a finished recording still has its source open. Statuses such as
// LoadingMedia do not, and keep `initialise` waiting.
bool loaded(QMediaPlayer::MediaStatus status) {
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
           status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia;
}

} // namespace

// One suspended coroutine, shared by the awaiter and `m_waits` and watched weakly by the timer. A
// non-empty handle means it is still waiting.
struct QtRecordingMediaController::Wait {
    std::coroutine_handle<> handle;
    bool timedOut = false;

    void resume() {
        // The handle is emptied before resuming, so a signal and the timer cannot both resume the
        // same coroutine.
        if (auto h = std::exchange(handle, {}))
            h.resume();
    }
};

class QtRecordingMediaController::WaitAwaiter {
public:
    WaitAwaiter(QtRecordingMediaController *owner, milliseconds limit)
        : m_owner(owner)
        , m_limit(limit) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        m_wait->handle = handle;
        m_owner->m_waits.push_back(m_wait);
        // If a signal wins, the weak pointer or the empty handle makes the late timer do nothing.
        // If the timer wins, the spent wait stays in `m_waits` until the next wake, which skips
        // it.
        QTimer::singleShot(m_limit, m_owner, [weak = std::weak_ptr(m_wait)] {
            if (const auto wait = weak.lock(); wait && wait->handle) {
                wait->timedOut = true;
                wait->resume();
            }
        });
    }
    // True means only that the time limit did not end the wait. The destructor's wake gives true
    // as well, so callers must still check `m_closing`.
    bool await_resume() const noexcept { return !m_wait->timedOut; }

private:
    QtRecordingMediaController *m_owner;
    milliseconds m_limit;
    std::shared_ptr<Wait> m_wait = std::make_shared<Wait>();
};

QtRecordingMediaController::WaitAwaiter QtRecordingMediaController::nextChange(milliseconds limit) {
    return WaitAwaiter(this, limit);
}

void QtRecordingMediaController::wakeWaits() {
    // A resumed wait may wait again, and so add to the list.
    for (const auto &wait : std::exchange(m_waits, {}))
        wait->resume();
}

// From the event loop: a waiter resumed inside the player's own signal
// could call back into the player while it is still emitting.
void QtRecordingMediaController::wakeWaitsLater() {
    // Position changes keep coming during playback, so nothing is queued when nobody waits.
    // Several queued wakes do no harm, as the waiting loops test their conditions again.
    if (!m_waits.empty())
        QMetaObject::invokeMethod(this, [this] { wakeWaits(); }, Qt::QueuedConnection);
}

QtRecordingMediaController::QtRecordingMediaController(QUrl url, QNetworkAccessManager *network,
                                                       QObject *parent)
    : RecordingMediaController(parent)
    , m_url(std::move(url))
    , m_network(network)
    , m_player(std::make_unique<QMediaPlayer>()) {
    // Qt 6.4's player crashes rendering to a missing device; without one it
    // stands still while it reports playing, so `play` refuses.
    if (!QMediaDevices::audioOutputs().isEmpty()) {
        // The player is the parent and deletes the output, so `m_output` is a plain pointer.
        m_output = new QAudioOutput(m_player.get());
        m_player->setAudioOutput(m_output);
    }
    const auto notify = [this] { Q_EMIT changed(); };
    connect(m_player.get(), &QMediaPlayer::positionChanged, this, notify);
    connect(m_player.get(), &QMediaPlayer::playbackStateChanged, this, notify);
    connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this, notify);
    connect(m_player.get(), &QMediaPlayer::errorOccurred, this, notify);
    // `changed` goes out inside the player's signal, while waiters are woken later. The playback
    // state wakes nobody because no loop here waits for it.
    const auto wake = [this] { wakeWaitsLater(); };
    connect(m_player.get(), &QMediaPlayer::positionChanged, this, wake);
    connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this, wake);
    connect(m_player.get(), &QMediaPlayer::errorOccurred, this, wake);
}

QtRecordingMediaController::~QtRecordingMediaController() {
    // A download, loading or seek still waiting ends now, and sees that it
    // must not touch the player again.
    m_closing = true;
    // Called directly, since a queued call would be dropped with the object. QPointers to this
    // object are not yet null here, so `m_closing` is what tells the resumed coroutines to leave.
    wakeWaits();
    // Cut off before `stop`, whose signals would otherwise reach an object being destroyed.
    // `m_buffer` is declared after `m_player` and so is destroyed first, which is why the source
    // is taken away below.
    m_player->disconnect(this);
    m_player->stop();
    // The player reads the buffer until it lets go of its source.
    m_player->setSourceDevice(nullptr);
}

QCoro::Task<QByteArray> QtRecordingMediaController::fetch() {
    if (!m_network)
        throw std::runtime_error("no network");
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Qt wants milliseconds here, so 60 s becomes 60000. The countdown starts again as bytes move.
    request.setTransferTimeout(int(milliseconds(fetchLimit).count()));
    request.setSslConfiguration(tlsConfiguration());
    // The manager owns the reply and deletes it when it goes itself.
    QPointer<QNetworkReply> reply(m_network->get(request));
    // Runs on return and on every throw below. The QPointer skips a reply its manager has already
    // deleted.
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    QNetworkReply *raw = reply.data();
    // An unknown total is reported as -1, so the received count is tested as well. Aborting
    // finishes the reply with an error, which ends the loop and is refused below.
    connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            raw->abort();
    });
    connect(raw, &QNetworkReply::finished, this, [this] { wakeWaitsLater(); });
    // A reply deleted with its manager may go without finishing; without this wake the loop would
    // sleep until its limit.
    connect(raw, &QObject::destroyed, this, [this] { wakeWaitsLater(); });
    QPointer<QtRecordingMediaController> self(this);
    while (reply && !reply->isFinished()) {
        // The transfer timeout bounds the download; this only re-checks.
        co_await nextChange(milliseconds(fetchLimit));
        // `self` is tested first because `m_closing` can be read only while the object exists.
        if (!self || m_closing) {
            if (reply)
                reply->abort();
            throw std::runtime_error("the player is gone");
        }
    }
    if (!reply)
        throw std::runtime_error("the download was cut off");
    // Redirects are not followed, so a 302 arrives here as it is and fails the test for 200.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        throw std::runtime_error("the recording did not download");
    QByteArray bytes = reply->readAll();
    if (bytes.size() > maxBytes)
        throw std::runtime_error("the recording is too large");
    co_return bytes;
}

QCoro::Task<void> QtRecordingMediaController::initialise() {
    QPointer<QtRecordingMediaController> self(this);
    auto fetching = fetch();
    QByteArray bytes = co_await std::move(fetching);
    if (!self || m_closing)
        throw std::runtime_error("the player is gone");
    // The data must be set before the buffer is opened, as QBuffer ignores `setData` while open.
    // The address passed to the player is only a hint about the media; the bytes come from the
    // buffer.
    m_buffer.setData(bytes);
    m_buffer.open(QIODevice::ReadOnly);
    m_player->setSourceDevice(&m_buffer, m_url);
    QMediaPlayer *player = m_player.get();
    // The status is tested before the first wait, as it may already be reached. Each wait gets a
    // fresh 15 s, so the limit is on silence between changes, not on the whole loading.
    while (!loaded(player->mediaStatus())) {
        if (player->error() != QMediaPlayer::NoError ||
            player->mediaStatus() == QMediaPlayer::InvalidMedia)
            throw std::runtime_error(player->errorString().toStdString());
        const bool moved = co_await nextChange(milliseconds(loadLimit));
        if (!self || m_closing)
            throw std::runtime_error("the player is gone");
        if (!moved)
            throw std::runtime_error("the recording did not load in time");
    }
}

milliseconds QtRecordingMediaController::position() const {
    return milliseconds(m_player->position());
}

bool QtRecordingMediaController::playing() const {
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

std::optional<QString> QtRecordingMediaController::errorDescription() const {
    if (m_player->error() == QMediaPlayer::NoError)
        return std::nullopt;
    const QString text = m_player->errorString();
    return text.isEmpty() ? u"Ошибка проигрывателя"_s : text;
}

// Done once the position has reached the target, or after a short limit:
// a player may settle a little off the asked position.
QCoro::Task<void> QtRecordingMediaController::seekTo(milliseconds target) {
    QPointer<QtRecordingMediaController> self(this);
    QMediaPlayer *player = m_player.get();
    player->setPosition(target.count());
    // For a target of 10000 ms, a position of 9800 is near enough and 9750 is not.
    const auto near = [&] { return std::abs(player->position() - target.count()) < 250; };
    // The deadline is fixed once, so the position changes that wake the loop cannot extend it.
    // Running out of time is not an error: the task just completes.
    const auto deadline = std::chrono::steady_clock::now() + seekLimit;
    while (!near() && std::chrono::steady_clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        // A remainder under a millisecond is cut to 0, and the deadline may pass between the two
        // clock reads, so the wait is at least 1 ms.
        co_await nextChange(std::max(left, milliseconds(1)));
        if (!self || m_closing)
            co_return;
    }
}

QCoro::Task<void> QtRecordingMediaController::play() {
    // A device plugged in since may serve now.
    if (!m_output && !QMediaDevices::audioOutputs().isEmpty()) {
        m_output = new QAudioOutput(m_player.get());
        m_player->setAudioOutput(m_output);
    }
    // Thrown inside a coroutine, this reaches only a caller that awaits the task.
    if (!m_output)
        throw RecordingSoundUnavailable();
    m_player->play();
    co_return;
}

QCoro::Task<void> QtRecordingMediaController::pause() {
    m_player->pause();
    co_return;
}

RecordingMediaFactory qtRecordingMediaFactory(QNetworkAccessManager *network) {
    // The factory may outlive the manager. The guard is null then, and the new controller's
    // `initialise` fails with "no network".
    QPointer<QNetworkAccessManager> guard(network);
    return [guard](QUrl url) -> std::unique_ptr<RecordingMediaController> {
        return std::make_unique<QtRecordingMediaController>(std::move(url), guard.data());
    };
}

} // namespace velmorix
