/*
 * Puts video bytes into a temporary file and plays that file with QMediaPlayer. fromBytes picks an
 * extension, writes the file and builds the source, which owns the file from then on. Player
 * events pass through changedState, which reports failures and progress and then emits
 * startSettled; start sleeps on that signal and examines the player again at each wake. Disposal
 * and the start limit use the same signal to wake it. After dispose the player pointer is null, so
 * methods that touch the player check the disposed flag first.
 */
#include "video_player_source.h"

#include "core/async.h"
#include "features/attachments/data/picked_bytes.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmorix {

// The base class is built first and reads the message while it is still intact; the move into the
// member comes afterwards.
VideoPlaybackException::VideoPlaybackException(QString message)
    : std::runtime_error((u"VideoPlaybackException: "_s + message).toStdString())
    , m_message(std::move(message)) {
}

QString VideoPlaybackException::toString() const {
    return u"VideoPlaybackException: "_s + m_message;
}

namespace {

// Keys are lower case and without parameters, so a type has to be cleaned before the lookup.
const QHash<QString, QString> &extensionTable() {
    static const QHash<QString, QString> table = {
        {u"video/mp4"_s, u".mp4"_s},       {u"video/quicktime"_s, u".mov"_s},
        {u"video/webm"_s, u".webm"_s},     {u"video/x-matroska"_s, u".mkv"_s},
        {u"video/x-msvideo"_s, u".avi"_s}, {u"video/mpeg"_s, u".mpeg"_s},
        {u"video/3gpp"_s, u".3gp"_s},      {u"video/ogg"_s, u".ogv"_s},
        {u"video/x-ms-wmv"_s, u".wmv"_s},
    };
    return table;
}

// Waits for the limit, then tells the source to look again.
QCoro::Task<void> watchLimit(QPointer<VideoPlayerSource> source,
                             VideoPlayerSource::StartLimit limit, std::shared_ptr<bool> expired) {
    // The flag is shared because the wait can outlast both the source and the start call.
    auto waiting = limit();
    co_await std::move(waiting);
    *expired = true;
    if (source)
        Q_EMIT source->startSettled();
}

bool loaded(QMediaPlayer::MediaStatus status) {
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
           status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia;
}

} // namespace

QString extensionFor(const QString &fileName, const QString &mimeType, const QByteArray &bytes) {
    // Content outranks the declared type: bytes with this marker get .mp4 even when the type says
    // video/quicktime.
    if (bytes.size() >= 8 && bytes.mid(4, 4) == "ftyp")
        return u".mp4"_s;
    if (bytes.size() >= 4 && bytes.startsWith(QByteArray("\x1A\x45\xDF\xA3", 4)))
        return u".webm"_s;
    // Drops parameters and case: "Video/MP4; codecs=x" becomes "video/mp4".
    const QString cleaned = mimeType.section(u';', 0, 0).trimmed().toLower();
    if (const auto found = extensionTable().constFind(cleaned); found != extensionTable().cend())
        return *found;
    const QString name = QFileInfo(fileName).fileName();
    // Reached when the type is not in the table. "clip.final.mkv" gives ".mkv", while ".hidden"
    // and "clip." give nothing, because the dot must have text on both sides.
    if (const qsizetype dot = name.lastIndexOf(u'.'); dot > 0 && dot < name.size() - 1)
        return name.mid(dot);
    const QString subtype = cleaned.section(u'/', -1);
    // Without a slash, section returns the whole text, so a bare word is not taken for a subtype.
    // "video/x-flv" gives ".x-flv", which safeVideoExtension then turns into an empty string
    // because of the hyphen.
    if (!subtype.isEmpty() && cleaned.contains(u'/'))
        return u"."_s + subtype;
    return QString();
}

QString safeVideoExtension(const QString &extension) {
    static const QRegularExpression pattern(u"^\\.[A-Za-z0-9]{1,10}$"_s);
    return pattern.match(extension).hasMatch() ? extension : QString();
}

std::optional<QString> VideoPlayerSource::videoFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        return std::nullopt;
    return PickedBytes::privateFolder(cache + u"/velmorix-video"_s);
}

std::unique_ptr<VideoPlayerSource> VideoPlayerSource::fromBytes(QByteArray bytes, QString fileName,
                                                                QString mimeType, QString folder) {
    if (folder.isEmpty()) {
        const std::optional<QString> own = videoFolder();
        if (!own)
            throw std::runtime_error("no private folder for videos");
        folder = *own;
    }
    const QString extension = safeVideoExtension(extensionFor(fileName, mimeType, bytes));
    QString path;
    int fd = -1;
    // Created exclusively, readable by the user alone; a name taken by
    // anything else (a link planted in the folder, say) is skipped.
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // The attempt number is added so that a retry differs even if the clock has not moved: at
        // 100 microseconds the first try uses 100 and the second 101.
        const qint64 micros =
            std::chrono::duration_cast<std::chrono::microseconds>(now).count() + attempt;
        path = folder + u"/velmorix-video-"_s + QString::number(micros) + extension;
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    0600);
        // Only a taken name is worth another try; a missing or unwritable folder would fail the
        // same way again.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw std::runtime_error("cannot create the temporary video file");
    QFile out;
    // Once opened, the QFile closes the descriptor itself; if opening fails, it must be closed by
    // hand.
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        QFile::remove(path);
        throw std::runtime_error("cannot open the temporary video file");
    }
    // The order matters: flush moves QFile's buffer to the descriptor before fsync pushes it to
    // storage, and the descriptor must still be open for that. A short write stops the chain and
    // counts as failure.
    const bool written = out.write(bytes) == bytes.size() && out.flush() && ::fsync(fd) == 0;
    out.close();
    if (!written) {
        QFile::remove(path);
        throw std::runtime_error("cannot write the temporary video file");
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<VideoPlayerSource>(new VideoPlayerSource(path));
}

VideoPlayerSource::VideoPlayerSource(QString path)
    : m_path(std::move(path))
    , m_player(new QMediaPlayer(this)) {
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &VideoPlayerSource::changedState);
    connect(m_player, &QMediaPlayer::errorOccurred, this, &VideoPlayerSource::changedState);
    connect(m_player, &QMediaPlayer::positionChanged, this, &VideoPlayerSource::changedState);
    connect(m_player, &QMediaPlayer::durationChanged, this, &VideoPlayerSource::changedState);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this,
            &VideoPlayerSource::playingChanged);
    // Set after the connections, so that status changes and errors caused by loading are heard.
    m_player->setSource(QUrl::fromLocalFile(m_path));
}

VideoPlayerSource::~VideoPlayerSource() {
    dispose();
}

void VideoPlayerSource::changedState() {
    if (m_disposed)
        return;
    const QString error =
        m_player->error() == QMediaPlayer::NoError ? QString() : m_player->errorString();
    // Position and duration changes come through here too, so an error that persists would be
    // repeated; the same text is sent once in a row.
    if (!error.isEmpty() && error != m_lastError) {
        m_lastError = error;
        Q_EMIT failures(error);
    }
    reportProgress();
    Q_EMIT startSettled();
}

QCoro::Task<void> VideoPlayerSource::start(StartLimit limit) {
    QPointer<VideoPlayerSource> self(this);
    auto expired = std::make_shared<bool>(false);
    if (limit) {
        fireAndForget(watchLimit(self, std::move(limit), expired), u"[video] limit"_s);
    } else {
        // A timer of the source's own, gone with it.
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, expired, timer] {
            *expired = true;
            timer->deleteLater();
            Q_EMIT startSettled();
        });
        timer->start(std::chrono::milliseconds(startLimit));
    }
    // The signal does not say why it fired, so each pass reads the state afresh. Loaded media is
    // tested before the limit: a video that loads just as the limit runs out still counts as
    // started.
    while (true) {
        // Comes before any use of the player, which is null once the source has been disposed
        // during the wait.
        if (!self || self->m_disposed)
            throw VideoPlaybackException(u"Проигрывание не началось"_s);
        if (m_player->error() != QMediaPlayer::NoError) {
            const QString text = m_player->errorString();
            throw VideoPlaybackException(text.isEmpty() ? u"Ошибка проигрывателя"_s : text);
        }
        if (m_player->mediaStatus() == QMediaPlayer::InvalidMedia)
            throw VideoPlaybackException(m_player->errorString());
        if (loaded(m_player->mediaStatus())) {
            reportProgress();
            co_return;
        }
        if (*expired)
            throw VideoPlaybackException(u"Проигрывание не началось"_s);
        co_await qCoro(this, &VideoPlayerSource::startSettled);
    }
}

void VideoPlayerSource::reportProgress() {
    // Position and duration are held back until the media is loaded, so callers may ask at any
    // time.
    if (!m_disposed && loaded(m_player->mediaStatus()))
        Q_EMIT progress(m_player->position(), m_player->duration());
}

void VideoPlayerSource::setVideoSink(QVideoSink *sink) {
    if (m_sink == sink)
        return;
    // Remembered even after disposal, while the player is given the sink only as long as it
    // exists.
    m_sink = sink;
    if (!m_disposed)
        m_player->setVideoSink(sink);
    Q_EMIT videoSinkChanged();
}

bool VideoPlayerSource::isPlaying() const {
    return !m_disposed && m_player->playbackState() == QMediaPlayer::PlayingState;
}

void VideoPlayerSource::toggle() {
    if (m_disposed)
        return;
    if (isPlaying())
        m_player->pause();
    else
        m_player->play();
}

void VideoPlayerSource::seek(qint64 positionMs) {
    if (!m_disposed)
        m_player->setPosition(positionMs);
}

void VideoPlayerSource::dispose() {
    if (m_disposed)
        return;
    // Set first, so that a nested call returns at once and slots reached during the teardown see
    // the source as disposed.
    m_disposed = true;
    // Keeps the stop and the source change below from coming back through changedState.
    m_player->disconnect(this);
    m_player->stop();
    m_player->setVideoSink(nullptr);
    m_player->setSource(QUrl());
    // The player goes before the file is removed, so it no longer has the file in use.
    delete m_player;
    m_player = nullptr;
    // A file that is already gone or cannot be deleted changes nothing.
    QFile::remove(m_path);
    // Wakes a start that is still waiting; it finds the disposed flag and raises
    // VideoPlaybackException.
    Q_EMIT startSettled();
}

} // namespace velmorix
