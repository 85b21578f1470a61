#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVideoSink>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QMediaPlayer;

namespace velmorix {

// Playback did not start or stopped; `message` is shown under the title.
class VideoPlaybackException : public std::runtime_error {
public:
    explicit VideoPlaybackException(QString message);
    [[nodiscard]] const QString &message() const { return m_message; }
    // "VideoPlaybackException: <message>"
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
};

// The extension the platform's player recognises the bytes by, dot
// included; empty for none. Content first, then type, then name.
[[nodiscard]] QString extensionFor(const QString &fileName, const QString &mimeType,
                                   const QByteArray &bytes);
// `extension` when it is a dot and 1 to 10 ASCII letters or digits, else
// empty: nothing from a name or a type reaches the path otherwise.
[[nodiscard]] QString safeVideoExtension(const QString &extension);

// One playable video: the bytes in a private temporary file and the
// platform player on it. The page's VideoOutput gives its sink as
// `videoSink`. `dispose` releases the player and deletes the file.
class VideoPlayerSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the player screen")
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playingChanged)
public:
    // Completes when the wait for the player's start is over; none for the
    // default of 20 s.
    using StartLimit = std::function<QCoro::Task<void>()>;

    static constexpr std::chrono::seconds startLimit{20};

    // Writes `bytes` to a new file in `folder` (a private folder; the
    // per-user video folder when empty). Raises std::runtime_error when the
    // file cannot be made.
    static std::unique_ptr<VideoPlayerSource>
    fromBytes(QByteArray bytes, QString fileName, QString mimeType, QString folder = QString());
    // The per-user folder of temporary videos, made private on first use.
    [[nodiscard]] static std::optional<QString> videoFolder();

    ~VideoPlayerSource() override;

    // Waits for loaded media or an error, at most until `limit` completes.
    // Raises VideoPlaybackException.
    QCoro::Task<void> start(StartLimit limit = {});

    [[nodiscard]] QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);
    [[nodiscard]] bool isPlaying() const;
    // Sends the current position and duration once the media is loaded.
    void reportProgress();
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void seek(qint64 positionMs);
    void dispose();

    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void failures(const QString &text);
    void progress(qint64 positionMs, qint64 totalMs);
    void videoSinkChanged();
    void playingChanged();
    // Media loaded, an error, or the start limit: `start` looks again.
    void startSettled();

private:
    explicit VideoPlayerSource(QString path);
    void changedState();

    QString m_path;
    QMediaPlayer *m_player = nullptr;
    QPointer<QVideoSink> m_sink;
    QString m_lastError;
    bool m_disposed = false;
};

} // namespace velmorix
