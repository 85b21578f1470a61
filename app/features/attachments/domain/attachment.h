#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "core/json_type_error.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace velmorix {

enum class UploadStatus { pending, ready, failed };
enum class ScanStatus { pending, ready, failed };
enum class PreviewStatus { pending, ready, failed, unsupported };

// Wire texts are the value names. Reading is exact and case-sensitive; an
// unknown text (or none) is `pending`.
[[nodiscard]] QString toWire(UploadStatus status);
[[nodiscard]] QString toWire(ScanStatus status);
[[nodiscard]] QString toWire(PreviewStatus status);
[[nodiscard]] UploadStatus uploadStatusFromWire(const Json *value);
[[nodiscard]] ScanStatus scanStatusFromWire(const Json *value);
[[nodiscard]] PreviewStatus previewStatusFromWire(const Json *value);

// An uploaded file as the backend and messages describe it. Immutable.
struct Attachment {
    QString id;
    QString fileName;
    QString mimeType = QStringLiteral("application/octet-stream");
    std::int64_t byteSize = 0;
    QString downloadUrl;
    UploadStatus status = UploadStatus::pending;
    ScanStatus scanStatus = ScanStatus::pending;
    std::optional<QString> previewUrl;
    PreviewStatus previewStatus = PreviewStatus::pending;
    PreviewStatus playbackStatus = PreviewStatus::pending;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> durationMs;
    // Local path of the bytes while they are not on the backend; never sent.
    std::optional<QString> localLocator;
    // While this device's transfer of the bytes runs: the part handed to
    // storage so far, 0 to 1. Absent while the upload waits, once the bytes
    // are stored, and on every copy that is not this device's own; never sent.
    std::optional<double> uploadProgress;

    // The backend's attachment object. No id: FormatException; a present
    // member of the wrong type: JsonTypeError.
    [[nodiscard]] static Attachment fromJson(const Json &object);
    // The attachment map inside a message's content; none when its required
    // members are missing. Stored and scanned unless it says otherwise.
    [[nodiscard]] static std::optional<Attachment> tryFrom(const Json &content);
    // The thirteen members of the backend's object; not the local locator.
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] bool isImage() const { return mimeType.startsWith(u"image/"); }
    [[nodiscard]] bool isVideo() const { return mimeType.startsWith(u"video/"); }
    [[nodiscard]] bool hasPreview() const;
    [[nodiscard]] std::optional<Micros> duration() const;
    [[nodiscard]] QString readableSize() const;
    // Stored, scanned and, for media, processed far enough to be shown.
    [[nodiscard]] bool isReadyForConsumption() const;

    friend bool operator==(const Attachment &, const Attachment &) = default;
};

// "0 Б", "1,5 КБ", "150 КБ", "5120 ГБ".
[[nodiscard]] QString readableByteSize(std::int64_t bytes);
// "0:07", "12:05", "1:02:03".
[[nodiscard]] QString readableDuration(Micros duration);

} // namespace velmorix
