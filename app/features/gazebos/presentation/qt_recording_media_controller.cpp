#include "qt_recording_media_controller.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <stdexcept>

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

namespace velmorix {

namespace {

// The system's authorities, and in builds for the dev backend its own.
QSslConfiguration tlsConfiguration() {
    static const QSslConfiguration configuration = [] {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        const QString extra = QStringLiteral(VELMORIX_MEDIA_CA_FILE);
        if (!extra.isEmpty())
            c.addCaCertificates(QSslCertificate::fromPath(extra));
        return c;
    }();
    return configuration;
}

bool loaded(QMediaPlayer::MediaStatus status) {
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
           status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia;
}

} // namespace

QtRecordingMediaController::QtRecordingMediaController(QUrl url, QNetworkAccessManager *network,
                                                       QObject *parent)
    : RecordingMediaController(parent)
    , m_url(std::move(url))
    , m_network(network)
    , m_player(std::make_unique<QMediaPlayer>()) {
    // Qt 6.4's player crashes rendering to a missing device; without one it
    // stands still while it reports playing, so `play` refuses.
    if (!QMediaDevices::audioOutputs().isEmpty()) {
        m_output = new QAudioOutput(m_player.get());
        m_player->setAudioOutput(m_output);
    }
    const auto notify = [this] { Q_EMIT changed(); };
    connect(m_player.get(), &QMediaPlayer::positionChanged, this, notify);
    connect(m_player.get(), &QMediaPlayer::playbackStateChanged, this, notify);
    connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this, notify);
    connect(m_player.get(), &QMediaPlayer::errorOccurred, this, notify);
}

QtRecordingMediaController::~QtRecordingMediaController() {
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
    request.setTransferTimeout(int(milliseconds(fetchLimit).count()));
    request.setSslConfiguration(tlsConfiguration());
    std::unique_ptr<QNetworkReply> reply(m_network->get(request));
    QNetworkReply *raw = reply.get();
    connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            raw->abort();
    });
    QPointer<QtRecordingMediaController> self(this);
    co_await reply.get();
    if (!self)
        throw std::runtime_error("the player is gone");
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
    if (!self)
        throw std::runtime_error("the player is gone");
    m_buffer.setData(bytes);
    m_buffer.open(QIODevice::ReadOnly);
    m_player->setSourceDevice(&m_buffer, m_url);
    QMediaPlayer *player = m_player.get();
    while (!loaded(player->mediaStatus())) {
        if (player->error() != QMediaPlayer::NoError ||
            player->mediaStatus() == QMediaPlayer::InvalidMedia)
            throw std::runtime_error(player->errorString().toStdString());
        const auto status =
            co_await qCoro(player, &QMediaPlayer::mediaStatusChanged, milliseconds(loadLimit));
        if (!self)
            throw std::runtime_error("the player is gone");
        if (!status)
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
    const auto near = [&] { return std::abs(player->position() - target.count()) < 250; };
    const auto deadline = std::chrono::steady_clock::now() + seekLimit;
    while (!near() && std::chrono::steady_clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        co_await qCoro(player, &QMediaPlayer::positionChanged, std::max(left, milliseconds(1)));
        if (!self)
            co_return;
    }
}

QCoro::Task<void> QtRecordingMediaController::play() {
    // A device plugged in since may serve now.
    if (!m_output && !QMediaDevices::audioOutputs().isEmpty()) {
        m_output = new QAudioOutput(m_player.get());
        m_player->setAudioOutput(m_output);
    }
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
    QPointer<QNetworkAccessManager> guard(network);
    return [guard](QUrl url) -> std::unique_ptr<RecordingMediaController> {
        return std::make_unique<QtRecordingMediaController>(std::move(url), guard.data());
    };
}

} // namespace velmorix
