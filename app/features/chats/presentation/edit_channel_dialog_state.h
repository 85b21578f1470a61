#pragma once

#include "features/attachments/domain/avatar_uploader.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmorix {

// The photo half of "Редактировать группу": the shown picture, a picture
// uploaded while the dialog is open (only its id goes back), removal and
// the notice line. The texts stay in the dialog's fields.
class EditChannelDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An AvatarUploaderHandle; without one the photo section is not shown.
    Q_PROPERTY(QObject *uploader READ uploader WRITE setUploader NOTIFY changed)
    Q_PROPERTY(bool offersPhoto READ offersPhoto NOTIFY changed)
    Q_PROPERTY(QString shownPhotoUrl READ shownPhotoUrl NOTIFY changed)
    Q_PROPERTY(QString uploadedId READ uploadedId NOTIFY changed)
    Q_PROPERTY(bool removed READ removed NOTIFY changed)
    Q_PROPERTY(bool uploading READ uploading NOTIFY changed)
    Q_PROPERTY(bool hasPhoto READ hasPhoto NOTIFY changed)
    Q_PROPERTY(QString photoLine READ photoLine NOTIFY changed)
    Q_PROPERTY(bool photoLineIsError READ photoLineIsError NOTIFY changed)
public:
    using Crop = AvatarUploader::Crop;

    explicit EditChannelDialogState(QObject *parent = nullptr);

    [[nodiscard]] QObject *uploader() const { return m_uploader; }
    void setUploader(QObject *uploader);
    [[nodiscard]] bool offersPhoto() const { return uploaderOf() != nullptr; }
    [[nodiscard]] QString shownPhotoUrl() const { return m_shownUrl; }
    [[nodiscard]] QString uploadedId() const { return m_uploadedId.value_or(QString()); }
    [[nodiscard]] bool removed() const { return m_removed; }
    [[nodiscard]] bool uploading() const { return m_uploading; }
    [[nodiscard]] bool hasPhoto() const { return m_uploadedId || !m_shownUrl.isEmpty(); }
    [[nodiscard]] QString photoLine() const;
    [[nodiscard]] bool photoLineIsError() const { return m_notice.has_value(); }

    // The dialog opens over the group's current photo; what an earlier
    // opening picked is forgotten, and its upload no longer lands here.
    Q_INVOKABLE void open(const QString &photoUrl);
    // The dialog is gone: an upload still running is ignored when it ends.
    Q_INVOKABLE void close();
    Q_INVOKABLE void pickPhoto();
    Q_INVOKABLE void removePhoto();

    // Tests frame the picture without the editor.
    void setCrop(Crop crop) { m_crop = std::move(crop); }

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] std::shared_ptr<AvatarUploader> uploaderOf() const;
    QCoro::Task<void> upload(std::uint64_t opening);

    QPointer<QObject> m_uploader;
    Crop m_crop;
    QString m_shownUrl;
    std::optional<QString> m_uploadedId;
    std::optional<QString> m_notice;
    bool m_removed = false;
    bool m_uploading = false;
    // Each opening and closing moves it on; an upload answers only its own.
    std::uint64_t m_opening = 0;
    bool m_shown = false;
};

} // namespace velmorix
