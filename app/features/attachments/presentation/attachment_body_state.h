#pragma once

#include "features/attachments/domain/attachment.h"

#include <QObject>
#include <QQmlEngine>
#include <QVariant>

namespace velmorix {

class AttachmentsScope;

// Finds the attachments scope of a QML object: among its ancestors, else on
// the engine that built it.
[[nodiscard]] AttachmentsScope *attachmentsScopeOf(const QObject *context);

// The Attachment record a property of QML holds; an empty record for
// anything else.
[[nodiscard]] Attachment attachmentFrom(const QVariant &value);

// Chooses how a message shows one attachment: by MIME type first, then by
// the upload and security scan state.
class AttachmentBodyState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant attachment READ attachment WRITE setAttachment NOTIFY changed)
    Q_PROPERTY(Kind kind READ kind NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    // While this device's transfer runs: the part handed to storage (0 to 1)
    // and "<sent> из <size>"; otherwise -1 and the size alone.
    Q_PROPERTY(double uploadProgress READ uploadProgress NOTIFY changed)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY changed)
public:
    enum Kind { Picture, Video, Refused, File, Uploading };
    Q_ENUM(Kind)

    explicit AttachmentBodyState(QObject *parent = nullptr);

    [[nodiscard]] QVariant attachment() const { return QVariant::fromValue(m_attachment); }
    void setAttachment(const QVariant &value);
    [[nodiscard]] Kind kind() const { return kindOf(m_attachment); }
    [[nodiscard]] QString fileName() const { return m_attachment.fileName; }
    [[nodiscard]] QString sizeText() const { return m_attachment.readableSize(); }
    [[nodiscard]] double uploadProgress() const {
        return m_attachment.uploadProgress.value_or(-1.0);
    }
    [[nodiscard]] QString uploadText() const;

    [[nodiscard]] static Kind kindOf(const Attachment &attachment);
    // Stored and scanned.
    [[nodiscard]] static bool isReady(const Attachment &attachment);
    // The upload or the scan failed.
    [[nodiscard]] static bool isRefused(const Attachment &attachment);

Q_SIGNALS:
    void changed();

private:
    Attachment m_attachment;
};

} // namespace velmorix
