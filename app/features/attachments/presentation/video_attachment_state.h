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

class AttachmentsScope;

// The video tile in a message: the server's preview picture once
// downloaded, sized by the kit's media rules from its measured shape, a
// play, waiting or refusal mark, and a caption of duration and size. A tap
// on a ready tile opens the player.
class VideoAttachmentState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariant attachment READ attachment WRITE setAttachment NOTIFY changed)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY sizeChanged)
    // The width the message offers; none (negative) for no limit.
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY sizeChanged)
    Q_PROPERTY(double boxWidth READ boxWidth NOTIFY sizeChanged)
    Q_PROPERTY(double boxHeight READ boxHeight NOTIFY sizeChanged)
    Q_PROPERTY(QImage preview READ preview NOTIFY changed)
    Q_PROPERTY(bool previewShown READ previewShown NOTIFY changed)
    Q_PROPERTY(bool previewLoading READ previewLoading NOTIFY changed)
    Q_PROPERTY(Mark mark READ mark NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)
    Q_PROPERTY(bool tappable READ tappable NOTIFY changed)
    // The part of this device's upload handed to storage, 0 to 1; -1 while
    // no transfer of it runs.
    Q_PROPERTY(double uploadProgress READ uploadProgress NOTIFY changed)
public:
    enum Mark { Play, Waiting, Refused };
    Q_ENUM(Mark)

    static constexpr double fallbackAspect = 1.7777777777777777;

    explicit VideoAttachmentState(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] QVariant attachment() const { return QVariant::fromValue(m_attachment); }
    void setAttachment(const QVariant &value);
    [[nodiscard]] double windowWidth() const { return m_windowWidth; }
    void setWindowWidth(double width);
    [[nodiscard]] double availableWidth() const { return m_availableWidth; }
    void setAvailableWidth(double width);
    [[nodiscard]] double boxWidth() const { return m_box.width(); }
    [[nodiscard]] double boxHeight() const { return m_box.height(); }
    [[nodiscard]] const QImage &preview() const { return m_preview; }
    [[nodiscard]] bool previewShown() const { return !m_preview.isNull(); }
    [[nodiscard]] bool previewLoading() const { return m_downloading; }
    [[nodiscard]] Mark mark() const;
    [[nodiscard]] QString caption() const;
    [[nodiscard]] QString accessibleName() const;
    [[nodiscard]] bool tappable() const;
    [[nodiscard]] double uploadProgress() const {
        return m_attachment.uploadProgress.value_or(-1.0);
    }
    [[nodiscard]] int previewDownloads() const { return m_previewDownloads; }

    Q_INVOKABLE void open();

Q_SIGNALS:
    void changed();
    void sizeChanged();

private:
    void startPreview();
    QCoro::Task<void> fetchPreview(QPointer<AttachmentsScope> scope, QString url, QString token,
                                   int generation);
    void resize();

    Attachment m_attachment;
    double m_windowWidth = 0;
    double m_availableWidth = -1;
    QSizeF m_box;
    bool m_complete = false;
    bool m_previewStarted = false;
    bool m_downloading = false;
    int m_generation = 0;
    int m_previewDownloads = 0;
    QImage m_preview;
};

} // namespace velmorix
