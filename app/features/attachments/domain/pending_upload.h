#pragma once

#include "features/attachments/domain/attachment.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace velmorix {

// A local file chosen for upload. Immutable.
struct PickedFile {
    QString name;
    std::int64_t size = 0;
    QString mimeType = QStringLiteral("application/octet-stream");
    // Where the bytes can be read; empty when the source gave no path.
    QString locator;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;

    // Types that could run or render active content on the receiving side.
    [[nodiscard]] bool isBlocked() const;

    friend bool operator==(const PickedFile &, const PickedFile &) = default;
};

// What the backend will hold for `file` under `id` before it says anything:
// pending, with the file's own name, type, size and dimensions. With
// `withDownloadUrl` false the download path stays empty (an optimistic view).
[[nodiscard]] Attachment provisionalAttachment(const PickedFile &file, const QString &id,
                                               bool withDownloadUrl = true);

enum class UploadPhase { preparing, uploading, finishing, ready, failed };

// One entry of a chat's upload list. Immutable; copyWith makes the next value.
struct PendingUpload {
    QString id;
    std::optional<QString> operationId;
    PickedFile file;
    UploadPhase phase = UploadPhase::preparing;
    std::int64_t sentBytes = 0;
    std::optional<Attachment> attachment;
    std::optional<QString> error;
    bool isRetryable = true;

    struct Changes {
        std::optional<UploadPhase> phase;
        std::optional<std::int64_t> sentBytes;
        std::optional<Attachment> attachment;
        // Not kept: a copy without an error clears it.
        std::optional<QString> error;
        std::optional<bool> isRetryable;
    };
    [[nodiscard]] PendingUpload copyWith(Changes changes) const;

    [[nodiscard]] bool isSendable() const;
    // What a message built from this upload carries: the backend's
    // attachment, else a provisional one on the durable path.
    [[nodiscard]] std::optional<Attachment> messageAttachment() const;
    // What the conversation shows before the backend answers.
    [[nodiscard]] Attachment optimisticAttachment() const;

    friend bool operator==(const PendingUpload &, const PendingUpload &) = default;
};

} // namespace velmorix
