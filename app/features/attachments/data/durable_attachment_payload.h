#pragma once

#include "features/attachments/domain/pending_upload.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace velmorix {

// What an attachment operation of the durable outbox stores: enough to
// upload the file again after a restart.
struct DurableAttachmentPayload {
    QString fileName;
    QString contentType;
    std::int64_t size = 0;
    QString locator;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    QString purpose;
    std::optional<QString> chatId;

    [[nodiscard]] static DurableAttachmentPayload of(const PickedFile &file, QString purpose,
                                                     std::optional<QString> chatId);

    // All eight keys in order, absent values as null.
    [[nodiscard]] QByteArray encode() const;
    // FormatException: "attachment outbox payload is not an object" for text
    // that is no JSON object, else "invalid attachment outbox payload".
    [[nodiscard]] static DurableAttachmentPayload decode(const QString &text);

    [[nodiscard]] PickedFile file() const;
    // SHA-256, as lower-case hex, of the compact JSON of fileName,
    // contentType, size and purpose: the same file sent twice matches,
    // wherever its bytes lie.
    [[nodiscard]] QString fingerprint() const;

    friend bool operator==(const DurableAttachmentPayload &,
                           const DurableAttachmentPayload &) = default;
};

} // namespace velmorix
