#pragma once

#include "features/attachments/domain/attachment.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariant>

namespace velmorix {

class AttachmentDownloader;
class AttachmentsScope;

// A picture inside a message: downloads it (or its server preview) once it
// is stored and scanned, decodes it off the UI thread, learns its true shape
// and sizes the box by the kit's media rules.
class PictureState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariant attachment READ attachment WRITE setAttachment NOTIFY attachmentChanged)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY sizeChanged)
    Q_PROPERTY(double boxWidth READ boxWidth NOTIFY sizeChanged)
    Q_PROPERTY(double boxHeight READ boxHeight NOTIFY sizeChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString fallbackText READ fallbackText NOTIFY changed)
    Q_PROPERTY(QImage image READ image NOTIFY changed)
    Q_PROPERTY(QString localPath READ localPath NOTIFY attachmentChanged)
    // The part of this device's upload handed to storage, 0 to 1; -1 while
    // no transfer of it runs.
    Q_PROPERTY(double uploadProgress READ uploadProgress NOTIFY attachmentChanged)
    Q_PROPERTY(bool tappable READ tappable NOTIFY changed)
    Q_PROPERTY(bool retryable READ retryable NOTIFY changed)
public:
    // Loading: the placeholder surface; Shown: the decoded picture;
    // Fallback: an icon above `fallbackText`; Uploading: the local file
    // under a veil and a spinner.
    enum Phase { Loading, Shown, Fallback, Uploading };
    Q_ENUM(Phase)

    static constexpr double fallbackAspect = 1.5;

    explicit PictureState(QObject *parent = nullptr);
    ~PictureState() override;

    [[nodiscard]] QVariant attachment() const { return QVariant::fromValue(m_attachment); }
    void setAttachment(const QVariant &value);
    void setAttachment(Attachment attachment);
    [[nodiscard]] double windowWidth() const { return m_windowWidth; }
    void setWindowWidth(double width);

    [[nodiscard]] double boxWidth() const { return m_box.width(); }
    [[nodiscard]] double boxHeight() const { return m_box.height(); }
    [[nodiscard]] Phase phase() const;
    [[nodiscard]] QString fallbackText() const;
    [[nodiscard]] const QImage &image() const { return m_image; }
    [[nodiscard]] QString localPath() const {
        return m_attachment.localLocator.value_or(QString());
    }
    [[nodiscard]] double uploadProgress() const {
        return m_attachment.uploadProgress.value_or(-1.0);
    }
    [[nodiscard]] bool tappable() const;
    // The download failed in a way another try may mend (not refused for
    // good, and signed in).
    [[nodiscard]] bool retryable() const;
    // How many downloads this picture started; for tests.
    [[nodiscard]] int downloadsStarted() const { return m_downloadsStarted; }

    // A tap on a ready picture: the viewer opens on the full file.
    Q_INVOKABLE void open();
    // The person asks for the failed download again.
    Q_INVOKABLE void retry();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void attachmentChanged();
    void sizeChanged();
    void changed();

private:
    enum class Download { None, Pending, Bytes, Failed };

    void dependenciesResolved();
    void fetch();
    QCoro::Task<void> fetchFrom(QPointer<AttachmentDownloader> downloader, QString url,
                                QString token, int generation);
    void arrived(const QByteArray &bytes, int generation);
    void fail(QString message, int generation, bool final = false);
    void resize();

    Attachment m_attachment;
    double m_windowWidth = 0;
    QSizeF m_box;
    bool m_complete = false;
    Download m_download = Download::None;
    QString m_failure;
    bool m_failureFinal = false;
    bool m_decodeFailed = false;
    QImage m_image;
    int m_generation = 0;
    int m_downloadsStarted = 0;
    QPointer<AttachmentsScope> m_scope;
};

} // namespace velmorix
