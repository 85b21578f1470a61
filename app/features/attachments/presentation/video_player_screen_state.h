#pragma once

#include "features/attachments/domain/attachment.h"
#include "video_player_source.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariant>

#include <memory>

namespace velmorix {

class AttachmentsScope;
class RootPageRoute;

// The full-window player of one video attachment: downloads the whole file,
// plays it from a private temporary file, paused on its first picture until
// tapped; any failure ends on the error view. Closing disposes the source.
class VideoPlayerScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariant attachment READ attachment WRITE setAttachment NOTIFY attachmentChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY changed)
    // Empty when the failure has no text of its own to show.
    Q_PROPERTY(QString errorDetail READ errorDetail NOTIFY changed)
    Q_PROPERTY(velmorix::VideoPlayerSource *source READ source NOTIFY changed)
    Q_PROPERTY(bool scrubberVisible READ scrubberVisible NOTIFY progressChanged)
    Q_PROPERTY(qint64 totalMs READ totalMs NOTIFY progressChanged)
    Q_PROPERTY(qint64 positionMs READ positionMs NOTIFY progressChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY progressChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY progressChanged)
public:
    enum Phase { Loading, Ready, Failed };
    Q_ENUM(Phase)

    explicit VideoPlayerScreenState(QObject *parent = nullptr);
    ~VideoPlayerScreenState() override;

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] QVariant attachment() const { return QVariant::fromValue(m_attachment); }
    void setAttachment(const QVariant &value);
    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] const QString &errorTitle() const { return m_errorTitle; }
    [[nodiscard]] const QString &errorDetail() const { return m_errorDetail; }
    [[nodiscard]] VideoPlayerSource *source() const { return m_source.get(); }
    [[nodiscard]] bool scrubberVisible() const { return m_hasProgress && m_totalMs >= 1; }
    [[nodiscard]] qint64 totalMs() const { return m_totalMs; }
    // Limited to 0 .. total.
    [[nodiscard]] qint64 positionMs() const;
    [[nodiscard]] QString positionText() const;
    [[nodiscard]] QString totalText() const;

    // For tests without QML: starts loading once.
    void load();
    // How the wait for the player's start ends; the default is 20 s.
    void setStartLimit(VideoPlayerSource::StartLimit limit) { m_startLimit = std::move(limit); }

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void seek(double positionMs);
    // The page goes: the failure subscription ends and the source goes.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void attachmentChanged();
    void changed();
    void progressChanged();
    void closeRequested();

private:
    QCoro::Task<void> run(QPointer<AttachmentsScope> scope, std::optional<QString> token,
                          Attachment attachment);
    void show(std::unique_ptr<VideoPlayerSource> source);
    void fail(QString title, QString detail);
    void stopped(const QString &text);
    void dropSource();

    Attachment m_attachment;
    Phase m_phase = Loading;
    QString m_errorTitle;
    QString m_errorDetail;
    std::unique_ptr<VideoPlayerSource> m_source;
    VideoPlayerSource::StartLimit m_startLimit;
    bool m_started = false;
    bool m_closed = false;
    bool m_hasProgress = false;
    qint64 m_positionMs = 0;
    qint64 m_totalMs = 0;
};

// Opens the player for a video attachment as an opaque page over the window.
RootPageRoute *showVideoPlayer(const QObject *context, const Attachment &attachment);

} // namespace velmorix
