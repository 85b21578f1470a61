#pragma once

#include "features/attachments/domain/pending_upload.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// The answer of one avatar upload: a ready attachment, or a Russian error
// text for the user.
struct AvatarUpload {
    std::optional<QString> attachmentId;
    std::optional<PickedFile> file;
    std::optional<QString> error;
};

// Picks a picture, lets the caller's crop step frame it and uploads it as an
// avatar. The profile store holds this interface only; the uploads feature
// provides the implementation.
class AvatarUploader {
public:
    using Crop = std::function<QCoro::Task<std::optional<PickedFile>>(PickedFile)>;
    using Progress = std::function<void(double)>;

    virtual ~AvatarUploader() = default;
    // None when nothing was picked or the crop was cancelled. Ordinary
    // failures come back as `error`, never raised.
    virtual QCoro::Task<std::optional<AvatarUpload>> pickAndUpload(Crop crop,
                                                                   Progress onProgress) = 0;
};

// An uploader that QML can hand from the screen that makes it to the dialog
// that uses it. A running upload holds the uploader too, so the handle may
// go while it runs.
class AvatarUploaderHandle final : public QObject {
    Q_OBJECT
public:
    explicit AvatarUploaderHandle(std::shared_ptr<AvatarUploader> uploader,
                                  QObject *parent = nullptr)
        : QObject(parent)
        , m_uploader(std::move(uploader)) {}

    [[nodiscard]] std::shared_ptr<AvatarUploader> uploader() const { return m_uploader; }

private:
    std::shared_ptr<AvatarUploader> m_uploader;
};

} // namespace velmorix
