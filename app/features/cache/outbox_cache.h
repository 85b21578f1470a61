#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "features/messages/domain/message.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class CacheDatabase;

// One pending send of the legacy outbox. The client id, chat id, creation
// time and failed flag live in the row's columns; the rest is the payload.
struct OutboxEntry {
    QString clientId;
    QString chatId;
    Instant createdAt{};
    bool failed = false;
    std::optional<QString> text;
    std::optional<QString> attachmentId;
    std::optional<QString> contentType;
    std::optional<QString> forwardOf;
    std::optional<QString> forwardMode;
    std::optional<QString> replyTo;
    std::optional<Json> annotations;

    // The payload: "text", "attachmentId", "contentType", "forwardOf",
    // "forwardMode", "replyTo", "annotations" in this order, each only when set.
    [[nodiscard]] Json toJson() const;

    // None when the payload is not a JSON object text. A key of another type
    // than text throws CachedTypeError; "annotations" that is not an object
    // is dropped.
    [[nodiscard]] static std::optional<OutboxEntry> tryFrom(QString chatId, QString clientId,
                                                            std::int64_t createdAtMillis,
                                                            bool failed,
                                                            const std::optional<QString> &payload);

    friend bool operator==(const OutboxEntry &, const OutboxEntry &) = default;
};

// The legacy outbox entry of a pending message: the client id (else the id),
// time and failed flag; an attachment entry keeps the content type; text and
// annotations belong only to a plain entry, neither attachment nor forward.
[[nodiscard]] OutboxEntry outboxEntryFor(const Message &pending,
                                         std::optional<QString> attachmentId, QString chatId,
                                         std::optional<QString> forwardMode,
                                         std::optional<QString> forwardOf);

// The legacy outbox of one account. Writes swallow every failure; a failed
// read answers an empty list.
class OutboxCache final {
public:
    OutboxCache(std::shared_ptr<CacheDatabase> database, QString accountKey);

    [[nodiscard]] const QString &accountKey() const { return m_accountKey; }

    // The chat's entries, oldest first; unusable rows are skipped.
    QCoro::Task<std::vector<OutboxEntry>> read(QString chatId);
    // A second remember of a client id keeps its first chat and time.
    QCoro::Task<void> remember(OutboxEntry entry);
    QCoro::Task<void> forget(QString clientId);
    QCoro::Task<void> forgetChat(QString chatId);

private:
    std::shared_ptr<CacheDatabase> m_database;
    QString m_accountKey;
};

} // namespace velmorix
