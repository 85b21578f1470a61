#pragma once

#include "core/instant.h"
#include "features/attachments/data/upload_transport.h"
#include "features/attachments/data/uploads_api.h"
#include "features/attachments/domain/pending_upload.h"
#include "features/attachments/domain/avatar_uploader.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

// The avatar uploader over the uploads interface: the picked picture goes
// through the caller's crop step, then grant, storage PUT and completion as
// for message attachments, then a wait for the scan. Keeps no state between
// calls; callers keep calls from overlapping.
class UploadsAvatarUploader final : public AvatarUploader {
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    // The media picker; empty when nothing was picked.
    using Picker = std::function<QCoro::Task<std::vector<PickedFile>>()>;
    using Wait = std::function<QCoro::Task<void>(Micros)>;

    static inline const QString userAvatar = QStringLiteral("user_avatar");
    static inline const QString chatAvatar = QStringLiteral("chat_avatar");
    static constexpr std::int64_t maxBytes = 5'000'000;

    // `transports` defaults to the platform's, `wait` to a plain timer.
    UploadsAvatarUploader(UploadsApi *uploads, TokenGetter token, QString purpose, Picker picker,
                          UploadTransportFactory transports = {}, Wait wait = {});

    QCoro::Task<std::optional<AvatarUpload>> pickAndUpload(Crop crop, Progress onProgress) override;
    // Never none; ordinary failures come back as `error`.
    QCoro::Task<AvatarUpload> upload(PickedFile file, Progress onProgress = {});

    // The objection to a file before any request, or none.
    [[nodiscard]] static std::optional<QString> refuse(const PickedFile &file);

private:
    QCoro::Task<Attachment> awaitScan(QString uploadId, QString token, Attachment attachment);

    UploadsApi *m_uploads;
    TokenGetter m_token;
    QString m_purpose;
    Picker m_picker;
    UploadTransportFactory m_transports;
    Wait m_wait;
};

} // namespace velmorix
